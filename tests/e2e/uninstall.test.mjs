// Repair and uninstall from the window, for real: the debug installer under Xvfb through
// WebKitWebDriver inside a private mount namespace (sandbox.sh), its confirmation and message
// boxes answered over the accessibility bus as a screen reader would. One installation goes
// through every step in turn: installed, a bundle's file changed, repaired, removed.
// Started by run.sh, which provides the environment below.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  InstallerWindow,
  kBundles,
  kExecutable,
  kLibrary,
  kPayloadFormats,
  kLinkFile,
  kRecord,
  makeSandbox,
  referenceBundle,
  sha256,
  until,
} from './support.mjs';

// The executable as the payload carries it.
function packedExecutable(bundle) {
  return sha256(join(referenceBundle(bundle.split('/').at(-1)), kExecutable));
}
// The bundles' paths.
const bundles = kBundles.map((b) => b.path);
// The bundle the repair finds changed: the CLAP one where the payload holds one (the vendor
// suite's four formats), the Audio Unit otherwise.
const repaired = kBundles.find((b) => b.format === 'clap') ?? kBundles.find((b) => b.format === 'au');
const repairedLabel = kPayloadFormats.find((f) => f.key === repaired.format).longLabel;

describe('repair and uninstall from the window', () => {
  const sandbox = makeSandbox('uninstall');
  const at = (path) => sandbox.inside(path);
  let app;

  after(async () => {
    if (app) await app.end();
  });

  test('a fresh machine offers Install and nothing to remove', async () => {
    mkdirSync(at('/Library/Logs'));
    app = await InstallerWindow.start(sandbox);
    assert.equal(await app.text('.btn.install'), 'Install');
    assert.equal(await app.js('return document.querySelectorAll(".uninstall").length'), 0);
    await app.click('.btn.install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    for (const bundle of bundles) assert.equal(sha256(at(join(bundle, kExecutable))), packedExecutable(bundle));
    assert.ok(existsSync(at(kRecord)), 'the install record was written');
    await app.closeWith('.success-screen .btn.cancel');
  });

  test('a bundle\'s changed file turns Reinstall into Repair, which installs it again', async () => {
    app = await InstallerWindow.start(sandbox);
    await until('the check to answer', async () => (await app.text('.btn.install')) === 'Reinstall');
    assert.equal(await app.text('.menu-screen .uninstall'), 'Uninstall\u2026');
    await app.end();

    const changed = at(join(repaired.path, kExecutable));
    appendFileSync(changed, 'not as installed');
    app = await InstallerWindow.start(sandbox);
    await until('"Repair"', async () => (await app.text('.btn.install')) === 'Repair');
    assert.equal(await app.text('.menu-screen .upgrade'), `The ${repairedLabel} differs from what was installed`);
    await app.screenshot('menu-repair');
    await app.click('.btn.install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.equal(await app.text('.success-screen p'), 'Harmoloom was installed successfully.');
    assert.equal(sha256(changed), packedExecutable(repaired.path));
    await app.end();

    app = await InstallerWindow.start(sandbox);
    await until('"Reinstall" again', async () => (await app.text('.btn.install')) === 'Reinstall');
  });

  test('Uninstall… asks first; No keeps everything', async () => {
    await app.click('.menu-screen .uninstall');
    const box = await app.box('Uninstall Harmoloom');
    assert.deepEqual(box.labels, ['Remove Harmoloom from this Mac? Your sound library is kept.']);
    assert.deepEqual([...box.buttons].sort(), ['Cancel', 'Uninstall']);
    assert.equal(box.default, 'Cancel');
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
    await app.answer(box, 'Uninstall');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.equal(await app.text('.success-screen p'), 'Harmoloom was removed.');
    assert.deepEqual(await app.js('return window.__sentences'), ['Removing Harmoloom...']);
    await app.screenshot('uninstall-done');

    for (const bundle of bundles) assert.ok(!existsSync(at(bundle)), `${bundle} is still there`);
    assert.ok(!existsSync(at(kRecord)), 'the install record is still there');
    assert.ok(existsSync(at(kLibrary)), 'the library folder went');
    assert.equal(readFileSync(at(kLinkFile), 'utf8'), kLibrary);
    // The log: the install, the repair and the removal, each with its steps and its result.
    const log = readFileSync(at('/Library/Logs/Orvellia/Harmoloom Installer.log'), 'utf8')
      .split('\n')
      .map((l) => l.replace(/^\S+ \[\d+\] /, ''));
    const started = log.filter((l) => / started from the window /.test(l)).map((l) => l.split(' ')[0]);
    assert.deepEqual(started, ['install', 'install', 'uninstall'], log.join('\n'));
    for (const bundle of bundles) assert.ok(log.includes(`to remove: ${bundle}`), log.join('\n'));
    assert.deepEqual(log.filter((l) => /^(install|uninstall): /.test(l)), ['install: done', 'install: done', 'uninstall: done']);
    await app.closeWith('.success-screen .btn.cancel');
  });

  test('the next start offers Install again and nothing to remove', async () => {
    app = await InstallerWindow.start(sandbox);
    await sleep(500);
    assert.equal(await app.text('.btn.install'), 'Install');
    assert.equal(await app.js('return document.querySelectorAll(".uninstall").length'), 0);
  });
});
