// What the installing screen shows for a given percentage, and the progress orb's geometry: a
// chamber 126 px across, 8 px inside the orb's edge. The orb takes its sizes from here, the liquid's
// height is a share of the chamber, and the dark digits are clipped at the liquid's surface.
export const kChamberSize = 126;
export const kChamberInset = 8;
export const kOrbSize = kChamberSize + 2 * kChamberInset;

// Where the liquid's surface lies, in pixels below the orb's top.
export function liquidSurface(progress: number): number {
  return kChamberInset + ((100 - progress) / 100) * kChamberSize;
}

const kSentences: ReadonlyArray<readonly [number, string]> = [
  [15, 'Initializing setup...'],
  [40, 'Copying plugin files...'],
  [65, 'Extracting audio resources...'],
  [85, 'Verifying paths & licenses...'],
];

export function statusSentence(progress: number): string {
  for (const [below, sentence] of kSentences) if (progress < below) return sentence;
  return 'Completing registration...';
}
