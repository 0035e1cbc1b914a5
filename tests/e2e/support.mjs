// What the end-to-end tests of the installer share: the environment run.sh provides, the fixed
// paths of an installation, sandboxes (private mount namespaces made by sandbox.sh) and the
// processes and windows started in them, and the payload as the unpacking tool lays it out.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  chownSync,
  copyFileSync,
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
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { Session } from './webdriver.mjs';

export const driver = process.env.E2E_WEBDRIVER;
export const work = process.env.E2E_WORK;
export const installer = process.env.HARMOLOOM_INSTALLER;
if (!work || !installer) throw new Error('start these tests through tests/e2e/run.sh');
export const here = dirname(fileURLToPath(import.meta.url));
export const sandboxScript = join(here, 'sandbox.sh');
export const messageBox = join(here, 'message_box.py');
export const buildDir = dirname(installer);
export const dittoTool = join(buildDir, 'emulation', 'bin', 'ditto');
export const payloadZip = join(buildDir, 'payload', 'payload.zip');
export const shots = process.env.E2E_ARTIFACTS ? join(process.env.E2E_ARTIFACTS, 'e2e') : null;
if (shots) mkdirSync(shots, { recursive: true });

// The product this build is for: the product information its cache names, the brand colours,
// and the formats its payload holds (written by the payload's build step).
const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
const cached = (name) => new RegExp(`^${name}:FILEPATH=(.*)$`, 'm').exec(cache)?.[1];
export const kInfo = JSON.parse(readFileSync(cached('HARMOLOOM_INFO_JSON'), 'utf8'));
export const kBrand = { ...JSON.parse(readFileSync(cached('HARMOLOOM_BRAND_JSON'), 'utf8')), ...(kInfo.brand ?? {}) };
export const kPayloadFormats = JSON.parse(readFileSync(join(buildDir, 'payload', 'payload-formats.json'), 'utf8'));
export const kProductLibrary = kInfo.libraryFolder ?? `/Users/Shared/${kInfo.company}/${kInfo.product}`;

export const kLibrary = '/Users/Shared/Orvellia/Harmoloom';
export const kHome = '/Users/tester';
export const kLinkFile = `${kHome}/Library/Application Support/Orvellia/Harmoloom/LinkOSX`;
export const kRecord = '/Library/Application Support/Orvellia/Harmoloom/install-record.json';
export const kExecutable = 'Contents/MacOS/Harmoloom';
// The payload's bundles in their folders for all users, in the format table's order: the sample's
// VST3, Audio Unit and AAX, and whatever another payload holds (the vendor suite's CLAP too).
export const kBundles = kPayloadFormats
  .map((f) => ({ format: f.key, name: f.bundle, folder: f.systemFolder }))
  .map((b) => ({ ...b, path: `${b.folder}/${b.name}` }));

// Nothing of the installations may escape the sandboxes: the machine's own system folders exist
// after a test file exactly when they did before it.
const hostPaths = ['/Library', '/Users'];
const hostBefore = hostPaths.map((p) => existsSync(p));
after(() => {
  assert.deepEqual(hostPaths.map((p) => existsSync(p)), hostBefore, 'system folders on the host changed');
});

export async function until(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    // Gently: every look is a round trip through a page that may be drawing slowly.
    await sleep(150);
  }
}

// A sandbox's folders on the host side; `inside('/Library/x')` is where /Library/x lands.
export function makeSandbox(name) {
  mkdirSync(join(work, 'sandboxes'), { recursive: true });
  const root = mkdtempSync(join(work, 'sandboxes', `${name}-`));
  for (const dir of ['Library', 'Users/tester', 'private/tmp']) mkdirSync(join(root, dir), { recursive: true });
  return { root, inside: (path) => join(root, path) };
}

// A way to start the installer inside `sandbox` as a user without administrator rights (nobody),
// from a copy in the sandbox's own /private, which nobody can reach wherever the checkout lies.
// Returns the script that starts it, for `binary`; `sandbox.installer` names the copy. Its runtime
// folder (sandbox.sh's) is nobody's own, as a desktop user's is: the accessibility bridge of its
// window listens there.
export function installerAsNobody(sandbox, name = 'harmoloom-installer') {
  mkdirSync(join(sandbox.root, 'run'), { recursive: true, mode: 0o700 });
  chownSync(join(sandbox.root, 'run'), 65534, 65534);
  mkdirSync(sandbox.inside('/private/bin'), { recursive: true, mode: 0o755 });
  copyFileSync(installer, sandbox.inside(`/private/bin/${name}`));
  sandbox.installer = `/private/bin/${name}`;
  const asNobody = join(sandbox.root, 'as-nobody');
  writeFileSync(
    asNobody,
    `#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- /private/bin/${name} "$@"\n`,
    { mode: 0o755 },
  );
  return asNobody;
}

