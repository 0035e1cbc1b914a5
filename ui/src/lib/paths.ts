// Which platform the page runs on, and which library folders the plug-in could not write to.
export function isMacUserAgent(userAgent: string): boolean {
  return userAgent.includes('Mac');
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
