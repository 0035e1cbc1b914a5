// The window as a musician meets it, for real: what it shows while the password prompt holds its
// main thread, what the menu says of the machine before anything is pressed, its height, and the
// keyboard. The debug installer under Xvfb through WebKitWebDriver, each window in a private mount
// namespace (sandbox.sh). Started by run.sh.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import {
  InstallerWindow,
  kBundles,
  kHome,
  kInfo,
  makeSandbox,
  referenceBundle,
  sandboxProcesses,
  setInstalledVersion,
  shots,
  until,
  withHostRunning,
  work,
} from './support.mjs';

const kReturn = '\uE006';
const kEscape = '\uE00C';

// The screen as X shows it, into `name`.png in the run's folder (and the artefacts).
function grab(name) {
  const file = join(work, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  if (shots) copyFileSync(file, join(shots, `${name}.png`));
  return file;
}

// The pixels of a rectangle of a grabbed screen, 8-bit RGB.
function pixels(file, { x, y, width, height }) {
  const geometry = `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
  return execFileSync('convert', [file, '-crop', geometry, '+repage', '-depth', '8', 'rgb:-'], {
    maxBuffer: 64 << 20,
  });
}

// How much of what `ref` draws in `area` (its bright pixels: text, rings) `shot` does not draw
// alike: 0 for the same picture. Pixels differ when some channel differs by more than a tenth.
function unlike(shot, ref, area) {
  const a = pixels(shot, area);
  const b = pixels(ref, area);
  assert.equal(a.length, b.length);
  let ink = 0;
  let differ = 0;
  for (let i = 0; i < b.length; i += 3) {
    const channels = [0, 1, 2];
    const bright = channels.some((c) => b[i + c] > 150);
    if (bright) ink++;
    if (channels.some((c) => Math.abs(a[i + c] - b[i + c]) > 25)) differ++;
  }
  assert.ok(ink > 50, 'nothing drawn in the reference there');
  return differ / ink;
}

// A stand-in for the password prompt: it says that it is up, then waits until the test has looked.
function promptHelper(name) {
  const helper = join(work, `${name}-prompt`);
  const up = `${helper}.up`;
  const go = `${helper}.go`;
  writeFileSync(
    helper,
    `#!/bin/sh\ntouch '${up}'\nwhile [ ! -e '${go}' ]; do sleep 0.05; done\nrm -f '${up}' '${go}'\n`,
    { mode: 0o755 },
  );
  return {
    path: helper,
    up: () => existsSync(up),
    release: () => writeFileSync(go, ''),
    cleanUp: () => [up, go].forEach((f) => rmSync(f, { force: true })),
  };
}

describe('while the password prompt holds the window', () => {
  test('the window shows the installing screen, not the menu it left', async (t) => {
    const sandbox = makeSandbox('prompt');
    const prompt = promptHelper('install');
    const app = await InstallerWindow.start(sandbox, { prompt: prompt.path });
    t.after(async () => {
      prompt.release();
      await app.end();
      prompt.cleanUp();
    });
    const windowRect = await app.session.windowRect();
    // The main button has the focus from the start, and Return presses it.
    await until('the main button to have the focus', () =>
      app.js('return document.activeElement?.matches(".menu-screen .btn.install") ?? false'));
    await app.screenshot('window-menu');
    const menu = grab('window-menu-grab');

    await app.pressInstall('Install', { key: kReturn });
    await until('the prompt', () => prompt.up(), 30000);
    // The web view cannot be asked anything now: its main thread is held. Only X can look.
    const held = grab('window-installing-during-prompt');
    prompt.release();

    // The installing screen once more, drawn while nothing holds the window (two frames later, as
    // the count goes on): its label is where the held picture must show it.
    await until('the count', () => app.js('return Number(document.querySelector(".install-status .progress-number")?.textContent) >= 20'), 30000);
    const labelRect = await app.session.executeAsync(`const done = arguments[0];
      requestAnimationFrame(() => requestAnimationFrame(() =>
        done(document.querySelector('.install-status .status-label').getBoundingClientRect().toJSON())));`);
    const counting = grab('window-installing-counting');
    const label = {
      x: windowRect.x + labelRect.x - 4,
      y: windowRect.y + labelRect.y - 4,
      width: labelRect.width + 8,
      height: labelRect.height + 8,
    };
    assert.ok(unlike(held, counting, label) < 0.1, 'the held window does not show "Installing Harmoloom"');
    assert.ok(unlike(menu, counting, label) > 0.5, 'the menu shows the same there: the check cannot tell');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.deepEqual((await app.seen()).screens, ['menu-screen', 'install-status', 'success-screen']);
    assert.ok(existsSync(sandbox.inside(kBundles[0].path)), 'installed');

    // Escape on the success screen closes the window, and with it the installer.
    await app.quiet();
    await app.session.keys(kEscape).catch(() => {});
    await until('the installer to exit', () => sandboxProcesses(sandbox).length === 0, 15000);
  });
});

