// The window shell as the page and the user meet it: the real installer under Xvfb, driven
// through WebKitWebDriver. Started by run.sh, which provides the environment below.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Session } from './webdriver.mjs';

const driver = process.env.E2E_WEBDRIVER;
const work = process.env.E2E_WORK;
const artifacts = process.env.E2E_ARTIFACTS;
const installer = process.env.HARMOLOOM_INSTALLER;
if (!driver || !work || !installer) throw new Error('start these tests through tests/e2e/run.sh');

// Calls the bridge from the page; resolves to {ok, value} or {ok:false, error, type, isError}.
async function invoke(session, name, args = {}) {
  return session.executeAsync(
    `const [name, args, done] = arguments;
     window.__shell.invoke(name, args).then(
       (value) => done({ ok: true, value: value === undefined ? '(undefined)' : value }),
       (error) => done({ ok: false, error: String(error), type: typeof error,
                         isError: error instanceof Error }));`,
    [name, args],
  );
}

async function until(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function x11(tool, args) {
  return execFileSync(tool, args, { encoding: 'utf8' });
}

// Top-level X windows named exactly `name`, with their geometry.
function windowsNamed(name) {
  const tree = x11('xwininfo', ['-root', '-tree']);
  const found = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
    if (m && m[2] === name) found.push({ id: m[1], width: +m[3], height: +m[4] });
  }
  return found;
}

