import { describe, expect, it } from 'vitest';
import { liquidSurface, statusSentence } from '../../src/lib/progress';

describe('status sentence', () => {
  it.each([
    [0, 'Initializing setup...'],
    [14, 'Initializing setup...'],
    [14.9, 'Initializing setup...'],
    [15, 'Copying plugin files...'],
    [39, 'Copying plugin files...'],
    [40, 'Extracting audio resources...'],
    [64, 'Extracting audio resources...'],
    [65, 'Verifying paths & licenses...'],
    [84, 'Verifying paths & licenses...'],
    [85, 'Completing registration...'],
    [100, 'Completing registration...'],
  ])('%d%%', (progress, sentence) => expect(statusSentence(progress)).toBe(sentence));
});

describe('liquid surface', () => {
  it.each([
    [0, 134],
    [50, 71],
    [100, 8],
  ])('%d%% -> %dpx below the top', (progress, px) => expect(liquidSurface(progress)).toBeCloseTo(px));
});
