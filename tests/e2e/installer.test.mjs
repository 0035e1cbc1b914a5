// Installations for real, driven as a user would: the debug installer under Xvfb through
// WebKitWebDriver, each run inside a private mount namespace (sandbox.sh) whose /Library, /Users
// and /private are folders of this test, read back from outside once the page says what it did.
// Started by run.sh, which provides the environment below.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  chownSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  answerBox,
  installerAsNobody,
  InstallerWindow,
  kBundles,
  kHome,
  kInfo,
  kLibrary,
  kLinkFile,
  kPayloadFormats,
  kProductLibrary,
  kRecord,
  makeSandbox,
  nativeBox,
  referenceBundle,
  screenshot,
  until,
  work,
} from './support.mjs';

const kQuarantine = 'user.com.apple.quarantine';

class Installer extends InstallerWindow {
  // The size the window settles at: the page resizes 50 ms after a change, the X server follows.
  async settledSize(expected) {
    const size = async () => {
      const rect = await this.session.windowRect();
      const inner = await this.js('return [window.innerWidth, window.innerHeight]');
      return { width: rect.width, height: rect.height, inner };
    };
    const want = { width: expected[0], height: expected[1], inner: expected };
    let seen;
    await until(`a ${expected.join('x')} window`, async () => {
      seen = await size();
      return JSON.stringify(seen) === JSON.stringify(want);
    }, 15000).catch(() => {});
    // Still the same a moment later: no second resize on its way.
    await sleep(300);
    seen = await size();
    assert.deepEqual(seen, want);
    return seen;
  }

  // The menu's choices as the user sees them.
  menuState() {
    return this.js(`
      const q = (s) => document.querySelector(s);
      const rows = [...document.querySelectorAll('.toggle-row-left')].map((row) => ({
        label: row.querySelector('.settings-label-bold').textContent.trim(),
        on: row.querySelector('input[type=checkbox]').checked,
      }));
      const visible = (e) => !!e && e.getClientRects().length > 0;
      return {
        view: q('.segmented-btn.active')?.textContent.trim(),
        library: q('.text-input')?.value,
        warning: visible(q('.path-warning')),
        rows: rows.filter((r, i) => visible(document.querySelectorAll('.toggle-row-left')[i])),
        destinations: [...document.querySelectorAll('.text-input-sub')].filter(visible).map((e) => e.value),
        button: q('.btn.install')?.textContent.trim(),
        buttonEnabled: q('.btn.install') ? !q('.btn.install').disabled : null,
      };`);
  }
}

