import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Installer } from '../../src/lib/installer.svelte';
import { kAnswer, kLibrary, kProduct } from '../product';

// The native side, scripted: each command answers from a list in turn (the last entry answers
// every further call); `hold` keeps a call open until the test settles it.
type Settled = { value: unknown } | { reject: string };
type Answer = Settled | 'hold';
type Call = { name: string; args: Record<string, unknown> };

const kDefaults: Record<string, Answer[]> = {
  get_installer_info: [{ value: kAnswer }],
  get_default_library_path: [{ value: null }],
  'app.version': [{ value: '1.0.1' }],
  check_existing_plugins: [{ value: false }],
  install_plugins: [{ value: null }],
  uninstall_plugins: [{ value: null }],
  verify_installation: [{ value: null }],
  'window.set_resizable': [{ value: null }],
  'window.set_size': [{ value: null }],
  'dialog.message': [{ value: null }],
  'dialog.open': [{ value: null }],
  'dialog.confirm': [{ value: true }],
};

// Every format the payload holds, in its system folder: the Default view's request.
const kAll: Record<string, string> = {
  libraryPath: kLibrary,
  ...Object.fromEntries(kAnswer.formats.map((f) => [f.requestKey, f.folders.system])),
};

let calls: Call[];
let held: Record<string, { resolve(v: unknown): void; reject(e: unknown): void }[]>;
let stops: (() => void)[];

function script(answers: Record<string, Answer[]> = {}) {
  const table = { ...kDefaults, ...answers };
  const counts: Record<string, number> = {};
  (globalThis as { window?: unknown }).window = {
    __shell: {
      invoke(name: string, args: Record<string, unknown> = {}) {
        calls.push({ name, args: structuredClone(args) });
        const list = table[name];
        if (!list) return Promise.reject(`Command ${name} not found`);
        const n = (counts[name] = (counts[name] ?? 0) + 1);
        const answer = list[Math.min(n, list.length) - 1];
        if (answer === 'hold') return new Promise((resolve, reject) => (held[name] ??= []).push({ resolve, reject }));
        return 'reject' in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.value);
      },
    },
  };
}

// The answer's last format (AAX in the sample's), for the cases that switch one format off.
const kLast = kAnswer.formats[kAnswer.formats.length - 1];
// The Default view's request less the folders of these request keys.
const without = (...keys: string[]) => Object.fromEntries(Object.entries(kAll).filter(([k]) => !keys.includes(k)));
// The Advanced window's height for the answer's formats, and its panel's with the warning.
const kAdvancedHeight = 375 + 75 * kAnswer.formats.length;
const kWarnedPanel = `${70 + 75 * kAnswer.formats.length + 75}px`;
const chosen = (installer: Installer, key: string) => installer.formatChoices.find((f) => f.key === key)?.chosen;
const named = (name: string) => calls.filter((c) => c.name === name);
const names = () => calls.map((c) => c.name);

// Lets every answered call and every effect it caused run.
async function settle() {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
}

// A request waits for the installing screen to be on screen: its fade, then two frames.
const kOnScreenMs = 280 + 2 * 16;
async function pressed(press: Promise<void>) {
  await vi.advanceTimersByTimeAsync(kOnScreenMs);
  await settle();
  await press;
}

async function started(isMac = true): Promise<Installer> {
  const installer = new Installer(isMac);
  stops.push(installer.start());
  await settle();
  return installer;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('requestAnimationFrame', (done: () => void) => setTimeout(done, 16));
  calls = [];
  held = {};
  stops = [];
  script();
});

afterEach(() => {
  for (const stop of stops) stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (globalThis as { window?: unknown }).window;
});

