// The brand's colours: at most six in installerContent/brand.json (or a "brand" object in the
// product information, which wins colour by colour), and every other shade the page draws with
// derived from them at build time into plain values, so the built page holds only hex and rgba()
// literals that every web view reads. Styles name a colour as brand(NAME), brand(NAME AA) with a
// hex alpha, or brand-rgb(NAME) inside rgba(); the page's build replaces each.
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const kRoot = resolve(import.meta.dirname, '../..');
export const kBrandNames = ['pink', 'lavender', 'ink', 'background', 'glowWarm', 'glowCool'];

// Each shade: its palette colour and the hue (degrees), saturation and lightness (points) it is
// moved by, in HSL.
/** @type {Record<string, [string, number, number, number]>} */
export const kShades = {
  pinkHover: ['pink', 1.6, -2.1, -2.9],
  pinkLiquid: ['pink', -0.9, -4.3, -2.5],
  pinkMuted: ['pink', -5.3, -63.2, -25.9],
  lavenderHover: ['lavender', 0.8, -5.1, -2.5],
  lavenderMuted: ['lavender', 4.2, -72, -25.7],
  lavenderDeep: ['lavender', 2, -3, -7],
  lavenderLiquid: ['lavender', 15, -36, -11],
  lavenderLight: ['lavender', 2, 3, 5],
  inkMuted: ['ink', 1.5, -24.4, 9.4],
  inkDeep: ['ink', 5, -17, -2],
  chamberTop: ['ink', 7.5, -14.4, -0.8],
  chamberBottom: ['background', 0, 5.6, 1.2],
  backgroundLight: ['background', 0, -5, 7.3],
};

/** @param {string} hex */
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
/** @param {number[]} channels */
const hex = (channels) => '#' + channels.map((c) => c.toString(16).padStart(2, '0')).join('');

/** @param {number[]} channels @returns {[number, number, number]} */
function toHsl([r, g, b]) {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l * 100];
  const d = max - min;
  const s = l <= 0.5 ? d / (max + min) : d / (2 - max - min);
  const h = max === R ? (G - B) / d + (G < B ? 6 : 0) : max === G ? (B - R) / d + 2 : (R - G) / d + 4;
  return [h * 60, s * 100, l * 100];
}

/** @param {number} h @param {number} s @param {number} l */
function fromHsl(h, s, l) {
  const S = Math.min(100, Math.max(0, s)) / 100;
  const L = Math.min(100, Math.max(0, l)) / 100;
  const H = (((h % 360) + 360) % 360) / 360;
  if (S === 0) return [L, L, L].map((v) => Math.round(v * 255));
  const q = L < 0.5 ? L * (1 + S) : L + S - L * S;
  const p = 2 * L - q;
  /** @param {number} t */
  const channel = (t) => {
    t = ((t % 1) + 1) % 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [channel(H + 1 / 3), channel(H), channel(H - 1 / 3)].map((v) => Math.round(v * 255));
}

/** @param {string} base @param {number} dh @param {number} ds @param {number} dl */
export function shade(base, dh, ds, dl) {
  const [h, s, l] = toHsl(rgb(base));
  return hex(fromHsl(h + dh, s + ds, l + dl));
}

/** @param {string} path @returns {any} */
function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch (error) {
    throw new Error(`brand: cannot read ${path}: ${error instanceof Error ? error.message : error}`);
  }
}