// Every entry below `dir`: type, mode, link target, content digest and extended attributes.
function describeTree(dir) {
  const attrs = new Map();
  // Relative names: getfattr escapes blanks in the names it prints, and the folders have some.
  const dump = execFileSync('getfattr', ['-R', '-h', '-d', '-m', '-', '-e', 'hex', '.'], {
    cwd: dir,
    encoding: 'utf8',
  });
  let current = null;
  for (const line of dump.split('\n')) {
    const file = line.match(/^# file: (.*)$/);
    if (file) {
      current = file[1] === '.' ? '.' : file[1].slice(1);
      attrs.set(current, {});
    } else if (current && line.includes('=')) {
      const at = line.indexOf('=');
      attrs.get(current)[line.slice(0, at)] = line.slice(at + 1);
    }
  }
  const entries = {};
  const visit = (path, rel) => {
    const st = lstatSync(path);
    const entry = { mode: (st.mode & 0o7777).toString(8), xattrs: attrs.get(rel) ?? {} };
    if (st.isSymbolicLink()) {
      entry.type = 'link';
      entry.target = readlinkSync(path);
    } else if (st.isDirectory()) {
      entry.type = 'dir';
      for (const name of readdirSync(path).sort()) visit(join(path, name), `${rel === '.' ? '' : rel}/${name}`);
    } else {
      entry.type = 'file';
      entry.size = st.size;
      entry.sha256 = createHash('sha256').update(readFileSync(path)).digest('hex');
    }
    entries[rel] = entry;
  };
  visit(dir, '.');
  return entries;
}

function withoutQuarantine(tree) {
  return Object.fromEntries(
    Object.entries(tree).map(([rel, e]) => {
      const xattrs = { ...e.xattrs };
      delete xattrs[kQuarantine];
      return [rel, { ...e, xattrs }];
    }),
  );
}

function assertInstalledLikePayload(sandbox, bundle) {
  const installed = sandbox.inside(join(bundle.folder, bundle.name));
  const got = describeTree(installed);
  const want = describeTree(referenceBundle(bundle.name));
  assert.deepEqual(got, withoutQuarantine(want), `${bundle.name} differs from the payload`);
  for (const [rel, e] of Object.entries(got)) {
    assert.ok(!(kQuarantine in e.xattrs), `${bundle.name}${rel} keeps the quarantine mark`);
  }
  const exe = got['/Contents/MacOS/Harmoloom'];
  assert.ok(exe && exe.type === 'file' && exe.size > 0, `${bundle.name}: the executable is empty or missing`);
  return got;
}

// The box of the sandbox's installer titled "Installation failed", its texts as a screen reader
// reads them.
function failureBoxOf(sandbox) {
  return nativeBox(sandbox, 'Installation failed');
}

function dismiss(box) {
  return answerBox(box, 'OK');
}

// Whatever is in the installer's temporary folder while its window is up: the installer keeps
// nothing of an install there.
function stagingLeft(sandbox) {
  return readdirSync(sandbox.inside('/private/tmp'));
}

describe('a first installation, then a second start', () => {
  const sandbox = makeSandbox('first');
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('the Default view offers the shared library folder at 500x400', async () => {
    app = await Installer.start(sandbox);
    await app.settledSize([500, 400]);
    assert.deepEqual(await app.menuState(), {
      view: 'Default',
      library: kLibrary,
      warning: false,
      rows: [],
      destinations: [],
      button: 'Install',
      buttonEnabled: true,
    });
    await app.screenshot('menu-default');
  });

  test('Install shows 0 %, counts to 100 and says "Done!"; the bundles are installed as packed', async () => {
    await app.pressInstall('Install');
    // The installing screen once it has faded in (its own animations run on without end), for a
    // picture of it. On a slow machine the count may reach its end between two looks: what the
    // page showed is checked from its own record below either way.
    const phase = await until('the installing screen', () =>
      app.js(`if (document.querySelector('.success-screen')) return 'done';
              const screen = document.querySelector('.install-status');
              const settled = !!screen && screen.getAnimations().every((a) => a.playState !== 'running');
              return settled && 'installing';`),
    30000);
    if (phase === 'installing') {
      await app.session.executeAsync(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
      );
      screenshot('installing');
    }
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 30000);
    assert.equal(await app.text('.success-screen p'), 'Harmoloom was installed successfully.');
    await app.screenshot('success');

    const seen = await app.seen();
    assert.deepEqual(seen.screens, ['menu-screen', 'install-status', 'success-screen']);
    assert.equal(seen.values[0], '0%');
    assert.equal(seen.sentences[0], 'Initializing setup...');
    assert.equal(seen.values.at(-1), '100%');
    const numbers = seen.values.map((v) => Number.parseInt(v, 10));
    assert.ok(numbers.length > 10, `the count showed only ${seen.values.join(' ')}`);
    assert.ok(numbers.every((n, i) => i === 0 || n > numbers[i - 1]), `not counting up: ${seen.values.join(' ')}`);
    await app.settledSize([500, 400]);

    for (const bundle of kBundles) assertInstalledLikePayload(sandbox, bundle);
    const aax = describeTree(sandbox.inside(join(kBundles[2].folder, kBundles[2].name)));
    assert.ok(Object.values(aax).some((e) => e.type === 'link'), 'the AAX bundle keeps its link');
    assert.ok(lstatSync(sandbox.inside(kLibrary)).isDirectory(), 'the library folder exists');
    assert.equal(readFileSync(sandbox.inside(kLinkFile), 'utf8'), kLibrary);
    assert.deepEqual(stagingLeft(sandbox), []);
  });

  test('Close on the success screen ends the process', async () => {
    await app.closeWith('.success-screen .btn.cancel', 'Close');
  });

  test('a second start offers the recorded folder and reads "Reinstall" (the same version); Cancel ends it', async () => {
    await app.end();
    app = await Installer.start(sandbox);
    await until('the check to answer', async () => (await app.text('.btn.install')) === 'Reinstall', 15000).catch(
      () => {},
    );
    const state = await app.menuState();
    assert.equal(state.library, kLibrary);
    assert.equal(state.button, 'Reinstall');
    assert.equal(state.warning, false);
    await app.screenshot('menu-update');
    await app.closeWith('.menu-screen .btn.cancel', 'Cancel');
  });
});

