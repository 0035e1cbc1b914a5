// Checks a built page against the oldest WebKit it must run in, Safari 14.0 (macOS 11.0), whose
// web view draws the installer's window:
// - every script (the files and the HTML's inline ones) parses as ES2021, the newest edition
//   Safari 14.0 parses whole (acorn, told that edition: no class fields, private members, static
//   blocks or top-level await), and uses no built-in of a later one (es-check's feature list);
// - every style sheet uses no feature Safari 14.0 lacks (doiuse over caniuse's data, and MDN's
//   compatibility data for each property), unless it is guarded: inside `@supports`, or beside a
//   declaration of the same property in the same rule that Safari 14.0 takes (the browser drops
//   what it does not know and keeps the other).
// A script that does not parse leaves the frameless, transparent window empty and invisible.
//
//   node scripts/check-safari14.mjs [BUILD_DIR]     (default: ui/build)
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from 'acorn';
import postcss from 'postcss';
import { createRequire } from 'node:module';

/** @typedef {import('postcss').Node} Node */
/** @typedef {import('postcss').Rule} Rule */
/** @typedef {{ name: string, module: boolean, text: string }} Script */
/** @typedef {{ name: string, text: string }} Sheet */

// Neither es-check nor doiuse ships types; MDN's data is one large JSON file.
const require = createRequire(import.meta.url);
/** @type {{ runChecks: (configs: object[], options: object) => { errors: { file: string, err: Error }[] } }} */
const { runChecks } = require(/** @type {string} */ ('es-check'));
/** @type {any} */
const bcd = require('@mdn/browser-compat-data');
/** @type {(options: object) => import('postcss').AcceptedPlugin} */
const doiuse = (await import(/** @type {string} */ ('doiuse'))).default;

export const kScriptEdition = 'es2021';
const kEdition = 2021;
export const kBrowsers = 'safari 14';
const kSafari = 14.0;

/** @param {string} dir @returns {string[]} */
function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