// The palette, then every shade: name -> "#rrggbb".
/** @param {Record<string, string | undefined>} env @returns {Record<string, string>} */
export function brandColours(env = process.env) {
  const brandFile = env.HARMOLOOM_BRAND_JSON || resolve(kRoot, 'installerContent/brand.json');
  const infoFile = env.HARMOLOOM_INFO_JSON || resolve(kRoot, 'installerContent/info.json');
  const palette = { ...readJson(brandFile), ...(readJson(infoFile).brand ?? {}) };
  for (const [name, value] of Object.entries(palette)) {
    if (!kBrandNames.includes(name)) throw new Error(`brand: unknown colour "${name}" (the colours are ${kBrandNames.join(', ')})`);
    if (typeof value !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(value)) throw new Error(`brand: "${name}" must be a colour like #f3a8c3`);
  }
  const missing = kBrandNames.filter((name) => !(name in palette));
  if (missing.length) throw new Error(`brand: no colour for ${missing.join(', ')}`);
  /** @type {Record<string, string>} */
  const colours = Object.fromEntries(Object.entries(palette).map(([name, value]) => [name, String(value).toLowerCase()]));
  for (const [name, [base, dh, ds, dl]] of Object.entries(kShades)) colours[name] = shade(colours[base], dh, ds, dl);
  return colours;
}

// Replaces every brand(...) and brand-rgb(...) in a style text.
/** @param {string} text @param {Record<string, string>} colours @param {string} where */
export function applyBrand(text, colours, where = 'a style') {
  /** @param {string} name */
  const colour = (name) => {
    const value = colours[name];
    if (!value) throw new Error(`brand: ${where} names an unknown colour "${name}"`);
    return value;
  };
  return text
    .replace(/brand-rgb\(\s*([A-Za-z]+)\s*\)/g, (_, name) => rgb(colour(name)).join(', '))
    .replace(/brand\(\s*([A-Za-z]+)(?:\s+([0-9a-f]{2}))?\s*\)/g, (_, name, alpha) => colour(name) + (alpha ?? ''));
}

// The page's build step: the page's own styles and components, before anything else reads them;
// and the maker's logo as the page's /logo.svg.
export function brandPlugin() {
  const colours = brandColours();
  const logo = logoFile();
  return {
    name: 'brand-colours',
    enforce: 'pre',
    generateBundle() {
      // @ts-ignore: Rollup's plugin context
      this.emitFile({ type: 'asset', fileName: 'logo.svg', source: readFileSync(logo) });
    },
    /** @param {string} code @param {string} id */
    transform(code, id) {
      const file = id.split('?')[0];
      if (!file.startsWith(resolve(kRoot, 'ui/src')) || !/\.(svelte|css)$/.test(file)) return null;
      if (!code.includes('brand')) return null;
      return { code: applyBrand(code, colours, file), map: null };
    },
  };
}

// The maker's logo inside another drawing: its content in a box of its own, fitted to the place
// the drawing names (aspect kept, centred).
/** @param {string} logo @param {number} x @param {number} y @param {number} width @param {number} height */
export function placedLogo(logo, x, y, width, height) {
  const root = /<svg\b[^>]*>/.exec(logo);
  const viewBox = root && /\bviewBox="([^"]+)"/.exec(root[0]);
  if (!root || !viewBox) throw new Error('brand: the logo is no SVG drawing with a viewBox');
  const body = logo.slice(root.index + root[0].length, logo.lastIndexOf('</svg>'));
  return `<svg x="${x}" y="${y}" width="${width}" height="${height}" viewBox="${viewBox[1]}">${body}</svg>`;
}

// The application's icon drawing: the template's colours and its logo's place filled in.
/** @param {string} template @param {string} logo @param {Record<string, string>} colours */
export function iconDrawing(template, logo, colours) {
  const place = /<!-- logo x=(\d+) y=(\d+) width=(\d+) height=(\d+) -->/.exec(template);
  if (!place) throw new Error('brand: the icon template has no place for the logo');
  const [x, y, width, height] = place.slice(1).map(Number);
  return applyBrand(template.replace(place[0], placedLogo(logo, x, y, width, height)), colours, 'the icon');
}

export const logoFile = (env = process.env) => env.HARMOLOOM_LOGO_SVG || resolve(kRoot, 'installerContent/logo.svg');

// node scripts/brand.mjs icon TEMPLATE OUT: the icon drawing for the build's brand and logo.
if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === 'icon' && process.argv.length === 5) {
  const [template, out] = process.argv.slice(3);
  writeFileSync(out, iconDrawing(readFileSync(template, 'utf8'), readFileSync(logoFile(), 'utf8'), brandColours()));
}
