// What the installing screen shows for a given percentage.

// The chamber is 126 px tall and starts 8 px below the orb's top; the dark digits are clipped at
// the same line as the liquid's surface.
export function liquidSurface(progress: number): number {
  return 8 + ((100 - progress) / 100) * 126;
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
