import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The native build points both folders into its own build tree (UI_OUT, UI_KIT_DIR), so several
// builds never share one output folder; a plain `npm run build` writes to ui/build.
const out = process.env.UI_OUT ?? 'build';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: undefined, strict: true }),
    outDir: process.env.UI_KIT_DIR ?? '.svelte-kit',
    // Every unknown address is answered with the entry page, so its scripts must load from the
    // origin's root whatever the address's depth.
    paths: { relative: false },
  },
};