// The inline scripts and style sheets of an HTML file; a script with a `src` has no body to read.
/** @param {string} html */
function inlineParts(html) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)]
    .filter(([, attributes, body]) => !/\bsrc\s*=/i.test(attributes) && body.trim() !== '')
    .map(([, attributes, body]) => ({ module: /\btype\s*=\s*["']?module\b/i.test(attributes), body }));
  const styles = [...html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)].map(([, body]) => body);
  return { scripts, styles };
}

// Problems of the scripts given as { name, module, text }: one text per script that fails.
/** @param {Script[]} scripts @returns {string[]} */
export function scriptProblems(scripts) {
  /** @type {string[]} */
  const problems = [];
  const parsed = scripts.filter((s) => {
    try {
      parse(s.text, { ecmaVersion: kEdition, sourceType: s.module ? 'module' : 'script' });
      return true;
    } catch (error) {
      problems.push(`${s.name}: does not parse as ${kScriptEdition}: ${/** @type {Error} */ (error).message}`);
      return false;
    }
  });
  if (parsed.length === 0) return problems;
  const work = mkdtempSync(join(tmpdir(), 'check-safari14-'));
  try {
    /** @type {Map<string, string>} */
    const byPath = new Map();
    /** @type {Record<'module' | 'script', string[]>} */
    const files = { module: [], script: [] };
    parsed.forEach((s, i) => {
      const path = join(work, `${i}.js`);
      writeFileSync(path, s.text);
      byPath.set(path, s.name);
      files[s.module ? 'module' : 'script'].push(path);
    });
    for (const [kind, paths] of Object.entries(files)) {
      if (paths.length === 0) continue;
      const config = { ecmaVersion: kScriptEdition, files: paths, module: kind === 'module', checkFeatures: true };
      const { errors } = runChecks([config], {});
      for (const { file, err } of errors) problems.push(`${byPath.get(file) ?? file}: ${err?.message ?? err}`);
    }
    return problems;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** @param {unknown} text */
function version(text) {
  if (typeof text !== 'string') return Infinity;
  return Number.parseFloat(text.replace(/^≤/, ''));
}

// Whether Safari 14.0 takes `prop` as written, by MDN's data; undefined when the data does not know
// the property (custom properties, WebKit's own ones such as -webkit-app-region). A prefixed name
// is either its own entry or a prefixed spelling of the standard one.
/** @param {string} prop @returns {boolean | undefined} */
function takesProperty(prop) {
  const prefix = /^-[a-z]+-/.exec(prop)?.[0] ?? '';
  const own = bcd.css.properties[prop];
  const data = own ?? (prefix ? bcd.css.properties[prop.slice(prefix.length)] : undefined);
  const support = data?.__compat?.support?.safari;
  if (!support) return undefined;
  const spelling = own ? '' : prefix;
  return (Array.isArray(support) ? support : [support]).some(
    (/** @type {any} */ s) =>
      !s.flags &&
      (s.prefix ?? '') === spelling &&
      version(s.version_added) <= kSafari &&
      !(version(s.version_removed) <= kSafari),
  );
}

const unprefixed = (/** @type {string} */ prop) => prop.replace(/^-[a-z]+-/, '');

// Declarations written for other engines on purpose, which WebKit drops: the window shell moves
// the window itself, and the property only tells Chromium-based shells what takes clicks.
const kForOtherEngines = new Set(['-webkit-app-region']);

/** @param {Node} node @param {boolean} negated */
const inSupports = (node, negated) => {
  for (let n = node.parent; n; n = n.parent)
    if (n.type === 'atrule' && /** @type {import('postcss').AtRule} */ (n).name.toLowerCase() === 'supports' && (!negated || /^\s*not\b/i.test(/** @type {import('postcss').AtRule} */ (n).params)))
      return true;
  return false;
};

// Flex items spaced by margins under `@supports not (...)` for each of the rule's selectors: the
// fallback of a flex gap, which no query can ask about directly.
/** @param {Rule} rule */
function hasGapFallback(rule) {
  /** @type {string[]} */
  const fallbacks = [];
  rule.root().walkRules((r) => {
    if (inSupports(r, true)) fallbacks.push(...r.selectors);
  });
  return rule.selectors.every((selector) =>
    fallbacks.some((f) => f.startsWith(selector) && /^\s*>/.test(f.slice(selector.length))),
  );
}

/** @param {Node} node @param {string} [feature] */
function guarded(node, feature) {
  if (inSupports(node, false)) return true;
  if (feature === 'flexbox-gap' && node.type === 'rule') return hasGapFallback(/** @type {Rule} */ (node));
  if (node.type !== 'decl' || !node.parent) return false;
  const decl = /** @type {import('postcss').Declaration} */ (node);
  if (kForOtherEngines.has(decl.prop)) return true;
  // Another spelling of the same property in the same rule that Safari 14.0 takes.
  const siblings = /** @type {import('postcss').Container} */ (decl.parent).nodes ?? [];
  return siblings.some(
    (other) => other !== decl && other.type === 'decl' && unprefixed(other.prop) === unprefixed(decl.prop) && !!takesProperty(other.prop),
  );
}

/** @param {Node} node */
function where(node) {
  const start = node.source?.start;
  /** @type {any} */
  const rule = node.type === 'decl' ? node.parent : node;
  const selector = rule?.selector ?? (rule?.name ? `@${rule.name} ${rule.params}` : '');
  return `${start ? `${start.line}:${start.column}` : '?'} ${selector}`.trim();
}

// Problems of the style sheets given as { name, text }: one text per unguarded use.
/** @param {Sheet[]} sheets @returns {Promise<string[]>} */
export async function styleProblems(sheets) {
  /** @type {string[]} */
  const problems = [];
  for (const { name, text } of sheets) {
    /** @type {string[]} */
    const found = [];
    const plugin = doiuse({
      browsers: kBrowsers,
      onFeatureUsage: (/** @type {{ feature: string, featureData?: { missing?: string }, usage: any }} */ { feature, featureData, usage }) => {
        if (!featureData?.missing || guarded(usage, feature)) return;  // partial support: a subset works
        const text = usage.type === 'decl' ? ` (${usage.prop}: ${usage.value})` : '';
        found.push(`${name}:${where(usage)}: ${feature}${text} is not in Safari 14.0`);
      },
    });
    const root = (await postcss([plugin]).process(text, { from: name })).root;
    root.walkDecls((decl) => {
      if (takesProperty(decl.prop) === false && !guarded(decl))
        found.push(`${name}:${where(decl)}: ${decl.prop}: ${decl.value} is not in Safari 14.0`);
    });
    problems.push(...new Set(found));
  }
  return problems;
}

// Everything the page's build wrote under `dir`.
/** @param {string} dir */
export async function buildProblems(dir) {
  /** @type {Script[]} */
  const scripts = [];
  /** @type {Sheet[]} */
  const sheets = [];
  for (const path of filesUnder(dir)) {
    const name = relative(dir, path);
    if (path.endsWith('.js') || path.endsWith('.mjs')) scripts.push({ name, module: true, text: readFileSync(path, 'utf8') });
    else if (path.endsWith('.css')) sheets.push({ name, text: readFileSync(path, 'utf8') });
    else if (path.endsWith('.html')) {
      const inline = inlineParts(readFileSync(path, 'utf8'));
      inline.scripts.forEach((s, i) => scripts.push({ name: `${name} (script ${i + 1})`, module: s.module, text: s.body }));
      inline.styles.forEach((text, i) => sheets.push({ name: `${name} (style ${i + 1})`, text }));
    }
  }
  if (scripts.length === 0) return { scripts, sheets, problems: [`${dir}: no scripts found; is the page built?`] };
  return { scripts, sheets, problems: [...scriptProblems(scripts), ...(await styleProblems(sheets))] };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = resolve(process.argv[2] ?? join(fileURLToPath(new URL('..', import.meta.url)), 'build'));
  const { scripts, sheets, problems } = await buildProblems(dir);
  for (const problem of problems) console.log(`FAILED  ${problem}`);
  console.log(`check-safari14: ${scripts.length} scripts as ${kScriptEdition}, ${sheets.length} style sheets for ${kBrowsers}: ${problems.length} problems`);
  process.exit(problems.length ? 1 : 0);
}
