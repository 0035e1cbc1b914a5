// What the built page's scripts and styles cost on the wire, and where those bytes come from.
// Builds the page with source maps into a scratch folder (ui/build stays as it is), then prints
// every .js and .css file with its Brotli size (quality 11, as the size benchmark measures it) and
// the total, followed by the minified bytes of each source module, their share of the file's
// compressed size scaled by that file's ratio, and last the two figures that have goals: the whole
// page, and the page's own code and style without the framework. The per-module figures are an
// estimate: Brotli does not compress modules separately. The file names' hashes differ from a
// plain build's, so the total can differ from the size benchmark's by a few dozen bytes.
//
//   node scripts/page-size.mjs [--top N]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// What the page may cost on the wire: all of it, and the part that is not the framework.
const kTotalGoalKiB = 37;
const kOwnGoalKiB = 9;
const kBase64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const root = fileURLToPath(new URL('..', import.meta.url));
const topIndex = process.argv.indexOf('--top');
const top = topIndex > 0 ? Number(process.argv[topIndex + 1]) : 40;

// Inside node_modules so that the prerender step, which imports the server build from the kit
// folder, finds the page's packages by walking up.
const scratch = mkdtempSync(join(root, 'node_modules', '.page-size-'));
try {
  const out = join(scratch, 'build');
  try {
    // The framework's advice about the scratch folder's tsconfig is noise here; the build's own
    // messages are shown only when it fails.
    execFileSync('npx', ['vite', 'build', '--bypass-lock'], {
      cwd: root,
      stdio: 'pipe',
      env: { ...process.env, UI_OUT: out, UI_KIT_DIR: join(scratch, 'kit'), UI_SOURCEMAP: '1' },
    });
  } catch (error) {
    const failed = /** @type {{ stdout?: Buffer, stderr?: Buffer }} */ (error);
    process.stderr.write(`${failed.stdout ?? ''}${failed.stderr ?? ''}`);
    throw new Error('page-size: the build failed');
  }
  report(out, join(scratch, 'kit', 'output', 'client'));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

/** @param {string} dir @returns {string[]} */
function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

/** @param {string} text */
function brotliSize(text) {
  return execFileSync('brotli', ['-c', '-q', '11'], { input: text }).length;
}

// The maps' source paths are relative to where the bundler wrote the files, the framework's output
// folder, from which the static adapter copies them.
/** @param {string} out @param {string} written */
function report(out, written) {
  const files = walk(out)
    .filter((p) => p.endsWith('.js') || p.endsWith('.css'))
    .sort();
  /** @type {Map<string, [number, number]>} */
  const modules = new Map();
  let total = 0;
  let styles = 0;
  let ownScripts = 0;
  console.log('    raw  brotli  file');
  for (const file of files) {
    // Measured without the pointer to its map, which the shipped file does not have.
    const code = readFileSync(file, 'utf8').replace(/\n?\/[/*]# sourceMappingURL=\S+(?: \*\/)?\s*$/, '');
    const compressed = brotliSize(code);
    total += compressed;
    if (file.endsWith('.css')) styles += compressed;
    console.log(`${pad(code.length, 7)} ${pad(compressed, 7)}  ${relative(out, file)}`);
    if (!existsSync(`${file}.map`)) continue;
    const ratio = compressed / code.length;
    const map = JSON.parse(readFileSync(`${file}.map`, 'utf8'));
    map.sources = map.sources.map((/** @type {string} */ s) => shortName(resolve(dirname(join(written, relative(out, file))), map.sourceRoot ?? '', s)));
    const pieces = piecesBySource(code, map);
    for (const { text, source } of pieces) {
      const entry = modules.get(source) ?? [0, 0];
      entry[0] += text.length;
      entry[1] += text.length * ratio;
      modules.set(source, entry);
    }
    // What the page's own modules add to this file once compressed: the file against the same
    // file without them.
    const framework = pieces.filter((p) => !isOwn(p.source)).map((p) => p.text).join('');
    ownScripts += compressed - brotliSize(framework);
  }
  console.log(`total ${total} bytes Brotli (${(total / 1024).toFixed(2)} KiB)\n`);
  /** @type {Map<string, number>} */
  const owners = new Map();
  for (const [source, [, compressed]] of modules) {
    const owner = isOwn(source) ? 'the page (src/)' : /^(@[^/]+\/)?[^/(]+/.exec(source)?.[0] ?? source;
    owners.set(owner, (owners.get(owner) ?? 0) + compressed);
  }
  console.log(' ~brotli  scripts by owner');
  for (const [owner, compressed] of [...owners].sort((a, b) => b[1] - a[1])) {
    console.log(`${pad(Math.round(compressed), 8)}  ${owner}`);
  }
  console.log('\n    raw  ~brotli  module');
  for (const [source, [raw, compressed]] of [...modules].sort((a, b) => b[1][1] - a[1][1]).slice(0, top)) {
    console.log(`${pad(raw, 7)} ${pad(Math.round(compressed), 8)}  ${source}`);
  }
  // Every style sheet is the page's (the framework brings none).
  const own = styles + ownScripts;
  console.log('');
  console.log(`page scripts and styles:     ${pad(total, 6)} bytes Brotli (${kib(total)} KiB, goal ${kTotalGoalKiB} KiB)`);
  console.log(
    `the page's own code + style: ${pad(own, 6)} bytes Brotli (${kib(own)} KiB, goal ${kOwnGoalKiB} KiB; ` +
      `styles ${styles}, scripts ${ownScripts})`,
  );
}

/** @param {string} source */
function isOwn(source) {
  return source.startsWith('src/');
}

/** @param {number} bytes */
function kib(bytes) {
  return (bytes / 1024).toFixed(2);
}

/** @param {number} n @param {number} width */
function pad(n, width) {
  return String(n).padStart(width);
}

// Every generated segment runs to the next one on its line; its bytes belong to the segment's
// source. The compiler leaves a component's hoisted templates and its props objects without a
// source, so a segment without one is counted with the next segment that has one: the module it
// opens. Only what follows the last mapped segment stays "(bundler)". Returns the file cut into
// pieces, in order, each with its source.
/** @param {string} code @param {{ sources: string[], mappings: string }} map */
function piecesBySource(code, map) {
  /** @type {Array<{ text: string, source: number | null }>} */
  const pieces = [];
  const lines = code.split('\n');
  let sourceIndex = 0;
  map.mappings.split(';').forEach((line, lineNumber) => {
    const text = lines[lineNumber] ?? '';
    let column = 0;
    /** @type {Array<[number, number | null]>} */
    const segments = [[0, null]];
    for (const segment of line.split(',')) {
      if (segment === '') continue;
      const fields = decodeVlq(segment);
      column += fields[0];
      if (fields.length >= 4) sourceIndex += fields[1];
      segments.push([column, fields.length >= 4 ? sourceIndex : null]);
    }
    segments.forEach(([start, source], i) => {
      const end = i + 1 < segments.length ? segments[i + 1][0] : text.length;
      const newline = i + 1 === segments.length && lineNumber + 1 < lines.length ? '\n' : '';
      pieces.push({ text: text.slice(start, end) + newline, source });
    });
  });
  /** @type {number | null} */
  let owner = null;
  for (let i = pieces.length - 1; i >= 0; i--) {
    if (pieces[i].source !== null) owner = pieces[i].source;
    pieces[i].source = owner;
  }
  return pieces.map(({ text, source }) => ({ text, source: source === null ? '(bundler)' : map.sources[source] }));
}

/** @param {string} text */
function decodeVlq(text) {
  /** @type {number[]} */
  const values = [];
  let value = 0;
  let shift = 0;
  for (const char of text) {
    const digit = kBase64.indexOf(char);
    value += (digit & 31) << shift;
    if (digit & 32) {
      shift += 5;
      continue;
    }
    values.push(value & 1 ? -(value >>> 1) : value >>> 1);
    value = 0;
    shift = 0;
  }
  return values;
}

// A package's module by its path in the package, the page's own by its path in ui/, the
// framework's generated files by their path in its output folder.
/** @param {string} path */
function shortName(path) {
  const generated = path.match(/\/\.page-size-[^/]+\/kit\/(.*)$/);
  if (generated) return generated[1];
  const modules = path.lastIndexOf('/node_modules/');
  if (modules >= 0) return path.slice(modules + '/node_modules/'.length);
  return path.startsWith(root) ? path.slice(root.length) : path;
}