// The processes started in this sandbox (the installer and its web processes), found by the
// mark sandbox.sh puts into their environment.
export function sandboxProcesses(sandbox) {
  const mark = `HARMOLOOM_E2E_SANDBOX=${sandbox.root}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark);
    } catch {
      return false;
    }
  });
}

// `sandbox.installer`: the executable's path where a test starts another copy of it.
export function installerPid(sandbox) {
  return sandboxProcesses(sandbox).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === (sandbox.installer ?? installer);
    } catch {
      return false;
    }
  });
}

// Top-level X windows named exactly `name`.
export function windowsNamed(name) {
  // xwininfo walks the tree one request at a time: a window that goes meanwhile (a box being
  // answered) fails the walk with BadWindow, and the next walk no longer meets it.
  let tree;
  for (let attempt = 1; ; attempt++) {
    try {
      tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      break;
    } catch (e) {
      if (attempt >= 5 || !/Bad (Window|Drawable)/.test(String(e.stderr))) throw e;
    }
  }
  return tree
    .split('\n')
    .map((line) => line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/))
    .filter((m) => m && m[2] === name)
    .map((m) => ({ id: m[1], width: +m[3], height: +m[4] }));
}

// The whole screen, into the artefacts.
export function screenshot(name) {
  if (!shots) return;
  const file = join(shots, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  console.log(`screenshot: ${file}`);
}

export function sha256(path) {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

// Every entry below `dir` with its type, mode, and content digest or link target.
export function tree(dir) {
  const out = {};
  const visit = (path, rel) => {
    const st = lstatSync(path);
    const mode = (st.mode & 0o7777).toString(8);
    if (st.isSymbolicLink()) out[rel] = `link ${mode} ${readlinkSync(path)}`;
    else if (st.isDirectory()) {
      out[rel] = `dir ${mode}`;
      for (const n of readdirSync(path).sort()) visit(join(path, n), `${rel}/${n}`);
    } else out[rel] = `file ${mode} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`;
  };
  visit(dir, '.');
  return out;
}

// Everything below the sandbox's folders (its three by default), for "nothing was changed".
export function snapshot(sandbox, folders = ['Library', 'Users', 'private']) {
  return Object.fromEntries(folders.map((d) => [d, tree(sandbox.inside(d))]));
}

// An installed bundle's Info.plist made to say another version, as an older or newer build would.
export function setInstalledVersion(sandbox, bundle, version) {
  const file = sandbox.inside(`${bundle.path}/Contents/Info.plist`);
  const text = readFileSync(file, 'utf8');
  const changed = text.replace(
    /(<key>CFBundleShortVersionString<\/key>\s*<string>)[^<]*(<\/string>)/,
    `$1${version}$2`,
  );
  assert.notEqual(changed, text, 'the Info.plist names no version');
  writeFileSync(file, changed);
}

// A small program started under a host's executable name, as a host the installer looks for.
export async function withHostRunning(executableName, body) {
  const folder = join(work, `host-${process.pid}-${Date.now()}`);
  mkdirSync(folder, { recursive: true });
  const program = join(folder, executableName);
  copyFileSync('/bin/sleep', program);
  chmodSync(program, 0o755);
  const child = spawn(program, ['120'], { stdio: 'ignore' });
  try {
    await sleep(100);
    return await body(child.pid);
  } finally {
    child.kill('SIGKILL');
  }
}

// The payload as the unpacking tool itself lays it out: what an installed bundle must look like.
let reference;
export function referenceBundle(name) {
  if (!reference) {
    reference = mkdtempSync(join(work, 'reference-'));
    execFileSync(dittoTool, ['-xk', payloadZip, reference]);
  }
  return join(reference, name);
}

// A native message box of the installer in `sandbox` titled `title`, its texts as a screen reader
// reads them over the accessibility bus.
export async function nativeBox(sandbox, title) {
  const pid = installerPid(sandbox);
  assert.ok(pid, 'the installer runs');
  await until(`the "${title}" box`, () => windowsNamed(title).length === 1);
  const boxes = await until('the box to be readable', () => {
    const read = JSON.parse(execFileSync(messageBox, ['read', pid], { encoding: 'utf8' }));
    return read.length > 0 && read;
  });
  assert.equal(boxes.length, 1);
  return { title, pid, ...boxes[0] };
}

// Types a key into the box (its default button answers Return) and waits for it to go.
export async function keyIntoBox(box, keysym) {
  const [win] = windowsNamed(box.title);
  const info = execFileSync('xwininfo', ['-id', win.id], { encoding: 'utf8' });
  const at = (name) => Number(info.match(new RegExp(`Absolute upper-left ${name}:\\s+(-?\\d+)`))[1]);
  const middle = [at('X') + Math.floor(win.width / 2), at('Y') + Math.floor(win.height / 2)];
  execFileSync(messageBox, ['key', box.pid, keysym, ...middle.map(String)]);
  await until(`the "${box.title}" box to go`, () => windowsNamed(box.title).length === 0);
}

export async function answerBox(box, button) {
  execFileSync(messageBox, ['press', box.pid, button]);
  await until(`the "${box.title}" box to go`, () => windowsNamed(box.title).length === 0);
}

// The installer's window in a sandbox, driven through WebKitWebDriver as a user would.
export class InstallerWindow {
  // `prompt`: a program that stands for the password prompt (sandbox.sh --prompt); `binary`: what
  // starts the installer (a wrapper that drops root's rights, say).
  static async start(sandbox, { prompt, binary = installer } = {}) {
    const session = await Session.create(driver, {
      'webkitgtk:browserOptions': {
        binary: sandboxScript,
        args: ['--root', sandbox.root, '--installer', binary, ...(prompt ? ['--prompt', prompt] : []), '--', '--automation'],
      },
    });
    const app = new this(session, sandbox);
    await session.setTimeouts({ script: 20000 });
    // Started up: the page asked for the folder and the check, and faded its menu in.
    await until('the menu to fade in', () =>
      session.execute('return !!document.querySelector(".content.mounted .menu-screen")'),
    );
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

  // Every fade, slide and count that ends has ended: what a user looks at before acting. Under a
  // busy X server the page may draw only a few frames a second, so no fixed pause would do.
  quiet() {
    return until('the page to come to rest', () =>
      this.js(`return document.getAnimations().every((a) =>
        a.effect?.getTiming().iterations === Infinity || a.playState !== 'running');`),
    30000);
  }

  // The X window shows a frame only once the page has drawn it: wait for two frames after the
  // page came to rest, so the picture is of the screen the test just checked.
  async screenshot(name) {
    await this.quiet();
    await this.session.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
    );
    await sleep(250);
    screenshot(name);
  }

  // The element under `css` whose text is `text`, as a user would pick it.
  async byText(css, text) {
    const element = await this.js(
      `const [css, text] = arguments;
       return [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text) ?? null;`,
      [css, text],
    );
    assert.ok(element, `no ${css} reading "${text}"`);
    return Object.values(element)[0];
  }

  async click(css, text) {
    await this.quiet();
    const element = text === undefined ? await this.session.find(css) : await this.byText(css, text);
    await this.session.click(element);
  }

  text(css) {
    return this.js(
      'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;',
      [css],
    );
  }

  // Presses the main button while the page notes every screen and percentage it shows; with
  // `key`, by typing it (the main button has the focus).
  async pressInstall(label, { key } = {}) {
    await this.watch();
    if (key) {
      assert.equal(await this.text('.btn.install'), label);
      await this.session.keys(key);
    } else {
      await this.click('.btn.install', label);
    }
  }

  // From now on the page notes every screen, percentage and sentence it shows (see `seen`).
  async watch() {
    await this.js(`
      window.__seen = { screens: [], values: [], sentences: [] };
      const note = (list, value) => { if (value != null && list.at(-1) !== value) list.push(value); };
      // A screen counts when it arrives; the one leaving may stay a while as it fades.
      let present = new Set();
      const look = () => {
        const now = new Set([...document.querySelectorAll('.content > *')].map((e) => e.classList[0]));
        for (const screen of now) if (!present.has(screen)) window.__seen.screens.push(screen);
        present = now;
        const value = document.querySelector('.install-status > .progress-orb > .progress-value');
        if (value) note(window.__seen.values, value.textContent.replace(/\\s+/g, ''));
        const sentence = document.querySelector('.install-status .status-text');
        if (sentence) note(window.__seen.sentences, sentence.textContent.trim());
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      look();`);
  }

  seen() {
    return this.js('return window.__seen');
  }

  box(title) {
    return nativeBox(this.sandbox, title);
  }

  answer(box, button) {
    return answerBox(box, button);
  }

  // The window goes away under the driver's click, which may then report an error of its own;
  // what counts is that the process ends. The driver's session goes with it, so that the next
  // start can have one.
  async closeWith(css, text) {
    assert.ok(sandboxProcesses(this.sandbox).length > 0, 'the installer runs');
    await this.click(css, text).catch(() => {});
    await until('the installer to exit', () => sandboxProcesses(this.sandbox).length === 0, 15000);
    await this.session.delete().catch(() => {});
  }

  async end() {
    await this.session.delete().catch(() => {});
    await until('the sandbox to empty', () => sandboxProcesses(this.sandbox).length === 0, 15000);
  }
}
