import { sveltekit } from '@sveltejs/kit/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { brandPlugin } from './scripts/brand.mjs';

// The page runs in the system's WebKit, as old as the oldest macOS the application supports:
// Safari 14.0 on macOS 11.0. Its scripts are lowered for it (no class fields or private members,
// which Vite's default target keeps) and its styles minified for it (lightningcss follows the same
// target: `inset` spelled out, prefixes added); scripts/check-safari14.mjs checks what comes out.
// Only the page's own build: the prerender step's server build runs in Node and never ships.
export const pageTarget = ['es2020', 'safari14'];
function safari14(): Plugin {
  return {
    name: 'harmoloom-safari14',
    configEnvironment: (name) => (name === 'client' ? { build: { target: pageTarget } } : undefined),
  };
}

export default defineConfig({
  // The brand's colours go into the styles before anything else reads them.
  plugins: [brandPlugin(), sveltekit(), safari14()],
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
