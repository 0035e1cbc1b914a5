// Repair and uninstall from the window, for real: the debug installer under Xvfb through
// WebKitWebDriver inside a private mount namespace (sandbox.sh), its confirmation and message
// boxes answered over the accessibility bus as a screen reader would. One installation goes
// through every step in turn: installed, a bundle's file changed, repaired, removed.
// Started by run.sh, which provides the environment below.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  driver,
  installer,
  installerPid,
  kBundles,
  kExecutable,
  kLibrary,
  kLinkFile,
  kRecord,
  makeSandbox,
  messageBox,
  referenceBundle,
  sandboxProcesses,
  sandboxScript,
  sha256,
  shots,
  until,
  windowsNamed,
} from './support.mjs';
import { Session } from './webdriver.mjs';

// The executable as the payload carries it.
function packedExecutable(bundle) {
  return sha256(join(referenceBundle(bundle.split('/').at(-1)), kExecutable));
}
// The bundles' paths.
const bundles = kBundles.map((b) => b.path);

class Window {
  static async start(sandbox) {
    const session = await Session.create(driver, {
      'webkitgtk:browserOptions': {
        binary: sandboxScript,
        args: ['--root', sandbox.root, '--installer', installer, '--', '--automation'],
      },
    });
    const app = new Window(session, sandbox);
    await session.setTimeouts({ script: 20000 });
    await until('the menu to fade in', () => session.execute('return !!document.querySelector(".content.mounted .menu-screen")'));
    await app.quiet();
    return app;
  }

  constructor(session, sandbox) {
    this.session = session;
    this.sandbox = sandbox;
  }

  js(script, args = []) {
    return this.session.execute(script, args);
  }

  // Every fade and count that ends has ended; the page may draw slowly under a busy X server.
  quiet() {
    return until('the page to come to rest', () =>
      this.js(`return document.getAnimations().every((a) =>
        a.effect?.getTiming().iterations === Infinity || a.playState !== 'running');`),
    30000);
  }

  text(css) {
    return this.js('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', [css]);
  }

  async click(css) {
    await this.quiet();
    await this.session.click(await this.session.find(css));
  }

  async screenshot(name) {
    if (!shots) return;
    await this.quiet();
    await this.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
    await sleep(250);
    execFileSync('import', ['-window', 'root', join(shots, `${name}.png`)]);
  }

  // The native box of this installer titled `title`, its texts as a screen reader reads them.
  async box(title) {
    const pid = installerPid(this.sandbox);
    assert.ok(pid, 'the installer runs');
    await until(`the "${title}" box`, () => windowsNamed(title).length === 1);
    const boxes = await until('the box to be readable', () => {
      const read = JSON.parse(execFileSync(messageBox, ['read', pid], { encoding: 'utf8' }));
      return read.length > 0 && read;
    });
    assert.equal(boxes.length, 1);
    return { title, pid, ...boxes[0] };
  }

  async answer(box, button) {
    execFileSync(messageBox, ['press', box.pid, button]);
    await until(`the "${box.title}" box to go`, () => windowsNamed(box.title).length === 0);
  }

  // The window goes away under the driver's click; what counts is that the process ends. The
  // driver's session goes with it, so that the next start can have one.
  async closeWith(css) {
    await this.click(css).catch(() => {});
    await until('the installer to exit', () => sandboxProcesses(this.sandbox).length === 0, 15000);
    await this.session.delete().catch(() => {});
  }

  async end() {
    await this.session.delete().catch(() => {});
    await until('the sandbox to empty', () => sandboxProcesses(this.sandbox).length === 0, 15000);
  }
}

describe('repair and uninstall from the window', () => {
  const sandbox = makeSandbox('uninstall');
  const at = (path) => sandbox.inside(path);
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('a fresh machine offers Install and nothing to remove', async () => {
    app = await Window.start(sandbox);
    assert.equal(await app.text('.btn.install'), 'Install');
    assert.equal(await app.js('return document.querySelectorAll(".uninstall").length'), 0);
    await app.click('.btn.install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    for (const bundle of bundles) assert.equal(sha256(at(join(bundle, kExecutable))), packedExecutable(bundle));
    assert.ok(existsSync(at(kRecord)), 'the install record was written');
    await app.closeWith('.success-screen .btn.cancel');
  });

  test('a bundle\'s changed file turns Update into Repair, which installs it again', async () => {
    app = await Window.start(sandbox);
    await until('the check to answer', async () => (await app.text('.btn.install')) === 'Update');
    assert.equal(await app.text('.menu-screen .uninstall'), 'Uninstall\u2026');
    await app.end();

    const changed = at(join(bundles[1], kExecutable));
    appendFileSync(changed, 'not as installed');
    app = await Window.start(sandbox);
    await until('"Repair"', async () => (await app.text('.btn.install')) === 'Repair');
    await app.screenshot('menu-repair');
    await app.click('.btn.install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.equal(await app.text('.success-screen p'), 'Harmoloom was installed successfully.');
    assert.equal(sha256(changed), packedExecutable(bundles[1]));
    await app.end();

    app = await Window.start(sandbox);
    await until('"Update" again', async () => (await app.text('.btn.install')) === 'Update');
  });

  test('Uninstall… asks first; No keeps everything', async () => {
    await app.click('.menu-screen .uninstall');
    const box = await app.box('Uninstall Harmoloom');
    assert.deepEqual(box.labels, ['Remove Harmoloom from this Mac? Your sound library is kept.']);
    assert.deepEqual([...box.buttons].sort(), ['Cancel', 'OK']);
    await app.screenshot('uninstall-confirm');
    await app.answer(box, 'Cancel');
    await sleep(500);
    assert.ok(await app.js('return !!document.querySelector(".content > .menu-screen:not([inert])")'));
    for (const bundle of bundles) assert.ok(existsSync(at(bundle)), `${bundle} was removed`);
  });

  test('Yes removes every bundle and the record, keeps the library and its link, and says so', async () => {
    await app.click('.menu-screen .uninstall');
    const box = await app.box('Uninstall Harmoloom');
    await app.js(`
      window.__sentences = [];
      new MutationObserver(() => {
        const s = document.querySelector('.install-status .status-text')?.textContent.trim();
        if (s && window.__sentences.at(-1) !== s) window.__sentences.push(s);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await app.answer(box, 'OK');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.equal(await app.text('.success-screen p'), 'Harmoloom was removed.');
    assert.deepEqual(await app.js('return window.__sentences'), ['Removing Harmoloom...']);
    await app.screenshot('uninstall-done');

    for (const bundle of bundles) assert.ok(!existsSync(at(bundle)), `${bundle} is still there`);
    assert.ok(!existsSync(at(kRecord)), 'the install record is still there');
    assert.ok(existsSync(at(kLibrary)), 'the library folder went');
    assert.equal(readFileSync(at(kLinkFile), 'utf8'), kLibrary);
    await app.closeWith('.success-screen .btn.cancel');
  });

  test('the next start offers Install again and nothing to remove', async () => {
    app = await Window.start(sandbox);
    await sleep(500);
    assert.equal(await app.text('.btn.install'), 'Install');
    assert.equal(await app.js('return document.querySelectorAll(".uninstall").length'), 0);
  });
});