describe('start-up', () => {
  it('asks for the folder, the version and the check in that order, and only then shows the menu', async () => {
    script({ check_existing_plugins: ['hold', { value: true }] });
    const installer = await started();
    expect(names()).toEqual(['get_installer_info', 'get_default_library_path', 'app.version', 'check_existing_plugins']);
    expect(named('check_existing_plugins')[0].args).toEqual({ options: kAll });
    expect(installer.mounted).toBe(false);

    held.check_existing_plugins[0].resolve(true);
    await settle();
    expect(names().at(-1)).toBe('verify_installation');
    expect(named('verify_installation')[0].args).toEqual({});
    expect(installer.mounted).toBe(false);
    await vi.advanceTimersByTimeAsync(16);
    flushSync();
    expect(installer.mounted).toBe(true);
    expect(installer.pluginsExist).toBe(true);
    // Showing the menu starts the watcher, whose first run checks once more and sizes the window.
    await settle();
    expect(named('check_existing_plugins')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(50);
    expect(named('window.set_size').map((c) => c.args)).toEqual([{ width: 500, height: 400 }]);
  });

  const cases: { name: string; answers: Record<string, Answer[]>; library: string; version: string; exists: boolean }[] = [
    {
      name: 'every call fails',
      answers: {
        get_default_library_path: [{ reject: 'installerContent/info.json is invalid' }],
        'app.version': [{ reject: 'Command app.version not allowed by ACL' }],
        check_existing_plugins: [{ reject: 'broken payload' }],
      },
      library: kLibrary,
      version: '1.0.0',
      exists: false,
    },
    {
      name: 'empty answers',
      answers: { get_default_library_path: [{ value: '' }], 'app.version': [{ value: '' }] },
      library: kLibrary,
      version: '1.0.0',
      exists: false,
    },
    {
      name: 'a saved folder and an installation',
      answers: { get_default_library_path: [{ value: '/Volumes/Samples' }], check_existing_plugins: [{ value: true }] },
      library: '/Volumes/Samples',
      version: '1.0.1',
      exists: true,
    },
    {
      name: 'a check answer that is not true',
      answers: { check_existing_plugins: [{ value: 'yes' }] },
      library: kLibrary,
      version: '1.0.1',
      exists: false,
    },
  ];
  it.each(cases)('absorbs failures: $name', async ({ answers, library, version, exists }) => {
    script(answers);
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    expect(installer.mounted).toBe(true);
    expect(installer.libraryPath).toBe(library);
    expect(installer.appVersion).toBe(version);
    expect(installer.pluginsExist).toBe(exists);
    expect(named('check_existing_plugins')[0].args.options).toMatchObject({ libraryPath: library });
  });

  it('names nothing and offers no format without the installer information', async () => {
    script({ get_installer_info: [{ reject: 'installerContent/info.json is invalid' }] });
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    expect(installer.mounted).toBe(true);
    expect([installer.product.product, installer.formats, installer.libraryPath]).toEqual(['', [], '']);
    expect(named('check_existing_plugins')[0].args).toEqual({ options: { libraryPath: '' } });
  });

  it('offers the formats of the answer, in its order, and sends their folders by request key', async () => {
    const clap = { key: 'clap', label: 'CLAP', longLabel: 'CLAP', requestKey: 'clapPath', folders: { system: '/C', user: null } };
    script({ get_installer_info: [{ value: { ...kAnswer, formats: [kAnswer.formats[0], clap] } }] });
    const installer = await started();
    expect(installer.formats.map((f) => f.label)).toEqual([kAnswer.formats[0].label, 'CLAP']);
    expect(named('check_existing_plugins')[0].args.options).toEqual({
      libraryPath: kLibrary,
      [kAnswer.formats[0].requestKey]: kAnswer.formats[0].folders.system,
      clapPath: '/C',
    });
    installer.chooseMode('advanced');
    expect(installer.windowHeight).toBe(525);
  });

  it('uses the other platform folders and never sends an Audio Unit folder off a Mac', async () => {
    const installer = await started(false);
    expect(installer.libraryPath).toBe(`C:\\Users\\Public\\${kAnswer.company}\\${kProduct}`);
    expect(Object.keys(named('check_existing_plugins')[0].args.options as object)).toEqual([
      'libraryPath',
      ...kAnswer.formats.filter((f) => f.key !== 'au').map((f) => f.requestKey),
    ]);
  });
});

describe('only for me', () => {
  it('sends the user\'s own folders with the scope, never a format for all users only, and only from the Advanced view', async () => {
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    installer.chooseScope('user');
    expect(installer.requestOptions()).toEqual(kAll);
    installer.chooseMode('advanced');
    const user = kAnswer.formats.filter((f) => f.folders.user !== null);
    expect(installer.requestOptions()).toEqual({
      libraryPath: kLibrary,
      scope: 'user',
      ...Object.fromEntries(user.map((f) => [f.requestKey, f.folders.user])),
    });
    for (const f of kAnswer.formats.filter((g) => g.folders.user === null)) {
      installer.choose(f.key, true);
      expect(installer.requestOptions()[f.requestKey]).toBeUndefined();
    }
    await settle();
    expect(named('verify_installation').map((c) => c.args)).toEqual([{}, { scope: 'user' }]);
    installer.chooseMode('default');
    await settle();
    expect(named('verify_installation').map((c) => c.args).at(-1)).toEqual({});
    expect(installer.requestOptions()).toEqual(kAll);
  });
});

describe('existing-plug-in check', () => {
  it('runs again when the view or a format changes, not for a new library folder', async () => {
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    await settle();
    expect(named('check_existing_plugins')).toHaveLength(2);

    installer.libraryPath = '/Volumes/Elsewhere';
    await settle();
    expect(named('check_existing_plugins')).toHaveLength(2);

    installer.chooseMode('advanced');
    await settle();
    installer.choose(kLast.key, false);
    await settle();
    const checks = named('check_existing_plugins').map((c) => c.args.options);
    expect(checks).toHaveLength(4);
    expect(checks[2]).toEqual({ ...kAll, libraryPath: '/Volumes/Elsewhere' });
    expect(checks[3]).toEqual({ ...without(kLast.requestKey), libraryPath: '/Volumes/Elsewhere' });
  });

  it('keeps the answer that arrives last', async () => {
    script({ check_existing_plugins: [{ value: false }, { value: false }, 'hold', 'hold'] });
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    await settle();
    installer.chooseMode('advanced');
    await settle();
    installer.choose('vst3', false);
    await settle();
    held.check_existing_plugins[1].resolve(false);
    await settle();
    held.check_existing_plugins[0].resolve(true);
    await settle();
    expect(installer.pluginsExist).toBe(true);
  });
});

describe('install', () => {
  async function menu(answers: Record<string, Answer[]> = {}) {
    script(answers);
    const installer = await started();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    return installer;
  }

  it('sends the choices, holds 0 % while the native side works, then counts up in about two seconds', async () => {
    const installer = await menu({ install_plugins: ['hold'] });
    void installer.install();
    expect(installer.screen).toBe('installing');
    expect(installer.progress).toBe(0);
    // The request goes once the installing screen has faded in and a frame of it was drawn.
    await vi.advanceTimersByTimeAsync(kOnScreenMs - 20);
    expect(named('install_plugins')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(20);
    expect(named('install_plugins').map((c) => c.args)).toEqual([{ options: kAll }]);

    // A second press while it runs asks nothing more.
    void installer.install();
    await vi.advanceTimersByTimeAsync(5000);
    expect(installer.progress).toBe(0);
    expect(named('install_plugins')).toHaveLength(1);

    held.install_plugins[0].resolve(null);
    await settle();
    await vi.advanceTimersByTimeAsync(20 * 50);
    expect(installer.progress).toBe(50);
    expect(installer.screen).toBe('installing');
    await vi.advanceTimersByTimeAsync(20 * 49);
    expect(installer.progress).toBe(99);
    await vi.advanceTimersByTimeAsync(20);
    expect(installer.progress).toBe(100);
    expect(installer.screen).toBe('success');
    await vi.advanceTimersByTimeAsync(1000);
    expect(installer.progress).toBe(100);
    // The window keeps the menu's size, and nothing is checked again.
    expect(named('window.set_size')).toHaveLength(1);
    expect(named('check_existing_plugins')).toHaveLength(2);
  });

  it('returns to the menu with the native text in a message box when the install fails', async () => {
    const text = 'Could not create library directory: Permission denied (os error 13)';
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const installer = await menu({ install_plugins: [{ reject: text }] });
    installer.chooseMode('advanced');
    installer.choose('vst3', false);
    await pressed(installer.install());
    expect(installer.screen).toBe('menu');
    expect(named('dialog.message').map((c) => c.args)).toEqual([{ message: text, title: 'Installation failed', kind: 'error' }]);
    expect(logged).toHaveBeenCalledWith('Installation error:', text);
    expect(named('install_plugins')[0].args.options).toEqual(without('vst3Path'));
    expect([installer.mode, chosen(installer, 'vst3'), chosen(installer, 'au')]).toEqual(['advanced', false, true]);
  });

  it('does nothing in the Advanced view with every format off', async () => {
    const installer = await menu();
    installer.chooseMode('advanced');
    for (const format of kAnswer.formats) installer.choose(format.key, false);
    expect(installer.canInstall).toBe(false);
    await pressed(installer.install());
    expect(installer.screen).toBe('menu');
    expect(named('install_plugins')).toHaveLength(0);
  });
});

describe('window size', () => {
  it('grows at once for Advanced and follows the warning', async () => {
    const installer = await started();
    await vi.advanceTimersByTimeAsync(100);
    installer.chooseMode('advanced');
    expect(named('window.set_resizable').at(-1)?.args).toEqual({ resizable: true });
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    installer.libraryPath = '/Library/Sounds';
    expect(installer.panelHeight).toBe(kWarnedPanel);
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    expect(named('window.set_size').map((c) => c.args.height)).toEqual([400, kAdvancedHeight, kAdvancedHeight, kAdvancedHeight + 75]);
  });
});

const kRecord = (states: string[]) => ({
  product: `${kProduct}`,
  version: '1.0.1',
  formats: ['vst3', 'au', 'aax'].slice(0, states.length),
  bundles: states.map((state, i) => ({
    format: ['vst3', 'au', 'aax'][i],
    path: `/Library/bundle-${i}`,
    state,
    ...(state === 'differs' ? { firstDifference: `Contents/MacOS/${kProduct}` } : {}),
  })),
});

describe('repair', () => {
  const cases: { name: string; exists: boolean; verify: Settled; action: string; uninstall: boolean }[] = [
    { name: 'nothing installed, no record', exists: false, verify: { value: null }, action: 'Install', uninstall: false },
    { name: 'installed, no record', exists: true, verify: { value: null }, action: 'Update', uninstall: true },
    { name: 'installed and intact', exists: true, verify: { value: kRecord(['intact', 'intact']) }, action: 'Update', uninstall: true },
    { name: 'a file changed', exists: true, verify: { value: kRecord(['intact', 'differs']) }, action: 'Repair', uninstall: true },
    { name: 'a bundle missing', exists: true, verify: { value: kRecord(['missing', 'intact']) }, action: 'Repair', uninstall: true },
    { name: 'every bundle gone', exists: false, verify: { value: kRecord(['missing']) }, action: 'Repair', uninstall: true },
    { name: 'verification fails', exists: true, verify: { reject: 'The install record is damaged' }, action: 'Update', uninstall: true },
    { name: 'an answer of another shape', exists: false, verify: { value: 'intact' }, action: 'Install', uninstall: false },
  ];
  it.each(cases)('$name: $action', async ({ exists, verify, action, uninstall }) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    script({ check_existing_plugins: [{ value: exists }], verify_installation: [verify] });
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    expect(installer.mounted).toBe(true);
    expect(installer.mainAction).toBe(action);
    expect(installer.canUninstall).toBe(uninstall);
    if ('reject' in verify) expect(logged).toHaveBeenCalledWith('Error verifying the installation:', verify.reject);
  });

  it('installs as an update does when Repair is pressed', async () => {
    script({ check_existing_plugins: [{ value: true }], verify_installation: [{ value: kRecord(['differs']) }] });
    const installer = await started();
    await vi.advanceTimersByTimeAsync(100);
    await pressed(installer.install());
    expect(named('install_plugins').map((c) => c.args)).toEqual([{ options: kAll }]);
    await vi.advanceTimersByTimeAsync(20 * 100);
    expect([installer.screen, installer.texts.success]).toEqual(['success', `${kProduct} was installed successfully.`]);
  });
});

describe('uninstall', () => {
  async function installed(answers: Record<string, Answer[]> = {}) {
    script({ check_existing_plugins: [{ value: true }], ...answers });
    const installer = await started();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    return installer;
  }

  it('asks with the native box, then removes what the choices name and counts up to "removed"', async () => {
    const installer = await installed({ uninstall_plugins: ['hold'] });
    const done = installer.uninstall();
    await settle();
    expect(named('uninstall_plugins')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(kOnScreenMs);
    expect(named('dialog.confirm').map((c) => c.args)).toEqual([
      {
        title: `Uninstall ${kProduct}`,
        message: `Remove ${kProduct} from this Mac? Your sound library is kept.`,
        kind: 'warning',
        okLabel: 'Uninstall',
        cancelLabel: 'Cancel',
        // Return does not remove anything.
        defaultButton: 'cancel',
      },
    ]);
    expect(installer.screen).toBe('installing');
    expect([installer.texts.label, installer.statusText, installer.progress]).toEqual([
      `Uninstalling ${kProduct}`,
      `Removing ${kProduct}...`,
      0,
    ]);
    expect(named('uninstall_plugins').map((c) => c.args)).toEqual([{ options: kAll }]);

    held.uninstall_plugins[0].resolve(null);
    await done;
    await vi.advanceTimersByTimeAsync(20 * 60);
    expect([installer.progress, installer.statusText]).toEqual([60, `Removing ${kProduct}...`]);
    await vi.advanceTimersByTimeAsync(20 * 40);
    expect([installer.screen, installer.texts.success]).toEqual(['success', `${kProduct} was removed.`]);
    expect(named('install_plugins')).toHaveLength(0);
  });

  const declined: { name: string; confirm: Settled }[] = [
    { name: 'No', confirm: { value: false } },
    { name: 'a failed box', confirm: { reject: 'Command dialog.confirm not allowed by ACL' } },
  ];
  it.each(declined)('does nothing after $name', async ({ confirm }) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const installer = await installed({ 'dialog.confirm': [confirm] });
    await installer.uninstall();
    expect(installer.screen).toBe('menu');
    expect(named('uninstall_plugins')).toHaveLength(0);
    if ('reject' in confirm) expect(logged).toHaveBeenCalledWith('Error asking to uninstall:', confirm.reject);
  });

  it('opens one box however often it is pressed', async () => {
    const installer = await installed({ 'dialog.confirm': ['hold'] });
    void installer.uninstall();
    void installer.uninstall();
    await settle();
    expect(named('dialog.confirm')).toHaveLength(1);
    held['dialog.confirm'][0].resolve(false);
    await settle();
    void installer.uninstall();
    await settle();
    expect(named('dialog.confirm')).toHaveLength(2);
  });

  it('returns to the menu with the native text in a box titled "Uninstall failed"', async () => {
    const text = 'The administrator password prompt was cancelled';
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const installer = await installed({ uninstall_plugins: [{ reject: text }] });
    await pressed(installer.uninstall());
    expect(installer.screen).toBe('menu');
    expect(named('dialog.message').map((c) => c.args)).toEqual([{ message: text, title: 'Uninstall failed', kind: 'error' }]);
    expect(logged).toHaveBeenCalledWith('Uninstall error:', text);
    // The next install is an install again, with its own texts.
    await pressed(installer.install());
    expect(installer.texts.label).toBe(`Installing ${kProduct}`);
    expect(installer.statusText).toBe('Initializing setup...');
  });
});

// A pre-flight reading for every format, as the native side answers it: each format's comparison
// (and the installed version where one was read), the hosts running, the volumes and the strays.
type Entry = [comparison: string, installed?: string];
function reading({
  vst3 = ['notInstalled'] as Entry,
  au = ['notInstalled'] as Entry,
  aax = ['notInstalled'] as Entry,
  hosts = [] as string[],
  space = [] as [path: string, needed: number, free: number][],
  strays = [] as string[],
} = {}) {
  const formats = { vst3: [kAll.vst3Path, 'vst3', vst3], au: [kAll.auPath, 'component', au], aax: [kAll.aaxPath, 'aaxplugin', aax] };
  return {
    payloadVersion: '1.0.1',
    formats: Object.entries(formats).map(([format, [folder, suffix, [comparison, installed]]]) => ({
      format,
      bundlePath: `${folder}/${kProduct}.${suffix}`,
      installed: comparison !== 'notInstalled',
      installedVersion: installed ?? null,
      payloadVersion: '1.0.1',
      comparison,
    })),
    hostsRunning: hosts.map((name, i) => ({ name, pid: 4242 + i })),
    space: space.map(([path, neededBytes, freeBytes]) => ({ path, neededBytes, freeBytes, enough: freeBytes >= neededBytes })),
    strays: strays.map((path) => ({ format: path.endsWith('.vst3') ? 'vst3' : 'au', path })),
  };
}

describe('pre-flight reading', () => {
  async function menu(answers: Record<string, Answer[]>) {
    script(answers);
    const installer = await started();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    return installer;
  }

  it('reads the machine when the menu shows and whenever the check runs again, for the same choices', async () => {
    const installer = await menu({ inspect_installation: [{ value: reading() }] });
    // Start-up asks what it asked before, in the same order; the reading comes with the menu.
    expect(names().slice(0, 5)).toEqual([
      'get_installer_info',
      'get_default_library_path',
      'app.version',
      'check_existing_plugins',
      'verify_installation',
    ]);
    expect(named('inspect_installation').map((c) => c.args)).toEqual([{ options: kAll }]);
    installer.libraryPath = '/Volumes/Elsewhere';
    await settle();
    expect(named('inspect_installation')).toHaveLength(1);
    installer.chooseMode('advanced');
    installer.choose('au', false);
    await settle();
    const options = named('inspect_installation').map((c) => c.args.options);
    expect(options.at(-1)).toEqual({ ...without('auPath'), libraryPath: '/Volumes/Elsewhere' });
    expect(options).toEqual(named('check_existing_plugins').slice(1).map((c) => c.args.options));
  });

  const kDiffers = kRecord(['intact', 'differs']);
  const kIntact = kRecord(['intact', 'intact']);
  const labels: { name: string; answer: Settled; exists?: boolean; verify?: unknown; action: string; upgrade: string | null }[] = [
    { name: 'nothing installed', answer: { value: reading() }, action: 'Install', upgrade: null },
    { name: 'the same version', answer: { value: reading({ vst3: ['same', '1.0.1'], au: ['same', '1.0.1'] }) }, action: 'Reinstall', upgrade: null },
    { name: 'the same version, matching the record', answer: { value: reading({ vst3: ['same', '1.0.1'] }) }, verify: kIntact, action: 'Reinstall', upgrade: null },
    { name: 'an older version', answer: { value: reading({ vst3: ['older', '1.0.0'], aax: ['older', '1.0.0'] }) }, action: 'Update', upgrade: 'Installed 1.0.0 → 1.0.1' },
    {
      name: 'two older versions and one the same',
      answer: { value: reading({ vst3: ['older', '0.9.12'], au: ['same', '1.0.1'], aax: ['older', '1.0.0'] }) },
      action: 'Update',
      upgrade: 'Installed 0.9.12, 1.0.0 → 1.0.1',
    },
    { name: 'a version that cannot be read', answer: { value: reading({ au: ['unknown'], vst3: ['same', '1.0.1'] }) }, action: 'Update', upgrade: null },
    { name: 'a newer version', answer: { value: reading({ vst3: ['newer', '1.2.0'] }) }, action: 'Downgrade', upgrade: 'Installed 1.2.0 → 1.0.1' },
    {
      name: 'newer, older and the same: the strongest wins',
      answer: { value: reading({ vst3: ['older', '1.0.0'], au: ['newer', '1.2.0'], aax: ['same', '1.0.1'] }) },
      action: 'Downgrade',
      upgrade: 'Installed 1.2.0 → 1.0.1',
    },
    {
      name: 'two formats newer at one version',
      answer: { value: reading({ vst3: ['newer', '1.2.0'], au: ['newer', '1.2.0'] }) },
      action: 'Downgrade',
      upgrade: 'Installed 1.2.0 → 1.0.1',
    },
    { name: 'a recorded bundle changed', answer: { value: reading({ vst3: ['same', '1.0.1'] }) }, verify: kDiffers, action: 'Repair', upgrade: 'The Audio Unit differs from what was installed' },
    { name: 'a recorded bundle changed, older', answer: { value: reading({ vst3: ['older', '1.0.0'] }) }, verify: kDiffers, action: 'Repair', upgrade: 'The Audio Unit differs from what was installed' },
    // Written for the sample's three formats: a payload without AAX names no AAX.
    ...(kAnswer.formats.some((f) => f.key === 'aax')
      ? [
          {
            name: 'two bundles changed and one gone',
            answer: { value: reading({ vst3: ['same', '1.0.1'] }) },
            verify: { ...kRecord(['differs', 'missing', 'differs']) },
            action: 'Repair',
            upgrade: 'The VST3 and the AAX differ from what was installed; the Audio Unit is missing',
          },
        ]
      : []),
    { name: 'no such command, installed', answer: { reject: 'Command inspect_installation not found' }, exists: true, action: 'Update', upgrade: null },
    { name: 'the reading fails', answer: { reject: 'Could not read the payload' }, action: 'Install', upgrade: null },
    { name: 'an answer of another shape', answer: { value: { formats: 'vst3' } }, exists: true, action: 'Update', upgrade: null },
  ];
  it.each(labels)('$name: $action', async ({ answer, exists = false, verify = null, action, upgrade }) => {
    const installer = await menu({
      inspect_installation: [answer],
      check_existing_plugins: [{ value: exists }],
      verify_installation: [{ value: verify }],
    });
    expect([installer.mainAction, installer.upgrade ?? null]).toEqual([action, upgrade]);
  });

  it('keeps the reading asked for last, whatever answers last', async () => {
    const installer = await menu({ inspect_installation: [{ value: reading() }, 'hold', 'hold'] });
    installer.chooseMode('advanced');
    await settle();
    installer.choose(kLast.key, false);
    await settle();
    held.inspect_installation[1].resolve(reading({ vst3: ['same', '1.0.1'] }));
    await settle();
    held.inspect_installation[0].resolve(reading({ vst3: ['older', '1.0.0'] }));
    await settle();
    expect(installer.mainAction).toBe('Reinstall');
  });

  it('reads once more with the options it then installs, and installs when nothing stands in the way', async () => {
    const installer = await menu({ inspect_installation: [{ value: reading({ vst3: ['same', '1.0.1'] }) }] });
    installer.chooseMode('advanced');
    installer.choose(kLast.key, false);
    await settle();
    const before = calls.length;
    await pressed(installer.install());
    const sent = without(kLast.requestKey);
    // The Advanced view's resize lands meanwhile.
    expect(calls.slice(before).filter((c) => !c.name.startsWith('window.'))).toEqual([
      { name: 'inspect_installation', args: { options: sent } },
      { name: 'install_plugins', args: { options: sent } },
    ]);
    await vi.advanceTimersByTimeAsync(20 * 100);
    expect(installer.screen).toBe('success');
  });

  it('stops before the prompt when a disk lacks room, with one line per disk in the failure box', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const short = reading({
      space: [
        [kAll.vst3Path, 121_634_816, 12_999_999],
        ['/private/tmp', 20_000_000, 90_000_000],
        [kLast.folders.system, 5_000_001, 5_000_000],
      ],
    });
    const installer = await menu({ inspect_installation: [{ value: reading() }, { value: short }] });
    await pressed(installer.install());
    const text =
      `Not enough free space on the disk of ${kAll.vst3Path}: ${kProduct} needs 122 MB, 12 MB are free.\n` +
      `Not enough free space on the disk of ${kLast.folders.system}: ${kProduct} needs 6 MB, 5 MB are free.`;
    // Nothing was tried: the box says what is missing, not that an installation failed.
    expect(named('dialog.message').map((c) => c.args)).toEqual([{ message: text, title: 'Not enough disk space', kind: 'error' }]);
    expect(logged).toHaveBeenCalledWith('Installation error:', text);
    expect(named('install_plugins')).toHaveLength(0);
    expect(named('dialog.confirm')).toHaveLength(0);
    expect(installer.screen).toBe('menu');
  });

  const kNewer = {
    message: `A newer version of ${kProduct} (1.2.0) is installed. Replace it with 1.0.1?`,
    okLabel: 'Replace 1.2.0 with 1.0.1',
    // Return keeps the newer version.
    defaultButton: 'cancel',
  };
  const kLogic = {
    message: `Logic Pro is running. Quit it before installing, or it keeps the old ${kProduct} until you open it again.`,
    okLabel: 'Install Anyway',
    defaultButton: 'ok',
  };
  const kTwoHosts = {
    ...kLogic,
    message: `Logic Pro and REAPER are running. Quit them before installing, or they keep the old ${kProduct} until you open them again.`,
  };
  const kLogicFresh = {
    ...kLogic,
    message: `Logic Pro is running. ${kProduct} shows in it once you quit and open it again.`,
  };
  const questions: { name: string; at: ReturnType<typeof reading>; answers: Settled[]; asked: (typeof kNewer)[]; installs: boolean }[] = [
    { name: 'a newer version, No', at: reading({ au: ['newer', '1.2.0'] }), answers: [{ value: false }], asked: [kNewer], installs: false },
    { name: 'a newer version, Yes', at: reading({ au: ['newer', '1.2.0'] }), answers: [{ value: true }], asked: [kNewer], installs: true },
    { name: 'a newer version, the box fails', at: reading({ au: ['newer', '1.2.0'] }), answers: [{ reject: 'no box' }], asked: [kNewer], installs: false },
    { name: 'a host running, nothing installed, go on', at: reading({ hosts: ['Logic Pro'] }), answers: [{ value: true }], asked: [kLogicFresh], installs: true },
    { name: 'a host running, installed, No', at: reading({ vst3: ['older', '1.0.0'], hosts: ['Logic Pro'] }), answers: [{ value: false }], asked: [kLogic], installs: false },
    {
      name: 'two hosts running, one of them twice, are named once each',
      at: reading({ vst3: ['same', '1.0.1'], hosts: ['Logic Pro', 'REAPER', 'Logic Pro'] }),
      answers: [{ value: true }],
      asked: [kTwoHosts],
      installs: true,
    },
    {
      name: 'newer and a host, Yes then No',
      at: reading({ vst3: ['newer', '1.2.0'], hosts: ['Logic Pro'] }),
      answers: [{ value: true }, { value: false }],
      asked: [kNewer, kLogic],
      installs: false,
    },
    {
      name: 'newer and a host, No asks nothing more',
      at: reading({ vst3: ['newer', '1.2.0'], hosts: ['Logic Pro'] }),
      answers: [{ value: false }],
      asked: [kNewer],
      installs: false,
    },
  ];
  it.each(questions)('$name', async ({ at, answers, asked, installs }) => {
    const installer = await menu({ inspect_installation: [{ value: at }], 'dialog.confirm': answers });
    await pressed(installer.install());
    expect(named('dialog.confirm').map((c) => c.args)).toEqual(
      asked.map((q) => ({ title: `Install ${kProduct}`, kind: 'warning', cancelLabel: 'Cancel', ...q })),
    );
    expect(named('install_plugins')).toHaveLength(installs ? 1 : 0);
    expect(installer.screen).toBe(installs ? 'installing' : 'menu');
  });

  it('asks only about the machine as it is when pressed', async () => {
    const installer = await menu({
      inspect_installation: [{ value: reading({ hosts: ['Logic Pro'], vst3: ['newer', '1.2.0'] }) }, { value: reading({ vst3: ['older', '1.0.0'] }) }],
    });
    expect(installer.mainAction).toBe('Downgrade');
    expect(installer.hostsNote).toBe(`Logic Pro is running: quit it before installing, or it keeps the old ${kProduct} until reopened.`);
    await pressed(installer.install());
    expect(named('dialog.confirm')).toHaveLength(0);
    expect(named('install_plugins')).toHaveLength(1);
  });

  // An older native side, or one whose reading failed: the press installs at once, as before.
  const straight: { name: string; answers: Answer[]; pressRead: boolean }[] = [
    {
      name: 'the menu had no reading',
      answers: [{ reject: 'Command inspect_installation not found' }, { value: reading({ hosts: ['Logic Pro'] }) }],
      pressRead: false,
    },
    { name: 'the reading on the press fails', answers: [{ value: reading() }, { reject: 'Could not read the payload' }], pressRead: true },
  ];
  it.each(straight)('installs as before when $name', async ({ answers, pressRead }) => {
    const installer = await menu({ inspect_installation: answers });
    const before = calls.length;
    const press = installer.install();
    if (!pressRead) expect(installer.screen).toBe('installing');
    await pressed(press);
    expect(calls.slice(before).map((c) => c.name)).toEqual([...(pressRead ? ['inspect_installation'] : []), 'install_plugins']);
    expect(installer.mainAction).toBe('Install');
  });

  it('takes one press while it reads and asks', async () => {
    const installer = await menu({ inspect_installation: [{ value: reading() }, 'hold'], 'dialog.confirm': ['hold'] });
    void installer.install();
    void installer.install();
    await settle();
    expect(named('inspect_installation')).toHaveLength(2);
    held.inspect_installation[0].resolve(reading({ hosts: ['Logic Pro'] }));
    await settle();
    void installer.install();
    void installer.uninstall();
    await settle();
    expect(named('dialog.confirm')).toHaveLength(1);
    held['dialog.confirm'][0].resolve(true);
    await vi.advanceTimersByTimeAsync(kOnScreenMs);
    expect(named('install_plugins')).toHaveLength(1);
  });

  it('grows the window for the stray copies and shows the folder that holds each', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const strays = [`/Users/ada/Library/Audio/Plug-Ins/VST3/${kProduct}.vst3`, `/Users/o'neil (old)#?/Library/Audio/Plug-Ins/Components/${kProduct}.component`];
    const installer = await menu({
      inspect_installation: [{ value: reading({ strays }) }],
      'opener.open_url': [{ value: null }, { reject: 'Failed to open file:///x: no handler' }],
    });
    await vi.advanceTimersByTimeAsync(100);
    expect(installer.strays.map((s) => s.path)).toEqual(strays);
    // The menu measures what it adds under the options; the window grows by that.
    installer.additionsHeight = 82;
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    expect(named('window.set_size').map((c) => c.args.height)).toEqual([400, 482]);
    for (const stray of strays) installer.showStray(stray);
    await settle();
    expect(named('opener.open_url').map((c) => c.args.url)).toEqual([
      'file:///Users/ada/Library/Audio/Plug-Ins/VST3',
      "file:///Users/o'neil%20(old)%23%3F/Library/Audio/Plug-Ins/Components",
    ]);
    expect(logged).toHaveBeenCalledWith('Error showing the folder:', 'Failed to open file:///x: no handler');
  });
});
