// Window and options-panel heights: a base per view, plus room for the protected-folder warning
// and for the note on stray copies.
import type { Mode } from './options';

export const kWindowWidth = 500;
export const kWarningExtra = 75;

export function windowHeight(mode: Mode, isMac: boolean, warning: boolean): number {
  const base = mode === 'default' ? 400 : isMac ? 600 : 525;
  return base + (warning ? kWarningExtra : 0);
}

export function panelHeight(mode: Mode, isMac: boolean, warning: boolean): number {
  const base = mode === 'default' ? 78 : isMac ? 295 : 220;
  return base + (warning ? kWarningExtra : 0);
}

// The note's frame and first line, then a row per copy, and the space below it (MenuScreen).
export function strayNoteHeight(strays: number): number {
  return strays ? 42 + 20 * strays : 0;
}
