// What the install record says is in place, and when the page offers to repair it.
import { listed } from './preflight';
export interface Verification {
  product: string;
  version: string;
  formats: string[];
  bundles: { format: string; path: string; state: 'intact' | 'missing' | 'differs'; firstDifference?: string }[];
}

// Any recorded bundle that is gone or no longer as installed. An answer of another shape is read
// as nothing to repair: the page then behaves as without a record.
export function needsRepair(verification: unknown): boolean {
  const bundles = (verification as Verification | null)?.bundles;
  return Array.isArray(bundles) && bundles.some((bundle) => bundle?.state !== 'intact');
}

// What a repair puts right, for the line under the options: "The Audio Unit differs from what was
// installed", "The VST3 and the AAX are missing", each format by the name the native side gives.
export function repairLine(
  verification: unknown,
  formats: { key: string; longLabel: string }[],
  product: string,
): string | null {
  if (!needsRepair(verification)) return null;
  const bundles = (verification as Verification).bundles;
  // A format this build does not offer (an older record) goes by its key, as its label would read.
  const nameOf = (key: string) => `the ${formats.find((f) => f.key === key)?.longLabel ?? key.toUpperCase()}`;
  const names = (state: string) => [...new Set(bundles.filter((b) => b?.state === state).map((b) => nameOf(String(b.format))))];
  const part = (names: string[], one: string, many: string) =>
    names.length ? `${listed(names)} ${names.length > 1 ? many : one}` : '';
  const text = [
    part(names('differs'), 'differs from what was installed', 'differ from what was installed'),
    part(names('missing'), 'is missing', 'are missing'),
  ]
    .filter(Boolean)
    .join('; ');
  return text ? text[0].toUpperCase() + text.slice(1) : `${product} differs from what was installed`;
}