describe('while the password prompt holds the window for the removal', () => {
  test('the window shows the uninstalling screen, not the menu it left', async (t) => {
    const sandbox = makeSandbox('uninstall-prompt');
    const prompt = promptHelper('uninstall');
    let app = await InstallerWindow.start(sandbox, { prompt: prompt.path });
    t.after(async () => {
      prompt.release();
      await app.end();
      prompt.cleanUp();
    });
    await app.click('.btn.install', 'Install');
    await until('the prompt for the install', () => prompt.up(), 30000);
    prompt.release();
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    await app.end();

    app = await InstallerWindow.start(sandbox, { prompt: prompt.path });
    await until('"Reinstall"', async () => (await app.text('.btn.install')) === 'Reinstall');
    const windowRect = await app.session.windowRect();
    const buttonRect = await app.js('return document.querySelector(".menu-screen .actions").getBoundingClientRect().toJSON()');
    await app.screenshot('window-menu-installed');
    const menu = grab('window-menu-installed-grab');
    await app.watch();
    await app.click('.menu-screen .uninstall');
    const box = await app.box(`Uninstall ${kInfo.product}`);
    await app.answer(box, 'Uninstall');
    await until('the prompt for the removal', () => prompt.up(), 30000);
    // Only X can look while the main thread is held.
    const held = grab('window-uninstalling-during-prompt');
    prompt.release();
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.equal(await app.text('.success-screen p'), `${kInfo.product} was removed.`);
    assert.deepEqual((await app.seen()).screens, ['menu-screen', 'install-status', 'success-screen']);
    assert.deepEqual((await app.seen()).sentences, [`Removing ${kInfo.product}...`]);
    // Where the menu drew its buttons, the held window draws none of them.
    const buttons = {
      x: windowRect.x + buttonRect.x,
      y: windowRect.y + buttonRect.y,
      width: buttonRect.width,
      height: buttonRect.height,
    };
    assert.ok(unlike(held, menu, buttons) > 0.5, 'the held window still shows the menu');
    for (const b of kBundles) assert.ok(!existsSync(sandbox.inside(b.path)), `${b.path} is still there`);
  });
});

describe('the menu before anything is pressed', () => {
  test('a newer version, a host, two stray copies and the protected folder: all said, and the tallest view fits 700 px', async (t) => {
    const sandbox = makeSandbox('tallest');
    for (const b of kBundles) {
      mkdirSync(sandbox.inside(b.folder), { recursive: true });
      execFileSync('cp', ['-a', referenceBundle(b.name), sandbox.inside(b.folder)]);
    }
    setInstalledVersion(sandbox, kBundles[1], '1.2.0');
    for (const [folder, name] of [['VST3', 'Harmoloom.vst3'], ['Components', 'Harmoloom.component']]) {
      const user = sandbox.inside(`${kHome}/Library/Audio/Plug-Ins/${folder}`);
      mkdirSync(user, { recursive: true });
      execFileSync('cp', ['-a', referenceBundle(name), user]);
    }
    const linkFile = sandbox.inside(`${kHome}/Library/Application Support/Orvellia/Harmoloom/LinkOSX`);
    mkdirSync(dirname(linkFile), { recursive: true });
    writeFileSync(linkFile, '/Library/Harmoloom Sounds');

    // The host runs before the window opens: the menu says so before anything is pressed.
    await withHostRunning('REAPER', async () => {
      const app = await InstallerWindow.start(sandbox);
      t.after(() => app.end());
      const menu = () =>
        app.js(`const text = (q) => document.querySelector(q)?.textContent.trim() ?? null;
                return { button: text('.btn.install'), line: text('.upgrade'), hosts: text('.menu-note'), strays: document.querySelectorAll('.stray').length };`);
      await until('the reading', async () => (await menu()).strays === 2);
      assert.deepEqual(await menu(), {
        button: 'Downgrade',
        line: 'Installed 1.2.0 → 1.0.1',
        hosts: 'REAPER is running: quit it before installing, or it keeps the old Harmoloom until reopened.',
        strays: 2,
      });
      await app.screenshot('window-menu-all-notes');

      await app.click('.segmented-btn', 'Advanced');
      await app.quiet();
      const rect = await until('the window to settle', async () => {
        const a = await app.session.windowRect();
        await new Promise((r) => setTimeout(r, 400));
        const b = await app.session.windowRect();
        return a.height === b.height && b.height > 600 && b;
      });
      assert.ok(rect.height <= 700, `the window is ${rect.height} px high`);
      // Every control inside the window, none cut by the card or by anything else.
      const outside = await app.js(`
        const controls = [...document.querySelectorAll('.menu-screen button, .menu-screen input, .toggle-row-left')];
        const clipped = (e) => { const r = e.getBoundingClientRect();
          for (let p = e.parentElement; p; p = p.parentElement) {
            const s = getComputedStyle(p);
            if (s.overflow !== 'visible') { const q = p.getBoundingClientRect();
              if (r.top < q.top - 0.5 || r.bottom > q.bottom + 0.5) return true; }
          }
          return r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth; };
        return controls.filter((e) => e.getClientRects().length && clipped(e)).map((e) => e.outerHTML.slice(0, 60));`);
      assert.deepEqual(outside, []);
      assert.equal(await app.text('.fold'), '3 notes before you install ▾');
      await app.screenshot('window-advanced-tallest');
      await app.click('.fold');
      assert.equal(await app.js('return getComputedStyle(document.querySelector("#menu-notes")).visibility'), 'visible');
      await app.screenshot('window-advanced-notes-open');
    });
  });
});
