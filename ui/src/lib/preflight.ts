// What the native side reads of the machine before an install, and what the page makes of it: the
// main button's word, the from-to line of an update, and the texts that stop or ask before the
// password prompt.
export type Comparison = 'notInstalled' | 'older' | 'same' | 'newer' | 'unknown';

export interface Reading {
  payloadVersion: string | null;
  formats: {
    format: string;
    bundlePath: string;
    installed: boolean;
    installedVersion: string | null;
    payloadVersion: string | null;
    comparison: Comparison;
  }[];
  hostsRunning: { name: string; pid: number }[];
  space: { path: string; neededBytes: number; freeBytes: number; enough: boolean }[];
  strays: { format: string; path: string }[];
}

// An answer of another shape is no reading: the page then goes by the existing-plug-in check.
export function asReading(value: unknown): Reading | null {
  const r = value as Reading | null;
  return [r?.formats, r?.hostsRunning, r?.space, r?.strays].every(Array.isArray) ? r : null;
}

// An older bundle anywhere makes it an update; a bundle whose version cannot be read counts as
// one, as it did before versions were read. A newer one asks first when pressed.
export function versionAction(reading: Reading): 'Install' | 'Update' | 'Reinstall' {
  const has = (c: Comparison) => reading.formats.some((f) => f.comparison === c);
  return has('older') || has('unknown') ? 'Update' : has('same') ? 'Reinstall' : 'Install';
}

// "1.0.0 → 1.0.1"; formats at different older versions name each once.
export function upgradeLine(reading: Reading): string | null {
  const older = reading.formats.filter((f) => f.comparison === 'older');
  if (!older.length) return null;
  const from = [...new Set(older.map((f) => f.installedVersion))].join(', ');
  return `${from} → ${reading.payloadVersion}`;
}

// One line per volume that lacks room (empty when every one has it), as the native install words its own refusal (MB are
// millions of bytes; what is needed rounds up, what is free rounds down).
export function spaceShortage(reading: Reading, product: string): string {
  return reading.space
    .filter((s) => !s.enough)
    .map(
      (s) =>
        `Not enough free space on the disk of ${s.path}: ${product} needs ` +
        `${Math.ceil(s.neededBytes / 1e6)} MB, ${Math.floor(s.freeBytes / 1e6)} MB are free.`,
    )
    .join('\n');
}

// The questions asked before an install goes on; empty when there is nothing to ask.
export function newerQuestion(reading: Reading, product: string): string {
  const newer = reading.formats.find((f) => f.comparison === 'newer');
  return newer
    ? `A newer version of ${product} (${newer.installedVersion}) is installed. Replace it with ${reading.payloadVersion}?`
    : '';
}

export function hostsQuestion(reading: Reading, product: string): string {
  return reading.hostsRunning
    .map((h) => `${h.name} is running. Quit it before installing, or it keeps the old ${product} until you open it again.`)
    .join('\n');
}

// The address of the folder that holds `path`, each name escaped so that nothing in it reads as
// part of the address. The window's opener allows the plug-in folders' addresses escaped the same
// way (only a "*", which it escapes, would differ: such a folder is refused, never widened).
export function folderUrl(path: string): string {
  return 'file://' + path.slice(0, path.lastIndexOf('/')).split('/').map(encodeURIComponent).join('/');
}
