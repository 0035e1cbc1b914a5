// Where things go on each platform, and which library folders the plug-in could not write to.
export interface PlatformFolders {
  library: string;
  vst3: string;
  au: string;
  aax: string;
}

const kMacFolders: PlatformFolders = {
  library: '/Users/Shared/Orvellia/Harmoloom',
  vst3: '/Library/Audio/Plug-Ins/VST3',
  au: '/Library/Audio/Plug-Ins/Components',
  aax: '/Library/Application Support/Avid/Audio/Plug-Ins',
};

const kWindowsFolders: PlatformFolders = {
  library: 'C:\\Users\\Public\\Orvellia\\Harmoloom',
  vst3: 'C:\\Program Files\\Common Files\\VST3',
  au: '',
  aax: 'C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins',
};

export function isMacUserAgent(userAgent: string): boolean {
  return userAgent.includes('Mac');
}

export function platformFolders(isMac: boolean): PlatformFolders {
  return isMac ? kMacFolders : kWindowsFolders;
}

const kSystemRoots = ['/library', '/system', '/usr', '/applications'];

// System folders are writable only with administrator rights, which the plug-in does not have at
// run time. Whole-name matches for the Unix roots (so /LibraryArchive is fine); plain prefixes for
// the Windows ones.
export function isProtectedPath(path: string): boolean {
  if (path === '') return false;
  const p = path.replaceAll('\\', '/');
  const l = p.toLowerCase();
  if (p === '/') return true;
  if (kSystemRoots.some((root) => l === root || l.startsWith(root + '/'))) return true;
  return l === 'c:/' || l.startsWith('c:/program files') || l.startsWith('c:/windows');
}
