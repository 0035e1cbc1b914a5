import { describe, expect, it } from 'vitest';
import { panelHeight, windowHeight } from '../../src/lib/layout';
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
    { mode: 'advanced', formats: 4, warning: false, win: 675, panel: 370 },
    { mode: 'advanced', formats: 1, warning: false, win: 450, panel: 145 },
    { mode: 'default', formats: 4, warning: false, win: 400, panel: 78 },
  ];
  it.each(cases)('$mode formats=$formats warning=$warning', ({ mode, formats, warning, win, panel }) => {
    expect(windowHeight(mode, formats, warning)).toBe(win);
    expect(panelHeight(mode, formats, warning)).toBe(panel);
  });
});
