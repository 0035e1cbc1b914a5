// What the install record says is in place, and when the page offers to repair it.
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
