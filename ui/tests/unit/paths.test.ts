import { describe, expect, it } from 'vitest';
import { isMacUserAgent, isProtectedPath } from '../../src/lib/paths';
import { kAnswer, kLibrary, kProduct } from '../product';

describe('isProtectedPath', () => {
  const cases: { path: string; expected: boolean }[] = [
    { path: '', expected: false },
    { path: kLibrary, expected: false },
    { path: '/Volumes/Samples', expected: false },
    { path: '/private/tmp', expected: false },
    { path: '/LibraryArchive', expected: false },
    { path: '/Users/me/Library', expected: false },
    { path: '/usrlocal', expected: false },
    { path: 'Library/Sounds', expected: false },
    { path: 'D:\\Samples', expected: false },
    { path: `C:\\Users\\Public\\${kAnswer.company}\\${kProduct}`, expected: false },
    { path: '/', expected: true },
    { path: '/Library', expected: true },
    { path: '/Library/', expected: true },
    { path: '/library/Audio', expected: true },
    { path: '/System/Volumes', expected: true },
    { path: '/usr/local/share', expected: true },
    { path: `/Applications/${kProduct}`, expected: true },
    { path: '\\Library\\Sounds', expected: true },
    { path: 'C:\\', expected: true },
    { path: 'c:/', expected: true },
    { path: 'C:\\Program Files (x86)\\Samples', expected: true },
    { path: 'C:\\ProgramFilesX', expected: false },
    { path: 'c:\\WINDOWS', expected: true },
    { path: 'C:\\WindowsApps', expected: true },
  ];
  it.each(cases)('$path -> $expected', ({ path, expected }) => {
    expect(isProtectedPath(path)).toBe(expected);
  });
});

describe('isMacUserAgent', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false],
  ])('%s', (ua, expected) => expect(isMacUserAgent(ua)).toBe(expected));
});
