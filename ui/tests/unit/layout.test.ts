import { describe, expect, it } from 'vitest';
import { fitAdditions, kMaxWindowHeight, panelHeight, windowHeight } from '../../src/lib/layout';
import type { Mode } from '../../src/lib/options';

// Three formats are what a Mac was offered before formats came from the payload, two what a
// Windows machine was (no Audio Unit); one and four are what other payloads give.
describe('heights', () => {
  const cases: { mode: Mode; formats: number; warning: boolean; win: number; panel: number }[] = [
    { mode: 'default', formats: 3, warning: false, win: 400, panel: 78 },
    { mode: 'default', formats: 3, warning: true, win: 475, panel: 153 },
    { mode: 'default', formats: 2, warning: false, win: 400, panel: 78 },
    { mode: 'default', formats: 2, warning: true, win: 475, panel: 153 },
    { mode: 'advanced', formats: 3, warning: false, win: 600, panel: 295 },
    { mode: 'advanced', formats: 3, warning: true, win: 675, panel: 370 },
    { mode: 'advanced', formats: 2, warning: false, win: 525, panel: 220 },
    { mode: 'advanced', formats: 2, warning: true, win: 600, panel: 295 },
    // Four take a line each: the tallest view stays under the limit with room for the notes.
    { mode: 'advanced', formats: 4, warning: false, win: 575, panel: 270 },
    { mode: 'advanced', formats: 4, warning: true, win: 650, panel: 345 },
    { mode: 'advanced', formats: 1, warning: false, win: 450, panel: 145 },
    { mode: 'default', formats: 4, warning: false, win: 400, panel: 78 },
  ];
  it.each(cases)('$mode formats=$formats warning=$warning', ({ mode, formats, warning, win, panel }) => {
    expect(windowHeight(mode, formats, warning)).toBe(win);
    expect(panelHeight(mode, formats, warning)).toBe(panel);
  });
});

describe('what the menu adds under the options', () => {
  // Three formats are a Mac's (VST3, AU, AAX), two another system's, four a payload with CLAP
  // too. The notes' heights as the page lays them out: a version line 16, a host note 44, two
  // stray copies 82, each 6 apart.
  const kTallest = 16 + 6 + 44 + 6 + 82;
  const cases: { name: string; mode: Mode; formats: number; warning: boolean; additions: number; height: number; folded: boolean }[] = [
    { name: 'nothing added', mode: 'advanced', formats: 3, warning: true, additions: 0, height: 675, folded: false },
    { name: 'Default, all notes', mode: 'default', formats: 3, warning: true, additions: kTallest, height: 475 + kTallest, folded: false },
    { name: 'Advanced, a version line', mode: 'advanced', formats: 3, warning: false, additions: 16, height: 616, folded: false },
    { name: 'Advanced on a Mac, warning, a version line', mode: 'advanced', formats: 3, warning: true, additions: 16, height: 691, folded: false },
    { name: 'exactly at the limit', mode: 'advanced', formats: 3, warning: false, additions: 100, height: 700, folded: false },
    { name: 'one pixel over folds', mode: 'advanced', formats: 3, warning: false, additions: 101, height: 620, folded: true },
    { name: 'the tallest on a Mac folds', mode: 'advanced', formats: 3, warning: true, additions: kTallest, height: 695, folded: true },
    { name: 'the tallest elsewhere fits', mode: 'advanced', formats: 2, warning: false, additions: kTallest, height: 525 + kTallest, folded: false },
    { name: 'the tallest elsewhere, warning, folds', mode: 'advanced', formats: 2, warning: true, additions: kTallest, height: 620, folded: true },
    { name: 'four formats on a Mac, warning, a version line', mode: 'advanced', formats: 4, warning: true, additions: 16, height: 666, folded: false },
    { name: 'four formats, the tallest on a Mac folds', mode: 'advanced', formats: 4, warning: true, additions: kTallest, height: 670, folded: true },
  ];
  it.each(cases)('$name', ({ mode, formats, warning, additions, height, folded }) => {
    const fit = fitAdditions(windowHeight(mode, formats, warning), additions);
    expect(fit).toEqual({ height, folded });
    expect(fit.height).toBeLessThanOrEqual(kMaxWindowHeight);
  });
});
