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
  return `${from} → ${older[0].payloadVersion ?? reading.payloadVersion}`;
}

const kMB = 1e6;

// One line per volume that lacks room, as the native install words its own refusal.
export function spaceShortage(reading: Reading): string | null {
  const lines = reading.space
    .filter((s) => !s.enough)
    .map(
      (s) =>
        `Not enough free space on the disk of ${s.path}: Harmoloom needs ` +
        `${Math.ceil(s.neededBytes / kMB)} MB, ${Math.floor(s.freeBytes / kMB)} MB are free.`,
    );
  return lines.length ? lines.join('\n') : null;
}

export function newerQuestion(reading: Reading): string | null {
  const newer = reading.formats.find((f) => f.comparison === 'newer');
  return newer
    ? `A newer version of Harmoloom (${newer.installedVersion}) is installed. ` +
        `Replace it with ${newer.payloadVersion ?? reading.payloadVersion}?`
    : null;
}

export function hostsQuestion(reading: Reading): string | null {
  const lines = reading.hostsRunning.map(
    (h) => `${h.name} is running. Quit it before installing, or it keeps the old Harmoloom until you open it again.`,
  );
  return lines.length ? lines.join('\n') : null;
}

// The address of the folder that holds `path`, each name escaped so that nothing in it reads as
// part of the address (or as a wildcard of the window's opener patterns).
export function folderUrl(path: string): string {
  const folder = path.slice(0, path.lastIndexOf('/'));
  return (
    'file://' +
    folder
      .split('/')
      .map((name) => encodeURIComponent(name).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase()))
      .join('/')
  );
}

// A home folder's plug-in folders read shorter as "~/Library/...".
export function shortPath(path: string): string {
  return path.replace(/^\/Users\/[^/]+\//, '~/');
}
