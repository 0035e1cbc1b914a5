// @vitest-environment node
// The check that the built page runs in Safari 14.0, tried on small scripts and style sheets, and on
// a tiny module built as the page is built: what Safari 14.0 cannot read fails it, what it can
// (or what is guarded) passes, and the page's build target lowers what the default one leaves in.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { build, type Rolldown } from 'vite';
import { buildProblems, scriptProblems, styleProblems } from '../../scripts/check-safari14.mjs';
import { pageTarget } from '../../vite.config';

const work = mkdtempSync(join(tmpdir(), 'safari14-check-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

const kSyntax = /does not parse as es2021: /;
const script = (text: string) => scriptProblems([{ name: 'x.js', module: true, text }]);

describe('scripts', () => {
  it.each([
    ['a private field', 'export class A { #n = 1; get n() { return this.#n; } }', kSyntax],
    ['a private method', 'export class A { #m() { return 1; } run() { return this.#m(); } }', kSyntax],
    ['a public class field', 'export class A { n = 1; }', kSyntax],
    ['a static block', 'export class A { static { globalThis.a = 1; } }', kSyntax],
    ['a top-level await', 'export const a = await Promise.resolve(1);', kSyntax],
    ['Object.hasOwn, a built-in of ES2022', 'export const f = (o) => Object.hasOwn(o, "k");', /ObjectHasOwn/],
  ])('%s fails, naming the file', (_, text, feature) => {
    const problems = script(text);
    expect(problems).toHaveLength(1);
    expect(problems[0]).toMatch(/^x\.js: /);
    expect(problems[0]).toMatch(feature);
  });

  it('passes ES2021: logical assignment, numeric separators, optional chaining, classes', () => {
    const text = 'export class A { constructor() { this.n = 1_000; } f(o) { o.k ??= o?.j ?? 1; return o.k; } }';
    expect(script(text)).toEqual([]);
  });

  it('reads the inline scripts of a built folder, classic ones as scripts', async () => {
    const dir = join(work, 'inline');
    mkdirSync(join(dir, '_app'), { recursive: true });
    writeFileSync(join(dir, '_app', 'a.js'), 'export const a = 1;\n');
    writeFileSync(
      join(dir, 'index.html'),
      '<html><head><script src="_app/a.js"></script><style>.a{display:flex;gap:2px}</style></head>' +
        '<body><script>var x = 1; class B { #y = x; }</script></body></html>',
    );
    const { scripts, sheets, problems } = await buildProblems(dir);
    expect(scripts.map((s) => s.name).sort()).toEqual(['_app/a.js', 'index.html (script 1)']);
    expect(sheets.map((s) => s.name)).toEqual(['index.html (style 1)']);
    expect(problems).toHaveLength(2);
    expect(problems[0]).toMatch(/^index\.html \(script 1\): does not parse as es2021/);
    expect(problems[1]).toMatch(/^index\.html \(style 1\):.*flexbox-gap/);
  });

  it('fails an empty folder rather than passing it', async () => {
    const dir = join(work, 'empty');
    mkdirSync(dir, { recursive: true });
    expect((await buildProblems(dir)).problems).toEqual([`${dir}: no scripts found; is the page built?`]);
  });
});

const sheet = (text: string) => styleProblems([{ name: 'x.css', text }]);

describe('style sheets', () => {
  it.each([
    ['a flex gap', '.row { display: flex; gap: 8px; }', [/\.row: flexbox-gap/]],
    ['a flex gap whose fallback misses a selector', '.a, .b { display: flex; gap: 8px; } @supports not (inset: 0) { .a > * { margin-left: 8px; } }', [/flexbox-gap/]],
    ['a flex gap with a fallback outside a query', '.row { display: flex; gap: 8px; } .row > * { margin-left: 8px; }', [/flexbox-gap/]],
    [':focus-visible', 'button:focus-visible { outline: 2px solid; }', [/css-focus-visible/]],
    ['inset', '.a { position: absolute; inset: 0; }', [/inset: 0 is not in Safari 14.0/]],
    ['aspect-ratio', '.a { aspect-ratio: 1; }', [/aspect-ratio: 1 is not in Safari 14.0/]],
    ['an unprefixed backdrop filter alone', '.a { backdrop-filter: blur(2px); }', [/backdrop-filter/]],
  ])('%s fails', async (_, text, expected) => {
    const problems = await sheet(text);
    expect(problems).toHaveLength(expected.length);
    expected.forEach((pattern, i) => expect(problems[i]).toMatch(pattern));
  });

  it.each([
    ['a grid gap', '.g { display: grid; gap: 8px; }'],
    ['a flex gap with margins under @supports not', '.row { display: flex; gap: 8px; } @supports not (inset: 0) { .row > :not(:first-child) { margin-left: 8px; } }'],
    [':focus-visible inside @supports', 'button:focus { outline: 2px solid; } @supports selector(:focus-visible) { button:focus:not(:focus-visible) { outline: none; } }'],
    ['inset inside @supports', '@supports (inset: 0) { .a { inset: 0; } }'],
    ['a prefixed spelling beside the standard one', '.a { -webkit-backdrop-filter: blur(2px); backdrop-filter: blur(2px); -webkit-user-select: none; user-select: none; }'],
    ['properties Safari 14.0 has', '.a { position: absolute; top: 0; place-items: center; border-radius: 8px; filter: blur(2px); }'],
    ['custom properties and the drag region of other engines', '.a { --x: 1; -webkit-app-region: no-drag; }'],
  ])('%s passes', async (_, text) => {
    expect(await sheet(text)).toEqual([]);
  });
});

// A module with a private member and a style sheet with `inset`, built by Vite as the page is.
async function buildTiny(target: string[] | undefined) {
  const dir = join(work, `tiny-${target ? 'page' : 'default'}`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'style.css'), '.cover { position: absolute; inset: 0; }\n');
  writeFileSync(
    join(dir, 'main.js'),
    "import './style.css';\nexport class Counter { #count = 0; #bump() { this.#count += 1; } next() { this.#bump(); return this.#count; } }\n",
  );
  const result = await build({
    configFile: false,
    root: dir,
    logLevel: 'silent',
    build: {
      ...(target ? { target } : {}),
      write: false,
      lib: { entry: join(dir, 'main.js'), formats: ['es'], fileName: 'main' },
      cssCodeSplit: false,
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const files = outputs.flatMap((o) => o.output);
  const scripts = files.flatMap((f) => (f.type === 'chunk' ? [{ name: f.fileName, module: true, text: f.code }] : []));
  const sheets = files.flatMap((f) =>
    f.type === 'asset' && f.fileName.endsWith('.css') ? [{ name: f.fileName, text: String(f.source) }] : [],
  );
  expect(scripts).toHaveLength(1);
  expect(sheets).toHaveLength(1);
  return [...scriptProblems(scripts), ...(await styleProblems(sheets))];
}

describe("the page's build target", () => {
  it('lowers private members and spells out inset, so the build passes', async () => {
    expect(await buildTiny(pageTarget)).toEqual([]);
  }, 30_000);

  it("fails the same module built with Vite's default target, which keeps them", async () => {
    const problems = await buildTiny(undefined);
    expect(problems).toContainEqual(expect.stringMatching(/^main\.m?js: does not parse as es2021/));
    expect(problems).toContainEqual(expect.stringMatching(/inset: 0 is not in Safari 14.0/));
  }, 30_000);
});
