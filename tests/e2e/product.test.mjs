// The window as the build's product information, brand colours and payload make it: the product's
// names, its colours, a switch for each format its payload holds and no other, and a Default
// install into the product's own library folder. Run for another maker's build too
// (scripts/suites/check-maker-build.sh), where nothing of the sample may show.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

import { InstallerWindow, kBrand, kInfo, kPayloadFormats, kProductLibrary, makeSandbox, until } from './support.mjs';

// The sample's own names and accent, which a maker's window must not show.
const kSample = { product: 'Harmoloom', company: 'Orvellia', accent: 'rgb(243, 168, 195)' };
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

describe('the product information', () => {
  const sandbox = makeSandbox('product');
  let app;
  after(() => app?.end());

  test('names the product, draws its colours, offers its payload\'s formats and installs into its folder', async () => {
    app = await InstallerWindow.start(sandbox);
    assert.equal(await app.text('.subtitle'), kInfo.product);
    assert.equal(await app.js('return document.title'), `${kInfo.product} Installer`);
    assert.equal(await app.js('return document.querySelector(".logo-image").alt'), kInfo.company);
    assert.ok(await app.js('return document.querySelector(".logo-image").naturalWidth > 0'), 'the logo is drawn');
    assert.equal(await app.js('return document.querySelector(".text-input").value'), kProductLibrary);
    const accent = await app.js('return getComputedStyle(document.querySelector(".btn.install")).backgroundImage');
    assert.ok(accent.includes(rgb(kBrand.pink)) && accent.includes(rgb(kBrand.lavender)), accent);

    await app.click('.segmented-btn', 'Advanced');
    await app.quiet();
    const rows = await app.js('return [...document.querySelectorAll(".toggle-row-left")].map((r) => r.textContent.trim())');
    assert.deepEqual(rows, kPayloadFormats.map((f) => `Install ${f.label} Plugin`));
    const folders = await app.js('return [...document.querySelectorAll(".text-input-sub")].map((i) => i.value)');
    assert.deepEqual(folders, kPayloadFormats.map((f) => f.systemFolder));
    await app.screenshot(`product-${kInfo.product}-advanced`);

    if (kInfo.company !== kSample.company) {
      const page = await app.js('return document.documentElement.outerHTML + document.body.innerText');
      for (const name of [kSample.product, kSample.company]) assert.ok(!page.includes(name), `the page shows ${name}`);
      const styles = await app.js(`return [...document.querySelectorAll('*')].map((e) => {
        const s = getComputedStyle(e);
        return [s.color, s.backgroundColor, s.backgroundImage, s.borderColor, s.boxShadow].join(' ');
      }).join(' ')`);
      assert.ok(!styles.includes(kSample.accent), "the page draws the sample's accent");
    }

    await app.click('.segmented-btn', 'Default');
    await app.click('.btn.install', 'Install');
    await until('"Done!"', async () => (await app.text('.success-screen h1')) === 'Done!', 60000);
    assert.equal(await app.text('.success-screen p'), `${kInfo.product} was installed successfully.`);
    assert.ok(existsSync(sandbox.inside(kProductLibrary)), `${kProductLibrary} was made`);
    for (const format of kPayloadFormats) {
      assert.ok(existsSync(sandbox.inside(`${format.systemFolder}/${format.bundle}`)), `${format.bundle} was installed`);
    }
    await app.screenshot(`product-${kInfo.product}-success`);
  });
});
