import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The native build points both folders into its own build tree (UI_OUT, UI_KIT_DIR), so several
// builds never share one output folder; a plain `npm run build` writes to ui/build.
const out = process.env.UI_OUT ?? 'build';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  // The page's own components are runes components, even one without a script (which the compiler
  // would otherwise take for an older-style component and bring that runtime along).
  vitePlugin: {
    dynamicCompileOptions: ({ filename }) => (filename.includes('/node_modules/') ? undefined : { runes: true }),
  },
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: undefined, strict: true }),
    outDir: process.env.UI_KIT_DIR ?? '.svelte-kit',
    // Every unknown address is answered with the entry page, so its scripts must load from the
    // origin's root whatever the address's depth.
    paths: { relative: false },
  },
};
