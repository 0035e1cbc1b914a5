// Unit tests run in Node, but the page's modules are built as for the web view: Svelte compiles
// its state module for the client, where effects run.
import type { Environment } from 'vitest/environments';

export default {
  name: 'web',
  viteEnvironment: 'client',
  setup: () => ({ teardown() {} }),
} satisfies Environment;
