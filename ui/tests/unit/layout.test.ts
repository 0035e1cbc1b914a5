import { describe, expect, it } from 'vitest';
import { panelHeight, windowHeight } from '../../src/lib/layout';
import type { Mode } from '../../src/lib/options';

describe('heights', () => {
  const cases: { mode: Mode; isMac: boolean; warning: boolean; win: number; panel: number }[] = [
    { mode: 'default', isMac: true, warning: false, win: 400, panel: 78 },
    { mode: 'default', isMac: true, warning: true, win: 475, panel: 153 },
    { mode: 'default', isMac: false, warning: false, win: 400, panel: 78 },
    { mode: 'default', isMac: false, warning: true, win: 475, panel: 153 },
    { mode: 'advanced', isMac: true, warning: false, win: 600, panel: 295 },
    { mode: 'advanced', isMac: true, warning: true, win: 675, panel: 370 },
    { mode: 'advanced', isMac: false, warning: false, win: 525, panel: 220 },
    { mode: 'advanced', isMac: false, warning: true, win: 600, panel: 295 },
  ];
  it.each(cases)('$mode mac=$isMac warning=$warning', ({ mode, isMac, warning, win, panel }) => {
    expect(windowHeight(mode, isMac, warning)).toBe(win);
    expect(panelHeight(mode, isMac, warning)).toBe(panel);
  });
});
