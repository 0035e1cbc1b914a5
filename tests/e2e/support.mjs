// What the end-to-end tests of the installer share: the environment run.sh provides, the fixed
// paths of an installation, sandboxes (private mount namespaces made by sandbox.sh) and the
// processes and windows started in them, and the payload as the unpacking tool lays it out.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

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

export const kLibrary = '/Users/Shared/Orvellia/Harmoloom';
export const kHome = '/Users/tester';
export const kLinkFile = `${kHome}/Library/Application Support/Orvellia/Harmoloom/LinkOSX`;
export const kRecord = '/Library/Application Support/Orvellia/Harmoloom/install-record.json';
export const kExecutable = 'Contents/MacOS/Harmoloom';
export const kBundles = [
  { format: 'vst3', name: 'Harmoloom.vst3', folder: '/Library/Audio/Plug-Ins/VST3' },
  { format: 'au', name: 'Harmoloom.component', folder: '/Library/Audio/Plug-Ins/Components' },
  { format: 'aax', name: 'Harmoloom.aaxplugin', folder: '/Library/Application Support/Avid/Audio/Plug-Ins' },
].map((b) => ({ ...b, path: `${b.folder}/${b.name}` }));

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

export function installerPid(sandbox) {
  return sandboxProcesses(sandbox).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === installer;
    } catch {
      return false;
    }
  });
}

// Top-level X windows named exactly `name`.
export function windowsNamed(name) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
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

// The payload as the unpacking tool itself lays it out: what an installed bundle must look like.
let reference;
export function referenceBundle(name) {
  if (!reference) {
    reference = mkdtempSync(join(work, 'reference-'));
    execFileSync(dittoTool, ['-xk', payloadZip, reference]);
  }
  return join(reference, name);
}
