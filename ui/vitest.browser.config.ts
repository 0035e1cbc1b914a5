import { defineConfig } from 'vitest/config';

// The built page in Chromium; run through `npm run test:browser`, which builds first when needed.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
