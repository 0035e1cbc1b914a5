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

export type VersionAction = 'Install' | 'Update' | 'Reinstall' | 'Downgrade';

// The strongest change any chosen format would see: a newer bundle makes it a downgrade (which
// still asks first), an older one an update; a bundle whose version cannot be read counts as an
// older one, as it did before versions were read.
export function versionAction(reading: Reading): VersionAction {
  const has = (c: Comparison) => reading.formats.some((f) => f.comparison === c);
  if (has('newer')) return 'Downgrade';
  return has('older') || has('unknown') ? 'Update' : has('same') ? 'Reinstall' : 'Install';
}

// "Installed 1.0.0 → 1.0.1" for an update, "Installed 1.2.0 → 1.0.1" for a downgrade: the
// versions the strongest change goes from, each once.
export function upgradeLine(reading: Reading): string | null {
  const action = versionAction(reading);
  const from = action === 'Downgrade' ? 'newer' : action === 'Update' ? 'older' : null;
  const versions = reading.formats.filter((f) => f.comparison === from).map((f) => f.installedVersion);
  if (!versions.length) return null;
  return `Installed ${[...new Set(versions)].join(', ')} → ${reading.payloadVersion}`;
}

// Names for the user: "Logic Pro", "Logic Pro and REAPER", "Logic Pro, REAPER and Live".
export function listed(names: string[]): string {
  return names.length < 2 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

const installedAnywhere = (reading: Reading) => reading.formats.some((f) => f.installed);
const hostNames = (reading: Reading) => [...new Set(reading.hostsRunning.map((h) => h.name))];

// The menu's note on running hosts: every host once, and what the user should do with them.
export function hostsNote(reading: Reading, product: string): string {
  const names = hostNames(reading);
  if (!names.length) return '';
  const one = names.length === 1;
  const running = `${listed(names)} ${one ? 'is' : 'are'} running`;
  return installedAnywhere(reading)
    ? `${running}: quit ${one ? 'it' : 'them'} before installing, or ${one ? 'it keeps' : 'they keep'} the old ${product} until reopened.`
    : `${running}: reopen ${one ? 'it' : 'them'} after installing to find ${product}.`;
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

// The questions asked before an install goes on, with the button that goes on; null when there is
// nothing to ask.
export function newerQuestion(reading: Reading, product: string): { message: string; go: string } | null {
  const newer = reading.formats.find((f) => f.comparison === 'newer');
  return newer
    ? {
        message: `A newer version of ${product} (${newer.installedVersion}) is installed. Replace it with ${reading.payloadVersion}?`,
        go: `Replace ${newer.installedVersion} with ${reading.payloadVersion}`,
      }
    : null;
}

export function hostsQuestion(reading: Reading, product: string): { message: string; go: string } | null {
  const names = hostNames(reading);
  if (!names.length) return null;
  const one = names.length === 1;
  const running = `${listed(names)} ${one ? 'is' : 'are'} running.`;
  const message = installedAnywhere(reading)
    ? `${running} Quit ${one ? 'it' : 'them'} before installing, or ${one ? 'it keeps' : 'they keep'} the old ${product} until you open ${one ? 'it' : 'them'} again.`
    : `${running} ${product} shows in ${one ? 'it' : 'them'} once you quit and open ${one ? 'it' : 'them'} again.`;
  return { message, go: 'Install Anyway' };
}

// The address of the folder that holds `path`, each name escaped so that nothing in it reads as
// part of the address. The window's opener allows the plug-in folders' addresses escaped the same
// way (only a "*", which it escapes, would differ: such a folder is refused, never widened).
export function folderUrl(path: string): string {
  return 'file://' + path.slice(0, path.lastIndexOf('/')).split('/').map(encodeURIComponent).join('/');
}
