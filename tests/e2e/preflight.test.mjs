// What the window knows of the machine before the password prompt, for real: the debug installer
// under Xvfb through WebKitWebDriver inside a private mount namespace (sandbox.sh), with bundles
// of other versions, a plug-in host, a small disk or a stray copy set up from outside, and its
// native boxes read and answered over the accessibility bus. Started by run.sh.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import {
  InstallerWindow,
  kBundles,
  kExecutable,
  kLibrary,
  kLinkFile,
  makeSandbox,
  referenceBundle,
  setInstalledVersion,
  sha256,
  snapshot,
  keyIntoBox,
  until,
  withHostRunning,
  work,
} from './support.mjs';

const kPayloadVersion = '1.0.1';
const kUserVst3 = '/Users/tester/Library/Audio/Plug-Ins/VST3';
// Only a private mount namespace may mount a small disk (run.sh gives one to root).
const canMount = process.env.HARMOLOOM_E2E_PRIVATE_MOUNTS === '1';

// The payload's bundles in the system folders as an earlier installer or a person left them (no
// install record), each Info.plist saying `versions[format]` where one is given.
function placeBundles(sandbox, versions = {}) {
  for (const b of kBundles) {
    mkdirSync(sandbox.inside(b.folder), { recursive: true });
    execFileSync('cp', ['-a', referenceBundle(b.name), sandbox.inside(b.folder)]);
    if (versions[b.format]) setInstalledVersion(sandbox, b, versions[b.format]);
  }
}

// A bundle's Info.plist rewritten in the binary form, saying `version`: Apple's tools write both.
function setBinaryVersion(sandbox, bundle, version) {
  const file = sandbox.inside(`${bundle.path}/Contents/Info.plist`);
  execFileSync('/usr/bin/python3', [
    '-c',
    `import plistlib, sys
with open(sys.argv[1], 'rb') as f: info = plistlib.load(f)
info['CFBundleShortVersionString'] = sys.argv[2]
with open(sys.argv[1], 'wb') as f: plistlib.dump(info, f, fmt=plistlib.FMT_BINARY)`,
    file,
    version,
  ]);
  assert.equal(readFileSync(file).subarray(0, 8).toString(), 'bplist00');
}

// What the menu says of the machine: the main button, the from-to line, the stray copies' note.
function menuReading(app) {
  return app.js(`
    const text = (e) => (e ? e.textContent.trim() : null);
    const menu = document.querySelector('.content > .menu-screen');
    const note = menu.querySelector('.stray-note');
    return {
      button: text(menu.querySelector('.btn.install')),
      upgrade: text(menu.querySelector('.upgrade')),
      note: note && [...note.querySelectorAll('p, .stray .path')].map(text),
    };`);
}

// The menu once the reading answered (the window shows before it does).
async function expectMenu(app, want) {
  let seen;
  await until(`the menu to read ${JSON.stringify(want)}`, async () => {
    seen = await menuReading(app);
    return JSON.stringify(seen) === JSON.stringify(want);
  }).catch(() => {});
  assert.deepEqual(seen, want);
}

// What an install leaves behind anywhere: the sandbox's system folders (the small disks mounted
// below them included), the library folder and its link file, a staging folder.
function machine(sandbox) {
  return {
    ...snapshot(sandbox, ['Library', 'private']),
    library: existsSync(sandbox.inside(kLibrary)),
    linkFile: existsSync(sandbox.inside(kLinkFile)),
  };
}

function assertInstalled(sandbox) {
  for (const b of kBundles) {
    const exe = join(b.path, kExecutable);
    assert.equal(sha256(sandbox.inside(exe)), sha256(join(referenceBundle(b.name), kExecutable)), exe);
    assert.equal(
      readFileSync(sandbox.inside(`${b.path}/Contents/Info.plist`), 'utf8'),
      readFileSync(join(referenceBundle(b.name), 'Contents/Info.plist'), 'utf8'),
      `${b.name}: not this installer's Info.plist`,
    );
  }
}

const installingSeen = async (app) => (await app.seen()).screens.includes('install-status');

describe('the main button and the from-to line follow the installed versions', () => {
  const cases = [
    {
      name: 'the same version installed reads "Reinstall"',
      sandbox: 'same',
      setUp: (sandbox) => placeBundles(sandbox),
      menu: { button: 'Reinstall', upgrade: null, note: null },
    },
    {
      name: 'an older VST3 (a binary Info.plist) reads "Update" from 1.0.0 to 1.0.1; without VST3 chosen, "Reinstall"',
      sandbox: 'older',
      setUp: (sandbox) => {
        placeBundles(sandbox);
        setBinaryVersion(sandbox, kBundles[0], '1.0.0');
      },
      menu: { button: 'Update', upgrade: `Installed 1.0.0 → ${kPayloadVersion}`, note: null },
      // A change of the choices reads the machine again.
      thenWithoutVst3: { button: 'Reinstall', upgrade: null, note: null },
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const sandbox = makeSandbox(c.sandbox);
      c.setUp(sandbox);
      const app = await InstallerWindow.start(sandbox);
      t.after(() => app.end());
      await expectMenu(app, c.menu);
      await app.screenshot(`preflight-${c.sandbox}`);
      if (c.thenWithoutVst3) {
        await app.click('.segmented-btn', 'Advanced');
        await app.click('.toggle-row-left', 'Install VST3 Plugin');
        await expectMenu(app, c.thenWithoutVst3);
      }
    });
  }
});

