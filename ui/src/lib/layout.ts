// Window and options-panel heights: a base per view and a row per format offered, plus room for
// the protected-folder warning and for the note on stray copies.
import type { Mode } from './options';
// The window's size as it opens, which the native side reads from the same file.
import kSize from './window.json';

export const kWindowWidth = kSize.width;
export const kWarningExtra = 75;
// One format's switch and folder in the Advanced view.
export const kFormatRow = 75;

export function windowHeight(mode: Mode, formats: number, warning: boolean): number {
  const base = mode === 'default' ? kSize.height : kSize.height - 25 + kFormatRow * formats;
  return base + (warning ? kWarningExtra : 0);
}

export function panelHeight(mode: Mode, formats: number, warning: boolean): number {
  const base = mode === 'default' ? 78 : 70 + kFormatRow * formats;
  return base + (warning ? kWarningExtra : 0);
}

// The note's frame and first line, then a row per copy, and the space below it (MenuScreen).
export function strayNoteHeight(strays: number): number {
  return strays ? 42 + 20 * strays : 0;
}
