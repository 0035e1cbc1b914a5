// Window and options-panel heights: a base per view and a row per format offered, plus room for
// the protected-folder warning and for what the menu adds under the options.
import type { Mode } from './options';
// The window's size as it opens, which the native side reads from the same file.
import kSize from './window.json';

export const kWindowWidth = kSize.width;
export const kWarningExtra = 75;
// One format's switch and folder in the Advanced view.
export const kFormatRow = 75;
// More formats than this take one line each, the folder beside the switch: four rows of two lines
// with the warning would make the window 750 high.
export const kFullRowFormats = 3;
export const kCompactFormatRow = 50;

// Whether the Advanced view lays each format out on one line.
export function compactRows(formats: number): boolean {
  return formats > kFullRowFormats;
}

function formatRows(formats: number): number {
  return (compactRows(formats) ? kCompactFormatRow : kFormatRow) * formats;
}

export function windowHeight(mode: Mode, formats: number, warning: boolean): number {
  const base = mode === 'default' ? kSize.height : kSize.height - 25 + formatRows(formats);
  return base + (warning ? kWarningExtra : 0);
}

export function panelHeight(mode: Mode, formats: number, warning: boolean): number {
  const base = mode === 'default' ? 78 : 70 + formatRows(formats);
  return base + (warning ? kWarningExtra : 0);
}

// The window never grows past this, so that it fits a 1280x800 screen with the menu bar and the
// Dock. The tallest view of the options with three formats (Advanced with the warning) is 675;
// with four, 650.
export const kMaxWindowHeight = 700;
// The one line the additions fold into where they do not fit.
export const kFoldedHeight = 20;

// The window's height with the additions under the options (the version line, the notes on hosts,
// space and stray copies) `additions` pixels high, and whether they must fold into one line.
export function fitAdditions(base: number, additions: number): { height: number; folded: boolean } {
  if (additions <= 0) return { height: base, folded: false };
  if (base + additions <= kMaxWindowHeight) return { height: base + additions, folded: false };
  return { height: Math.max(base, Math.min(base + kFoldedHeight, kMaxWindowHeight)), folded: true };
}