describe('before the password prompt', () => {
  // One window at a time: the driver holds one session.
  const start = async (t, sandbox) => {
    const app = await InstallerWindow.start(sandbox);
    t.after(() => app.end());
    return app;
  };

  test('a newer version installed reads Downgrade and asks first; Return and Cancel leave every byte in place, the verb replaces it', async (t) => {
    const sandbox = makeSandbox('newer');
    placeBundles(sandbox, { au: '1.2.0' });
    const before = machine(sandbox);
    const app = await start(t, sandbox);
    await expectMenu(app, { button: 'Downgrade', upgrade: `Installed 1.2.0 → ${kPayloadVersion}`, note: null });
    await app.screenshot('preflight-downgrade');

    const question = `A newer version of Harmoloom (1.2.0) is installed. Replace it with ${kPayloadVersion}?`;
    const replace = `Replace 1.2.0 with ${kPayloadVersion}`;
    await app.pressInstall('Downgrade');
    let box = await app.box('Install Harmoloom');
    assert.deepEqual(box.labels, [question]);
    assert.deepEqual([...box.buttons].sort(), ['Cancel', replace]);
    // Return is Cancel's: a downgrade is never one key away.
    assert.equal(box.default, 'Cancel');
    await app.screenshot('preflight-newer-confirm');
    await keyIntoBox(box, 'Return');
    await until('the menu', () => app.js('return !!document.querySelector(".content > .menu-screen:not([inert])")'));
    assert.deepEqual(machine(sandbox), before);
    assert.equal(await installingSeen(app), false);

    await app.pressInstall('Downgrade');
    box = await app.box('Install Harmoloom');
    await app.answer(box, 'Cancel');

    // The same question again: the first presses ended on the menu without installing.
    await app.pressInstall('Downgrade');
    box = await app.box('Install Harmoloom');
    assert.deepEqual(box.labels, [question]);
    assert.deepEqual(machine(sandbox), before);
    assert.equal(await installingSeen(app), false);

    await app.answer(box, replace);
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assertInstalled(sandbox);
  });

  test('a host started after the menu showed asks before the install; Cancel stops it, Install Anyway goes on', async (t) => {
    const sandbox = makeSandbox('host');
    const app = await start(t, sandbox);
    await expectMenu(app, { button: 'Install', upgrade: null, note: null });
    const before = machine(sandbox);
    await withHostRunning('Logic Pro X', async () => {
      const question = 'Logic Pro is running. Harmoloom shows in it once you quit and open it again.';
      await app.pressInstall('Install');
      let box = await app.box('Install Harmoloom');
      assert.deepEqual(box.labels, [question]);
      assert.deepEqual([...box.buttons].sort(), ['Cancel', 'Install Anyway']);
      assert.equal(box.default, 'Install Anyway');
      await app.screenshot('preflight-host-confirm');
      await app.answer(box, 'Cancel');

      await app.pressInstall('Install');
      box = await app.box('Install Harmoloom');
      assert.deepEqual(machine(sandbox), before);
      assert.equal(await installingSeen(app), false);
      await app.answer(box, 'Install Anyway');
      await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    });
    assertInstalled(sandbox);
  });

  test('a small disk under a destination: the space failure box, no install started, nothing written', async (t) => {
    if (!canMount) return t.skip('mounting a small disk needs root in a private mount namespace');
    const sandbox = makeSandbox('small-disk');
    const disk = sandbox.inside(kBundles[0].folder);
    mkdirSync(disk, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k,mode=0755', 'tmpfs', disk]);
    let app;
    t.after(async () => {
      if (app) await app.end();
      execFileSync('umount', [disk]);
    });
    const before = machine(sandbox);
    app = await InstallerWindow.start(sandbox);
    await expectMenu(app, { button: 'Install', upgrade: null, note: null });

    await app.pressInstall('Install');
    const box = await app.box('Not enough disk space');
    assert.equal(box.labels.length, 1);
    assert.match(
      box.labels[0],
      /^Not enough free space on the disk of \/Library\/Audio\/Plug-Ins\/VST3: Harmoloom needs [1-9]\d* MB, 0 MB are free\.$/,
    );
    assert.deepEqual(box.buttons, ['OK']);
    await app.screenshot('preflight-space-failure');
    await app.answer(box, 'OK');

    // The page stopped before it asked for the install, and so before any password prompt: the
    // installing screen never came.
    await until('the menu', () => app.js('return !!document.querySelector(".content > .menu-screen:not([inert])")'));
    assert.deepEqual((await app.seen()).screens, ['menu-screen']);
    assert.deepEqual(machine(sandbox), before);
    assert.equal(before.library, false);
  });
});

describe('a copy in the user\'s own plug-in folder', () => {
  const sandbox = makeSandbox('stray');
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('the menu notes it, and Show hands its folder to the file manager', async () => {
    mkdirSync(sandbox.inside(kUserVst3), { recursive: true });
    execFileSync('cp', ['-a', referenceBundle(kBundles[0].name), sandbox.inside(kUserVst3)]);
    app = await InstallerWindow.start(sandbox);
    await expectMenu(app, {
      button: 'Install',
      upgrade: null,
      note: ['Another copy of Harmoloom, which hosts may load instead:', `${kUserVst3}/Harmoloom.vst3`],
    });
    await app.screenshot('preflight-stray-note');

    const shown = join(work, 'opened-folders');
    const before = existsSync(shown) ? readFileSync(shown, 'utf8') : '';
    await app.click('.stray-note .stray button', 'Show');
    await until('the folder to be shown', () => existsSync(shown) && readFileSync(shown, 'utf8') !== before);
    // The desktop hands a local folder's address over as its path.
    assert.equal(readFileSync(shown, 'utf8').slice(before.length).replace(/^file:\/\//, ''), `${kUserVst3}\n`);
    // Showing it removed nothing.
    assert.deepEqual(readdirSync(sandbox.inside(kUserVst3)), ['Harmoloom.vst3']);
  });
});
