// The window as a musician meets it, for real: what it shows while the password prompt holds its
// main thread, what the menu says of the machine before anything is pressed, its height, and the
// keyboard. The debug installer under Xvfb through WebKitWebDriver, each window in a private mount
// namespace (sandbox.sh). Started by run.sh.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { InstallerWindow, kBundles, makeSandbox, shots, until, work } from './support.mjs';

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
    await app.screenshot('window-menu');
    const menu = grab('window-menu-grab');

    await app.pressInstall('Install');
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
  });
});
