import { describe, expect, it } from 'vitest';
import { buildInstallOptions, canInstall, type Choices } from '../../src/lib/options';
import { platformFolders } from '../../src/lib/paths';

const mac = platformFolders(true);
const win = platformFolders(false);

function choices(over: Partial<Choices>): Choices {
  const isMac = over.isMac ?? true;
  const f = platformFolders(isMac);
  return {
    mode: 'default',
    isMac,
    libraryPath: f.library,
    installVst3: true,
    vst3Path: f.vst3,
    installAu: true,
    auPath: isMac ? f.au : '',
    installAax: true,
    aaxPath: f.aax,
    ...over,
  };
}

const off = { installVst3: false, installAu: false, installAax: false };

describe('request record', () => {
  const cases: { name: string; input: Partial<Choices>; expected: object; can: boolean }[] = [
    {
      name: 'default view on first start sends exactly four keys',
      input: {},
      expected: { libraryPath: mac.library, vst3Path: mac.vst3, auPath: mac.au, aaxPath: mac.aax },
      can: true,
    },
    {
      name: 'default view ignores the toggles',
      input: { ...off },
      expected: { libraryPath: mac.library, vst3Path: mac.vst3, auPath: mac.au, aaxPath: mac.aax },
      can: true,
    },
    {
      name: 'advanced with everything on',
      input: { mode: 'advanced' },
      expected: { libraryPath: mac.library, vst3Path: mac.vst3, auPath: mac.au, aaxPath: mac.aax },
      can: true,
    },
    {
      name: 'advanced with everything off',
      input: { mode: 'advanced', ...off },
      expected: { libraryPath: mac.library },
      can: false,
    },
    {
      name: 'advanced with only AU',
      input: { mode: 'advanced', ...off, installAu: true },
      expected: { libraryPath: mac.library, auPath: mac.au },
      can: true,
    },
    {
      name: 'advanced with AAX off',
      input: { mode: 'advanced', installAax: false, libraryPath: '/Volumes/Samples' },
      expected: { libraryPath: '/Volumes/Samples', vst3Path: mac.vst3, auPath: mac.au },
      can: true,
    },
    {
      name: 'not a Mac: no AU even in the default view',
      input: { isMac: false },
      expected: { libraryPath: win.library, vst3Path: win.vst3, aaxPath: win.aax },
      can: true,
    },
    {
      name: 'not a Mac: an AU toggle left on cannot enable the button',
      input: { isMac: false, mode: 'advanced', ...off, installAu: true },
      expected: { libraryPath: win.library },
      can: false,
    },
    {
      name: 'an empty library folder is still sent',
      input: { mode: 'advanced', libraryPath: '', installVst3: false, installAu: false },
      expected: { libraryPath: '', aaxPath: mac.aax },
      can: true,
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
});
