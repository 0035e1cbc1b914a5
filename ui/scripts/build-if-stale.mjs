// Builds the page unless build/index.html is newer than every source the build reads.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { execSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const output = join(root, 'build', 'index.html');

function newest(path) {
  const s = statSync(path);
  if (!s.isDirectory()) return s.mtimeMs;
  return Math.max(s.mtimeMs, ...readdirSync(path).map((n) => newest(join(path, n))));
}

const inputs = [
  'src',
  'static',
  'scripts/brand.mjs',
  'svelte.config.js',
  'vite.config.ts',
  'package.json',
  '../installerContent/brand.json',
  '../installerContent/info.json',
  '../installerContent/logo.svg',
].map((p) => join(root, p));
const built = existsSync(output) ? statSync(output).mtimeMs : 0;
if (!built || built < Math.max(...inputs.filter(existsSync).map(newest))) {
  console.log('building the page');
  execSync('npm run build', { cwd: root, stdio: 'inherit' });
} else {
  console.log('page build is up to date');
}
