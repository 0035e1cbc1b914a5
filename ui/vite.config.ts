import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  test: { include: ['tests/unit/**/*.test.ts'] },
});
