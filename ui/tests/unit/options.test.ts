import { describe, expect, it } from 'vitest';
import { buildInstallOptions, canInstall, type Choices } from '../../src/lib/options';
import { defaultLibraryFolder, formatRows } from '../../src/lib/product';
import { kAnswer } from '../product';

// The switches as the Installer offers them here: the payload's formats and this platform's folders.
function choices(over: Partial<Choices> & { isMac?: boolean; off?: string[]; on?: string[] }): Choices {
  const isMac = over.isMac ?? true;
  const { off = [], on = [] } = over;
  return {
    mode: over.mode ?? 'default',
    libraryPath: over.libraryPath ?? defaultLibraryFolder(kAnswer, isMac),
    formats: formatRows(kAnswer, isMac).map((f) => ({ ...f, chosen: on.includes(f.key) || !off.includes(f.key) })),
  };
}

const mac = Object.fromEntries(formatRows(kAnswer, true).map((f) => [f.requestKey, f.path]));
const win = Object.fromEntries(formatRows(kAnswer, false).map((f) => [f.requestKey, f.path]));
const macLibrary = defaultLibraryFolder(kAnswer, true);
const winLibrary = defaultLibraryFolder(kAnswer, false);
const all = kAnswer.formats.map((f) => f.key);
const without = (...keys: string[]) => Object.fromEntries(Object.entries(mac).filter(([k]) => !keys.includes(k)));

describe('request record', () => {
  const cases: { name: string; input: Parameters<typeof choices>[0]; expected: object; can: boolean }[] = [
    {
      name: 'default view on first start sends every format the payload holds',
      input: {},
      expected: { libraryPath: macLibrary, ...mac },
      can: true,
    },
    {
      name: 'default view ignores the toggles',
      input: { off: all },
      expected: { libraryPath: macLibrary, ...mac },
      can: true,
    },
    {
      name: 'advanced with everything on',
      input: { mode: 'advanced' },
      expected: { libraryPath: macLibrary, ...mac },
      can: true,
    },
    {
      name: 'advanced with everything off',
      input: { mode: 'advanced', off: all },
      expected: { libraryPath: macLibrary },
      can: false,
    },
    {
      name: 'advanced with only AU',
      input: { mode: 'advanced', off: all.filter((k) => k !== 'au') },
      expected: { libraryPath: macLibrary, ...(mac.auPath ? { auPath: mac.auPath } : {}) },
      can: 'auPath' in mac,
    },
    {
      name: 'advanced with AAX off',
      input: { mode: 'advanced', off: ['aax'], libraryPath: '/Volumes/Samples' },
      expected: { libraryPath: '/Volumes/Samples', ...without('aaxPath') },
      can: true,
    },
    {
      name: 'not a Mac: no AU even in the default view',
      input: { isMac: false },
      expected: { libraryPath: winLibrary, ...win },
      can: true,
    },
    {
      name: 'not a Mac: an AU toggle left on cannot enable the button',
      input: { isMac: false, mode: 'advanced', off: all.filter((k) => k !== 'au') },
      expected: { libraryPath: winLibrary },
      can: false,
    },
    {
      name: 'an empty library folder is still sent',
      input: { mode: 'advanced', libraryPath: '', off: ['vst3', 'au'] },
      expected: { libraryPath: '', ...without('vst3Path', 'auPath') },
      can: Object.keys(without('vst3Path', 'auPath')).length > 0,
    },
  ];
  it.each(cases)('$name', ({ input, expected, can }) => {
    const c = choices(input);
    const options = buildInstallOptions(c);
    // toStrictEqual fails on keys present with an undefined value; JSON must not carry null either.
    expect(options).toStrictEqual(expected);
    expect(JSON.parse(JSON.stringify(options))).toStrictEqual(expected);
    expect(canInstall(c)).toBe(can);
  });

  it('offers off a Mac what the payload holds but an Audio Unit', () => {
    expect(Object.keys(win)).toEqual(Object.keys(mac).filter((k) => k !== 'auPath'));
    expect(Object.values(win).every((path) => path.startsWith('C:\\'))).toBe(true);
  });
});