describe('Advanced view with only the Audio Unit switched on', () => {
  const sandbox = makeSandbox('au-only');
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('installs the Audio Unit bundle alone, from a 500x600 window', async () => {
    app = await Installer.start(sandbox);
    await app.click('.segmented-btn', 'Advanced');
    await app.settledSize([500, 600]);
    await app.click('.toggle-row-left', 'Install VST3 Plugin');
    await app.click('.toggle-row-left', 'Install AAX Plugin');
    const state = await app.menuState();
    assert.deepEqual(state.rows, [
      { label: 'Install VST3 Plugin', on: false },
      { label: 'Install AU Plugin', on: true },
      { label: 'Install AAX Plugin', on: false },
    ]);
    assert.deepEqual(state.destinations, ['/Library/Audio/Plug-Ins/Components']);
    await app.screenshot('menu-advanced-au-only');

    await app.pressInstall('Install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 30000);
    assertInstalledLikePayload(sandbox, kBundles[1]);
    for (const bundle of [kBundles[0], kBundles[2]]) {
      assert.ok(!existsSync(sandbox.inside(join(bundle.folder, bundle.name))), `${bundle.name} was installed`);
    }
    assert.deepEqual(stagingLeft(sandbox), []);
  });
});

describe('a recorded library folder inside /Library', () => {
  const sandbox = makeSandbox('protected');
  const recorded = '/Library/Harmoloom Sounds';
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('shows the warning at 500x475, and Advanced makes it 500x675', async () => {
    mkdirSync(dirname(sandbox.inside(kLinkFile)), { recursive: true });
    writeFileSync(sandbox.inside(kLinkFile), `${recorded}\n`);
    app = await Installer.start(sandbox);
    await app.settledSize([500, 475]);
    const state = await app.menuState();
    assert.equal(state.library, recorded);
    assert.equal(state.warning, true);
    assert.match(await app.text('.path-warning'), /^This folder is in a protected system directory\./);
    await app.screenshot('menu-warning');
    await app.click('.segmented-btn', 'Advanced');
    await app.settledSize([500, 675]);
    assert.equal((await app.menuState()).warning, true);
    await app.screenshot('menu-advanced-warning');
  });
});

describe('a failing installation', () => {
  const sandbox = makeSandbox('failing');
  const blocked = '/Users/Shared/Blocked/Harmoloom';
  let app;

  after(async () => {
    if (app) await app.end();
  });

  const failureBox = () => failureBoxOf(sandbox);

  test('the native box shows the native text, and the menu comes back as it was', async () => {
    // A file where the library folder's parent should be: the folder cannot be created.
    mkdirSync(sandbox.inside('/Library/Logs'), { recursive: true });
    mkdirSync(sandbox.inside('/Users/Shared'), { recursive: true });
    writeFileSync(sandbox.inside('/Users/Shared/Blocked'), 'not a folder');
    mkdirSync(dirname(sandbox.inside(kLinkFile)), { recursive: true });
    writeFileSync(sandbox.inside(kLinkFile), blocked);
    app = await Installer.start(sandbox);
    await app.click('.segmented-btn', 'Advanced');
    await app.click('.toggle-row-left', 'Install AAX Plugin');
    await app.settledSize([500, 600]);
    const before = await app.menuState();
    assert.equal(before.library, blocked);

    await app.pressInstall('Install');
    const box = await failureBox();
    assert.deepEqual(box.labels, ['Could not create library directory: Not a directory (os error 20)']);
    assert.deepEqual(box.buttons, ['OK']);
    await app.screenshot('failure-box');
    await dismiss(box);

    await until('the menu', () => app.js('return !!document.querySelector(".content > .menu-screen:not([inert])")'));
    assert.deepEqual(await app.menuState(), before);
    await app.settledSize([500, 600]);
    // The installing screen came and went; only the menu is left (a quick failure may bring back
    // the very menu element that was fading out).
    assert.ok((await app.seen()).screens.includes('install-status'));
    assert.deepEqual(await app.js('return [...document.querySelectorAll(".content > *")].map((e) => e.classList[0])'), [
      'menu-screen',
    ]);
    // Nothing was installed, the link file kept its folder, nothing went into the temporary folder.
    assert.ok(!existsSync(sandbox.inside('/Library/Audio')));
    assert.equal(readFileSync(sandbox.inside(kLinkFile), 'utf8'), blocked);
    assert.deepEqual(readdirSync(sandbox.inside('/private/tmp')), []);
  });

  test('a plug-in folder that cannot be written fails the copy; the text is the copy\'s own', async () => {
    // The user fixes the library folder's place; now the VST3 folder is a file.
    execFileSync('rm', [sandbox.inside('/Users/Shared/Blocked')]);
    mkdirSync(sandbox.inside('/Library/Audio/Plug-Ins'), { recursive: true });
    writeFileSync(sandbox.inside('/Library/Audio/Plug-Ins/VST3'), 'not a folder');
    const before = await app.menuState();

    await app.pressInstall('Install');
    const box = await failureBox();
    assert.equal(box.labels.length, 1);
    assert.match(box.labels[0], /\/Library\/Audio\/Plug-Ins\/VST3/);
    await app.screenshot('failure-box-copy');
    await dismiss(box);
    // The log holds both tries: what each was asked and where it stopped, in the words shown.
    const log = readFileSync(sandbox.inside('/Library/Logs/Orvellia/Harmoloom Installer.log'), 'utf8')
      .split('\n')
      .map((l) => l.replace(/^\S+ \[\d+\] /, ''));
    assert.equal(log.filter((l) => l.startsWith('install started from the window')).length, 2, log.join('\n'));
    assert.ok(
      log.some((l) => /^install: failed \(\w+\): Could not create library directory: Not a directory/.test(l)),
      log.join('\n'),
    );
    assert.ok(/^install: failed \(\w+\): /.test(log.at(-2)) && log.at(-2).endsWith(box.labels[0]), log.join('\n'));
    await until('the menu', () => app.js('return !!document.querySelector(".content > .menu-screen:not([inert])")'));
    assert.deepEqual(await app.menuState(), before);
    // The steps before the copy stay done; nothing of the install is left in the temporary folder.
    assert.ok(lstatSync(sandbox.inside(blocked)).isDirectory());
    assert.deepEqual(stagingLeft(sandbox), []);
  });
});

// Temporary names the elevated command uses beside a bundle while it replaces it.
function temporaryNames(sandbox, folder) {
  const dir = sandbox.inside(folder);
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((n) => /\.(incoming|outgoing)-/.test(n));
}

// The install record's own rule, recomputed here: SHA-256 over each entry's path, type, mode and
// detail (a file's SHA-256, a link's target), each ended by a NUL.
function recordDigest(entries) {
  const hash = createHash('sha256');
  for (const e of entries) {
    const detail = e.type === 'file' ? e.sha256 : e.type === 'link' ? e.target : '';
    hash.update(Buffer.concat([e.path, e.type, String(e.mode), detail].map((f) => Buffer.from(`${f}\0`))));
  }
  return hash.digest('hex');
}

// The record's entries for an installed bundle, read from the disk by this test.
function walkForRecord(dir) {
  const entries = [];
  const visit = (path, rel) => {
    const st = lstatSync(path);
    const entry = { path: rel, mode: st.mode & 0o7777 };
    if (st.isSymbolicLink()) {
      Object.assign(entry, { type: 'link', target: readlinkSync(path) });
    } else if (st.isDirectory()) {
      entry.type = 'dir';
    } else {
      Object.assign(entry, { type: 'file', sha256: createHash('sha256').update(readFileSync(path)).digest('hex') });
    }
    entries.push(entry);
    if (entry.type === 'dir') {
      for (const name of readdirSync(path).sort()) visit(join(path, name), rel === '.' ? name : `${rel}/${name}`);
    }
  };
  visit(dir, '.');
  return entries;
}

describe('an update over an older version', () => {
  const sandbox = makeSandbox('update');
  // Only a private mount namespace may mount the small disk (run.sh gives one to root).
  const canMount = process.env.HARMOLOOM_E2E_PRIVATE_MOUNTS === '1';
  // The third format's folder (the sample's AAX); a maker's payload of fewer formats skips these cases.
  const smallDisk = kBundles.length > 2 ? sandbox.inside(kBundles[2].folder) : undefined;
  let mounted = false;
  let app;

  after(async () => {
    if (app) await app.end();
    if (mounted) execFileSync('umount', [smallDisk]);
  });

  test('a copy that fails on a full disk leaves the older version whole and shows the failure box', async (t) => {
    if (!canMount) return t.skip('mounting a small disk needs root in a private mount namespace');
    // The older version: the payload's bundles with an older executable; no record (older
    // versions wrote none). The AAX folder is a disk with room for it, not for the new one.
    mkdirSync(smallDisk, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0755', 'tmpfs', smallDisk]);
    mounted = true;
    const olderDir = mkdtempSync(join(work, 'older-'));
    for (const bundle of kBundles) {
      execFileSync('cp', ['-a', referenceBundle(bundle.name), olderDir]);
      writeFileSync(join(olderDir, bundle.name, 'Contents/MacOS/Harmoloom'), 'older build');
      const plist = join(olderDir, bundle.name, 'Contents/Info.plist');
      writeFileSync(plist, readFileSync(plist, 'utf8').replace(
        /(<key>CFBundleShortVersionString<\/key>\s*<string>)[^<]*(<\/string>)/, '$11.0.0$2'));
      mkdirSync(sandbox.inside(bundle.folder), { recursive: true });
      execFileSync('cp', ['-a', join(olderDir, bundle.name), sandbox.inside(bundle.folder)]);
    }
    // Full in files, not in bytes: with few bytes free the installer's own check of free space
    // would stop it before the copy. What the older bundle uses (its attributes count on a tmpfs
    // too), and room for two more.
    const [files, free] = execFileSync('stat', ['-f', '-c', '%c %d', smallDisk], { encoding: 'utf8' }).trim().split(' ').map(Number);
    execFileSync('mount', ['-o', `remount,nr_inodes=${files - free + 2}`, smallDisk]);
    const older = kBundles.map((b) => describeTree(sandbox.inside(join(b.folder, b.name))));
    mkdirSync(sandbox.inside('/Library/Logs'), { recursive: true });

    app = await Installer.start(sandbox);
    await until('the check to answer', async () => (await app.text('.btn.install')) === 'Update', 15000);
    await app.pressInstall('Update');
    const box = await failureBoxOf(sandbox);
    assert.equal(box.labels.length, 1);
    assert.match(box.labels[0], /^AppleScript execution error: .*No space left on device/);
    await app.screenshot('update-failed-full-disk');
    await dismiss(box);
    // The log has the root command's own error output, and the result as the box said it.
    const log = readFileSync(sandbox.inside('/Library/Logs/Orvellia/Harmoloom Installer.log'), 'utf8')
      .split('\n')
      .map((l) => l.replace(/^\S+ \[\d+\] /, ''));
    assert.ok(log.includes('root command: asking for administrator rights'), log.join('\n'));
    assert.ok(log.some((l) => /^root command: failed \(\w+\): .*No space left on device/.test(l)), log.join('\n'));
    assert.ok(log.at(-2).startsWith('install: failed ('), log.join('\n'));
    await until('the menu', () => app.js('return !!document.querySelector(".content > .menu-screen:not([inert])")'));
    assert.equal(await app.text('.btn.install'), 'Update');

    kBundles.forEach((b, i) => {
      assert.deepEqual(describeTree(sandbox.inside(join(b.folder, b.name))), older[i], `${b.name} changed`);
      assert.deepEqual(temporaryNames(sandbox, b.folder), [], `temporary names left in ${b.folder}`);
    });
    assert.ok(!existsSync(sandbox.inside(kRecord)), 'a record of an update that did not happen');
    assert.deepEqual(stagingLeft(sandbox), []);
  });

  test('a good update leaves no temporary names and a record that matches the installed files', async (t) => {
    if (!canMount) return t.skip('follows the full-disk update');
    // Room again: the small disk goes, and with it the older AAX bundle it held.
    if (app) await app.end();
    app = null;
    execFileSync('umount', [smallDisk]);
    mounted = false;
    app = await Installer.start(sandbox);
    // The installer's version, as the menu shows it.
    const shownVersion = await until('the version', () => app.text('.menu-screen .version'));
    await app.pressInstall('Update');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 30000);

    for (const bundle of kBundles) {
      assertInstalledLikePayload(sandbox, bundle);
      assert.deepEqual(temporaryNames(sandbox, bundle.folder), [], `temporary names left in ${bundle.folder}`);
    }
    const record = JSON.parse(readFileSync(sandbox.inside(kRecord), 'utf8'));
    assert.equal(record.product, 'Harmoloom');
    assert.equal(`V${record.version}`, shownVersion);
    assert.match(record.installedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    const formats = { 'Harmoloom.vst3': 'vst3', 'Harmoloom.component': 'au', 'Harmoloom.aaxplugin': 'aax' };
    assert.deepEqual(
      record.bundles.map((b) => [b.format, b.path]).sort(),
      kBundles.map((b) => [formats[b.name], join(b.folder, b.name)]).sort(),
    );
    for (const recorded of record.bundles) {
      assert.deepEqual(recorded.entries, walkForRecord(sandbox.inside(recorded.path)), `${recorded.path}: record and disk differ`);
      assert.equal(recorded.digest, recordDigest(recorded.entries));
    }
    assert.deepEqual(temporaryNames(sandbox, dirname(kRecord)), []);
    assert.deepEqual(stagingLeft(sandbox), []);
  });
});

// Only for me, chosen in the window by a user without administrator rights: nothing asks for a
// password, and each format whose hosts read the user's folders lands there, the user's own, and
// goes again from there. The window is nobody's, on the run's accessibility bus as the others'.
describe('Only for me, as a user without administrator rights', () => {
  const sandbox = makeSandbox('only-for-me');
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('installs into the user\'s folders with no prompt, records it in the user\'s folder, reads "Reinstall" started again, and uninstalls', async () => {
    const asNobody = installerAsNobody(sandbox, 'installer');
    chownSync(sandbox.inside(kHome), 65534, 65534);
    mkdirSync(sandbox.inside('/Users/Shared'));
    chmodSync(sandbox.inside('/Users/Shared'), 0o1777);
    // Where the prompt would be: it leaves a mark, in a folder any user may write, if it ever runs.
    const prompted = '/Users/Shared/prompted';
    const prompt = join(work, 'only-for-me-prompt');
    writeFileSync(prompt, `#!/bin/sh\ntouch '${prompted}'\n`, { mode: 0o755 });

    app = await Installer.start(sandbox, { binary: asNobody, prompt });
    await app.click('.segmented-btn', 'Advanced');
    await app.click('.scope-choice button', 'Only for me');
    const userFormats = kPayloadFormats.filter((f) => f.userFolder !== '');
    await until('the user\'s folders', async () =>
      JSON.stringify((await app.menuState()).destinations) ===
      JSON.stringify(userFormats.map((f) => `${kHome}/${f.userFolder}`)));
    const state = await app.menuState();
    assert.deepEqual(
      state.rows,
      kPayloadFormats.map((f) => ({ label: `Install ${f.label} Plugin`, on: f.userFolder !== '' })),
    );
    await app.screenshot('menu-only-for-me');

    await app.pressInstall('Install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 30000);
    assert.ok(!existsSync(sandbox.inside(prompted)), 'the password prompt ran');
    for (const f of kPayloadFormats) {
      const path = sandbox.inside(`${kHome}/${f.userFolder}/${f.bundle}`);
      if (f.userFolder === '') continue;
      assert.equal(lstatSync(path).uid, 65534, `${f.bundle} is the user's`);
      assert.ok(existsSync(join(path, 'Contents/MacOS', kInfo.executable ?? kInfo.product)), path);
    }
    for (const b of kBundles) assert.ok(!existsSync(sandbox.inside(join(b.folder, b.name))), `${b.name} for all users`);
    const userRecord = `${kHome}/Library/Application Support/${kInfo.company}/${kInfo.product}/install-record.json`;
    const record = JSON.parse(readFileSync(sandbox.inside(userRecord), 'utf8'));
    assert.deepEqual(record.bundles.map((b) => b.format), userFormats.map((f) => f.key));
    assert.ok(!existsSync(sandbox.inside(kRecord)), 'a record for all users');
    await app.closeWith('.success-screen .btn.cancel');

    // Started again: the user's record is the one read.
    app = await Installer.start(sandbox, { binary: asNobody, prompt });
    await app.click('.segmented-btn', 'Advanced');
    await app.click('.scope-choice button', 'Only for me');
    await until('"Reinstall"', async () => (await app.text('.btn.install')) === 'Reinstall');
    await app.closeWith('.menu-screen .btn.cancel', 'Cancel');
    assert.ok(!existsSync(sandbox.inside(prompted)), 'the password prompt ran');

    // And removed through the window, its confirmation answered as any other's: the user's
    // bundles and record go, with no prompt, and nothing for all users was there to go.
    app = await Installer.start(sandbox, { binary: asNobody, prompt });
    await app.click('.segmented-btn', 'Advanced');
    await app.click('.scope-choice button', 'Only for me');
    await until('"Reinstall"', async () => (await app.text('.btn.install')) === 'Reinstall');
    await app.click('.menu-screen .uninstall');
    const box = await app.box(`Uninstall ${kInfo.product}`);
    assert.equal(box.default, 'Cancel');
    await app.answer(box, 'Uninstall');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 30000);
    assert.equal(await app.text('.success-screen p'), `${kInfo.product} was removed.`);
    assert.ok(!existsSync(sandbox.inside(prompted)), 'the password prompt ran');
    for (const f of userFormats) {
      const path = `${kHome}/${f.userFolder}/${f.bundle}`;
      assert.ok(!existsSync(sandbox.inside(path)), `${path} is still there`);
    }
    assert.ok(!existsSync(sandbox.inside(userRecord)), 'the user\'s record is still there');
    assert.ok(existsSync(sandbox.inside(kProductLibrary)), 'the library folder went');
    await app.closeWith('.success-screen .btn.cancel');
  });
});
