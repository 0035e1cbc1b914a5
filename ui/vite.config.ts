import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  build: {
    // For scripts/page-size.mjs, which attributes the shipped bytes to their sources.
    sourcemap: process.env.UI_SOURCEMAP === '1',
    rolldownOptions: {
      output: {
        // The page's own code and its framework go into one script; only the small entry files the
        // framework loads by name stay apart. One file compresses better than several and drops
        // the import and export lists between them; the page is one screen and loads all of it at
        // start anyway. (The prerender step's server build is grouped the same way; it never ships.)
        codeSplitting: { groups: [{ name: 'app', test: /./ }] },
      },
    },
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  // The page's state module is tested as it runs in the web view: compiled for the client and with
  // Svelte's client runtime, whose effects run, not the server one.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: { include: ['tests/unit/**/*.test.ts'], environment: './tests/unit/web-environment.ts' },
});
