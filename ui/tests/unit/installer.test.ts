import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Installer } from '../../src/lib/installer.svelte';

// The native side, scripted: each command answers from a list in turn (the last entry answers
// every further call); `hold` keeps a call open until the test settles it.
type Settled = { value: unknown } | { reject: string };
type Answer = Settled | 'hold';
type Call = { name: string; args: Record<string, unknown> };

const kDefaults: Record<string, Answer[]> = {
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

const kLibrary = '/Users/Shared/Orvellia/Harmoloom';
const kAll = {
  libraryPath: kLibrary,
  vst3Path: '/Library/Audio/Plug-Ins/VST3',
  auPath: '/Library/Audio/Plug-Ins/Components',
  aaxPath: '/Library/Application Support/Avid/Audio/Plug-Ins',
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

const named = (name: string) => calls.filter((c) => c.name === name);
const names = () => calls.map((c) => c.name);

// Lets every answered call and every effect it caused run.
async function settle() {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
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
    expect(names()).toEqual(['get_default_library_path', 'app.version', 'check_existing_plugins']);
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

  it('uses the other platform folders and never sends an Audio Unit folder off a Mac', async () => {
    const installer = await started(false);
    expect(installer.libraryPath).toBe('C:\\Users\\Public\\Orvellia\\Harmoloom');
    expect(Object.keys(named('check_existing_plugins')[0].args.options as object)).toEqual([
      'libraryPath',
      'vst3Path',
      'aaxPath',
    ]);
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
    installer.choose('installAax', false);
    await settle();
    const checks = named('check_existing_plugins').map((c) => c.args.options);
    expect(checks).toHaveLength(4);
    expect(checks[2]).toEqual({ ...kAll, libraryPath: '/Volumes/Elsewhere' });
    expect(checks[3]).toEqual({ libraryPath: '/Volumes/Elsewhere', vst3Path: kAll.vst3Path, auPath: kAll.auPath });
  });

  it('keeps the answer that arrives last', async () => {
    script({ check_existing_plugins: [{ value: false }, { value: false }, 'hold', 'hold'] });
    const installer = await started();
    await vi.advanceTimersByTimeAsync(16);
    await settle();
    installer.chooseMode('advanced');
    await settle();
    installer.choose('installVst3', false);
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
    installer.choose('installVst3', false);
    await installer.install();
    expect(installer.screen).toBe('menu');
    expect(named('dialog.message').map((c) => c.args)).toEqual([{ message: text, title: 'Installation failed', kind: 'error' }]);
    expect(logged).toHaveBeenCalledWith('Installation error:', text);
    expect(named('install_plugins')[0].args.options).toEqual({ libraryPath: kLibrary, auPath: kAll.auPath, aaxPath: kAll.aaxPath });
    expect([installer.mode, installer.installVst3, installer.installAu]).toEqual(['advanced', false, true]);
  });

  it('does nothing in the Advanced view with every format off', async () => {
    const installer = await menu();
    installer.chooseMode('advanced');
    for (const format of ['installVst3', 'installAu', 'installAax'] as const) installer.choose(format, false);
    expect(installer.canInstall).toBe(false);
    await installer.install();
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
    expect(installer.panelHeight).toBe('370px');
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    expect(named('window.set_size').map((c) => c.args.height)).toEqual([400, 600, 600, 675]);
  });
});

const kRecord = (states: string[]) => ({
  product: 'Harmoloom',
  version: '1.0.1',
  formats: ['vst3', 'au', 'aax'].slice(0, states.length),
  bundles: states.map((state, i) => ({
    format: ['vst3', 'au', 'aax'][i],
    path: `/Library/bundle-${i}`,
    state,
    ...(state === 'differs' ? { firstDifference: 'Contents/MacOS/Harmoloom' } : {}),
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
    await installer.install();
    expect(named('install_plugins').map((c) => c.args)).toEqual([{ options: kAll }]);
    await vi.advanceTimersByTimeAsync(20 * 100);
    expect([installer.screen, installer.texts.success]).toEqual(['success', 'Harmoloom was installed successfully.']);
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
    expect(named('dialog.confirm').map((c) => c.args)).toEqual([
      {
        title: 'Uninstall Harmoloom',
        message: 'Remove Harmoloom from this Mac? Your sound library is kept.',
        kind: 'warning',
      },
    ]);
    expect(installer.screen).toBe('installing');
    expect([installer.texts.label, installer.statusText, installer.progress]).toEqual([
      'Uninstalling Harmoloom',
      'Removing Harmoloom...',
      0,
    ]);
    expect(named('uninstall_plugins').map((c) => c.args)).toEqual([{ options: kAll }]);

    held.uninstall_plugins[0].resolve(null);
    await done;
    await vi.advanceTimersByTimeAsync(20 * 60);
    expect([installer.progress, installer.statusText]).toEqual([60, 'Removing Harmoloom...']);
    await vi.advanceTimersByTimeAsync(20 * 40);
    expect([installer.screen, installer.texts.success]).toEqual(['success', 'Harmoloom was removed.']);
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
    await installer.uninstall();
    expect(installer.screen).toBe('menu');
    expect(named('dialog.message').map((c) => c.args)).toEqual([{ message: text, title: 'Uninstall failed', kind: 'error' }]);
    expect(logged).toHaveBeenCalledWith('Uninstall error:', text);
    // The next install is an install again, with its own texts.
    await installer.install();
    expect(installer.texts.label).toBe('Installing Harmoloom');
    expect(installer.statusText).toBe('Initializing setup...');
  });
});