// The installer processes of this run (this run's HOME), by their /proc entries.
function installerProcesses() {
  const home = `HOME=${join(work, 'home')}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return (
        readlinkSync(`/proc/${pid}/exe`) === installer &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(home)
      );
    } catch {
      return false;
    }
  });
}

describe('the installer window', () => {
  let session;

  before(async () => {
    session = await Session.create(driver, {
      'webkitgtk:browserOptions': { binary: installer, args: ['--automation'] },
    });
    await session.setTimeouts({ script: 15000 });
    await until('the page and its bridge', () =>
      session.execute('return document.readyState === "complete" && !!window.__shell'),
    );
  });

  after(async () => {
    if (session) await session.delete().catch(() => {});
  });

  test('loads the built-in page from the app scheme', async () => {
    assert.equal(await session.url(), 'app://localhost/');
    // The page's router rendered its screen, not its error view.
    await until('the page\'s screen', () =>
      session.execute('return !!document.querySelector("main")'),
    );
    const served = await session.executeAsync(
      `const done = arguments[0];
       fetch('/no/such/route').then(async (r) => done({ status: r.status,
         type: r.headers.get('Content-Type'), csp: r.headers.get('Content-Security-Policy'),
         isEntry: (await r.text()).includes('<html') }));`,
    );
    assert.deepEqual(served, { status: 200, type: 'text/html', csp: null, isEntry: true });
    const ua = await session.execute('return navigator.userAgent');
    assert.match(ua, /Mac/);
  });

  test('bridge calls resolve, and unknown or refused ones reject with the text itself', async () => {
    const cases = [
      { name: 'get_default_library_path', args: {}, expected: { ok: true, value: null } },
      { name: 'app.version', args: {}, expected: { ok: true, value: '1.0.1' } },
      {
        name: 'nope',
        args: {},
        expected: { ok: false, error: 'Command nope not found', type: 'string', isError: false },
      },
      {
        name: 'window.maximize',
        args: {},
        expected: {
          ok: false,
          error: 'Command window.maximize not allowed by ACL',
          type: 'string',
          isError: false,
        },
      },
      {
        name: 'opener.open_url',
        args: { url: 'file:///etc/passwd' },
        expected: {
          ok: false,
          error: 'Command opener.open_url not allowed by ACL',
          type: 'string',
          isError: false,
        },
      },
      {
        // A drag starts only from a button the user holds down on the window.
        name: 'window.start_dragging',
        args: {},
        expected: {
          ok: false,
          error: 'No mouse button is held to start dragging from',
          type: 'string',
          isError: false,
        },
      },
      {
        name: 'dialog.open',
        args: { directory: 'yes' },
        expected: {
          ok: false,
          error: 'Invalid argument directory: expected true or false',
          type: 'string',
          isError: false,
        },
      },
    ];
    for (const c of cases) {
      assert.deepEqual(await invoke(session, c.name, c.args), c.expected, c.name);
    }
    const unsendable = await session.executeAsync(
      `const done = arguments[0];
       window.__shell.invoke('nope', { f: () => 1 }).then(() => done('resolved'), (e) => done(e));`,
    );
    assert.match(unsendable, /^Arguments of nope cannot be sent/);
  });

  test('calls are posts to the app scheme, each answered once, at once or later', async () => {
    const seen = await session.executeAsync(
      `const done = arguments[0];
       const call = (body) =>
         fetch('/__shell/call', { method: 'POST', body }).then(async (r) => ({
           status: r.status, type: r.headers.get('Content-Type'), answer: await r.json() }));
       Promise.all([
         call(JSON.stringify({ name: 'app.version', args: {} })),
         call('[1]'),
         // Answered only once the window has its size. The size the page itself asks for at
         // start-up, which it may be asking for at this moment too: two different sizes asked at
         // once would leave one of them refused.
         call(JSON.stringify({ name: 'window.set_size', args: { width: 500, height: 400 } })),
         fetch('/__shell/call').then((r) => r.text()),
       ]).then(([version, malformed, later, got]) =>
         done({ version, malformed, later, getIsThePage: got.includes('<html') }));`,
    );
    const json = (answer) => ({ status: 200, type: 'application/json', answer });
    assert.deepEqual(seen, {
      version: json({ ok: true, value: '1.0.1' }),
      malformed: json({ ok: false, error: 'Malformed call: not a JSON object' }),
      later: json({ ok: true, value: null }),
      // Only a POST is a call; anything else there is the page, as any unknown path is.
      getIsThePage: true,
    });
  });

  test('opens at 500x400 without decorations, and the page can change its height', async () => {
    const rect = await session.windowRect();
    assert.equal(rect.width, 500);
    assert.equal(rect.height, 400);
    const [win] = windowsNamed('Harmoloom Installer');
    assert.ok(win, 'the window is on the X server');
    assert.deepEqual([win.width, win.height], [500, 400]);
    // GTK announces "no decorations" through the Motif hints (flags 2, decorations 0).
    const hints = x11('xprop', ['-id', win.id, '_MOTIF_WM_HINTS']);
    assert.match(hints, /= 0x2, 0x0, 0x0/);
    // Kept above other windows: asked of the window manager through the window's state.
    assert.match(x11('xprop', ['-id', win.id, '_NET_WM_STATE']), /_NET_WM_STATE_ABOVE/);
    // The page sizes its window once it has started (resizable, size, fixed again), so the fixed
    // size is read when that has settled.
    const fixed = /minimum size: 500 by 400[\s\S]*maximum size: 500 by 400/;
    const normal = await until('the window to be fixed at 500x400', () => {
      const hints = x11('xprop', ['-id', win.id, 'WM_NORMAL_HINTS']);
      return fixed.test(hints) && hints;
    }).catch(() => x11('xprop', ['-id', win.id, 'WM_NORMAL_HINTS']));
    assert.match(normal, /minimum size: 500 by 400/);
    assert.match(normal, /maximum size: 500 by 400/);

    // The screenshot waits for the page's fade-in; it is a record, not a check.
    await until('the page to fade in', () =>
      session.execute('return !!document.querySelector(".content.mounted")'), 5000).catch(() => {});
    await sleep(400);
    if (artifacts) execFileSync('import', ['-window', 'root', join(artifacts, 'e2e-window.png')]);

    assert.deepEqual(await invoke(session, 'window.set_resizable', { resizable: true }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke(session, 'window.set_size', { width: 500, height: 475 }), {
      ok: true,
      value: null,
    });
    await invoke(session, 'window.set_resizable', { resizable: false });
    assert.equal(await until('the new height', async () => {
      const h = await session.execute('return window.innerHeight');
      return h === 475 && h;
    }), 475);
    // Back to the start; the same size again answers at once.
    assert.equal((await invoke(session, 'window.set_size', { width: 500, height: 400 })).ok, true);
    assert.equal((await invoke(session, 'window.set_size', { width: 500, height: 400 })).ok, true);
    const bad = await invoke(session, 'window.set_size', { width: 500, height: -3 });
    assert.equal(bad.ok, false);
  });

  test('link clicks: qualifying ones go to the system, the page never navigates away', async () => {
    // Each link is clicked with a synthetic event; a late page listener sees whether the opener
    // took the click.
    const cases = [
      { name: '_blank mailto', href: 'mailto:someone@example.com', target: '_blank', taken: true },
      { name: 'ctrl tel', href: 'tel:+15550100', ctrlKey: true, taken: true },
      { name: 'plain https link stays in the page', href: 'https://example.com/', taken: false },
      { name: 'meta held', href: 'mailto:a@example.com', target: '_blank', metaKey: true, taken: false },
      { name: 'alt held', href: 'mailto:a@example.com', target: '_blank', altKey: true, taken: false },
      { name: 'middle button', href: 'mailto:a@example.com', target: '_blank', button: 1, taken: false },
      { name: 'file scheme', href: 'file:///etc/hostname', target: '_blank', taken: false },
    ];
    const before = await session.url();
    for (const c of cases) {
      const taken = await session.execute(
        `const c = arguments[0];
         const a = document.createElement('a');
         a.href = c.href;
         if (c.target) a.target = c.target;
         a.textContent = c.name;
         document.body.appendChild(a);
         let prevented = null;
         const late = (e) => { prevented = e.defaultPrevented; e.preventDefault(); };
         window.addEventListener('click', late);
         a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true,
           button: c.button ?? 0, ctrlKey: !!c.ctrlKey, metaKey: !!c.metaKey, altKey: !!c.altKey }));
         window.removeEventListener('click', late);
         a.remove();
         return prevented;`,
        [c],
      );
      assert.equal(taken, c.taken, c.name);
    }

    // A real click on a "_blank" mailto link: the handler gets the address, the page stays.
    await session.execute(
      `const a = document.createElement('a');
       a.id = 'mail-link'; a.href = 'mailto:someone@example.com?subject=Hi'; a.target = '_blank';
       a.textContent = 'mail'; a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999';
       document.body.appendChild(a);
       window.__stillHere = true;`,
    );
    await session.click(await session.find('#mail-link'));
    const recorded = join(work, 'opened-urls');
    await until('the link handler', () => existsSync(recorded));
    // The synthetic clicks the opener took went the same way, each launch on its own.
    const expected = ['mailto:someone@example.com', 'tel:+15550100',
                      'mailto:someone@example.com?subject=Hi'];
    const lines = () => readFileSync(recorded, 'utf8').split('\n').filter(Boolean);
    await until('every handed-over link', () => lines().length >= expected.length);
    assert.deepEqual(lines().sort(), expected.sort());
    // An ordinary link out is not followed either: the installer's page stays.
    await session.execute(
      `const a = document.createElement('a'); a.id = 'out'; a.href = 'https://example.com/';
       a.textContent = 'out'; a.style.cssText = 'position:fixed;left:10px;top:40px;z-index:99999';
       document.body.appendChild(a);`,
    );
    await session.click(await session.find('#out'));
    await sleep(500);
    assert.equal(await session.url(), before);
    assert.equal(await session.execute('return window.__stillHere === true'), true);
  });

  test('closing the window ends the process', async () => {
    assert.ok(installerProcesses().length > 0, 'the installer runs');
    await invoke(session, 'window.close').catch(() => {});
    await until('the installer to exit', () => installerProcesses().length === 0, 15000);
    // The driver still counts the session until it is deleted (after()).
  });
});

describe('the page\'s alert', () => {
  let session;

  before(async () => {
    session = await Session.create(driver, {
      'webkitgtk:browserOptions': { binary: installer, args: ['--automation'] },
    });
    await session.setTimeouts({ script: 15000 });
    await until('the page and its bridge', () =>
      session.execute('return document.readyState === "complete" && !!window.__shell'),
    );
  });

  after(async () => {
    if (session) await session.delete().catch(() => {});
  });

  test('shows a native message box, and closing the window with it open ends the process', async () => {
    const before = windowsNamed('Harmoloom Installer').length;
    await session.execute(`setTimeout(() => window.alert('Hello from the page'), 300); return null;`);
    const boxes = await until('the message box', () => {
      const now = windowsNamed('Harmoloom Installer');
      return now.length > before && now;
    });
    // The box is a window of its own, not the page's: it is not 500 wide.
    assert.ok(boxes.some((w) => w.width !== 500), JSON.stringify(boxes));
    assert.equal(await session.alertText(), 'Hello from the page');
    if (artifacts) execFileSync('import', ['-window', 'root', join(artifacts, 'e2e-alert.png')]);
    // The box is ours, so the driver cannot answer it; closing the window takes it along.
    await session.delete();
    session = null;
    await until('the installer to exit', () => installerProcesses().length === 0, 15000);
  });
});
