import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { applyBrand, brandColours, kShades } from '../../scripts/brand.mjs';

const kPalette = {
  pink: '#f3a8c3',
  lavender: '#c7d2fe',
  ink: '#1e1b4b',
  background: '#0a0a14',
  glowWarm: '#ec4899',
  glowCool: '#8b5cf6',
};

let dir: string;
function files(brand: unknown, info: unknown = { company: 'C', product: 'P', version: '1' }) {
  dir = mkdtempSync(join(tmpdir(), 'brand-'));
  writeFileSync(join(dir, 'brand.json'), JSON.stringify(brand));
  writeFileSync(join(dir, 'info.json'), JSON.stringify(info));
  return { HARMOLOOM_BRAND_JSON: join(dir, 'brand.json'), HARMOLOOM_INFO_JSON: join(dir, 'info.json') };
}
afterEach(() => rmSync(dir, { recursive: true, force: true }));

describe('brand colours', () => {
  it('derives from the six colours the shades the page was drawn with', () => {
    const c = brandColours(files(kPalette));
    expect([c.pinkHover, c.lavenderHover, c.pinkMuted, c.lavenderMuted, c.inkMuted]).toEqual([
      '#f09cb8',
      '#bcc8fc',
      '#9a7d8a',
      '#8a90b8',
      '#3d3a5c',
    ]);
    expect([c.lavenderDeep, c.lavenderLiquid, c.pinkLiquid, c.lavenderLight]).toEqual(['#a5b4fc', '#a8a4e9', '#ef9fbd', '#e0e5ff']);
    expect([c.inkDeep, c.chamberTop, c.chamberBottom, c.backgroundLight]).toEqual(['#24203c', '#272141', '#0b0b19', '#18182b']);
  });

  it('takes a colour from the product information over the brand file, and derives from it', () => {
    const c = brandColours(files(kPalette, { company: 'C', product: 'P', version: '1', brand: { pink: '#3366CC' } }));
    expect(c.pink).toBe('#3366cc');
    expect(c.lavender).toBe(kPalette.lavender);
    expect(c.pinkHover).not.toBe('#f09cb8');
    expect(Object.keys(c)).toHaveLength(6 + Object.keys(kShades).length);
  });

  const faults: [string, unknown, RegExp][] = [
    ['a colour missing', { ...kPalette, ink: undefined }, /no colour for ink/],
    ['an unknown colour', { ...kPalette, teal: '#008080' }, /unknown colour "teal"/],
    ['a colour that is no colour', { ...kPalette, pink: 'pink' }, /"pink" must be a colour like/],
    ['a short colour', { ...kPalette, pink: '#fff' }, /"pink" must be a colour like/],
  ];
  it.each(faults)('refuses %s', (_name, brand, message) => {
    expect(() => brandColours(files(brand))).toThrow(message);
  });

  it('writes plain values into a style and refuses a name it does not know', () => {
    const c = brandColours(files(kPalette));
    expect(applyBrand('a: brand(pink); b: brand(lavender 12); c: rgba(brand-rgb(lavender), 0.45);', c)).toBe(
      'a: #f3a8c3; b: #c7d2fe12; c: rgba(199, 210, 254, 0.45);',
    );
    expect(() => applyBrand('x: brand(teal);', c, 'X.svelte')).toThrow('brand: X.svelte names an unknown colour "teal"');
  });
});
