import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { artifact, kWindowsAgent, launchChromium, openPage, serveBuild, type Call, type Scenario, type Session } from './harness';
import { folderOf, kAnswer, kHome, kLibrary, kProduct } from '../product';

const kVst3 = folderOf('vst3');
const kAu = folderOf('au');
const kAax = folderOf('aax');
// The Default view's request: the library folder and every format the payload holds.
const kFourKeys: Record<string, string> = {
  libraryPath: kLibrary,
  ...Object.fromEntries(kAnswer.formats.map((f) => [f.requestKey, f.folders.system])),
};

let browser: Browser;
let server: Awaited<ReturnType<typeof serveBuild>>;
const sessions: Session[] = [];

beforeAll(async () => {
  server = await serveBuild();
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(options: Parameters<typeof openPage>[2] = {}): Promise<Session> {
  const s = await openPage(browser, server.origin, options);
  sessions.push(s);
  return s;
}

async function mounted(page: Page) {
  await page.waitForSelector('.content.mounted');
}

// Waits until the stand-in has seen at least `count` calls of `name`.
async function callCount(s: Session, name: string, count: number): Promise<Call[]> {
  await s.page.waitForFunction(
    ([n, c]) =>
      (window as unknown as { __calls: { name: string }[] }).__calls.filter((x) => x.name === n).length >= (c as number),
    [name, count] as const,
  );
  return s.calls(name);
}

// The heights the window was given, in order.
async function heights(s: Session): Promise<number[]> {
  return (await s.calls('window.set_size')).map((c) => {
    expect(c.args.width).toBe(500);
    return c.args.height as number;
  });
}

// Clicks through the page and returns the calls made before any timer could fire, and whether the
// menu screen (if still there, fading out) takes input.
async function clickAndCollectAtOnce(page: Page, selector: string): Promise<Call[] & { menuInert?: boolean }> {
  const [calls, menuInert] = await page.evaluate(async (sel) => {
    const w = window as unknown as { __calls: Call[] };
    const before = w.__calls.length;
    (document.querySelector(sel) as HTMLElement).click();
    await new Promise((r) => setTimeout(r, 0));
    return [w.__calls.slice(before), (document.querySelector('.menu-screen') as HTMLElement | null)?.inert] as const;
  }, selector);
  return Object.assign(calls, { menuInert });
}

const optionsOf = (c: Call) => c.args.options as Record<string, unknown>;

describe('start-up', () => {
  it('asks for the library folder, then the version, then checks, and only then fades in', async () => {
    const s = await open({ scenario: { check_existing_plugins: [{ pending: true }, { value: false }] } });
    await callCount(s, 'check_existing_plugins', 1);
    expect((await s.calls()).map((c) => c.name)).toEqual([
      'get_installer_info',
      'get_default_library_path',
      'app.version',
      'check_existing_plugins',
    ]);
    expect(await s.page.locator('.content.mounted').count()).toBe(0);

    await s.settle('check_existing_plugins', 0, { value: false });
    await mounted(s.page);
    const checks = await callCount(s, 'check_existing_plugins', 2);
    expect(checks.map(optionsOf)).toEqual([kFourKeys, kFourKeys]);
    await callCount(s, 'window.set_resizable', 2);
    const after = (await s.calls()).slice(3).map((c) => `${c.name} ${JSON.stringify(c.args)}`);
    expect(after.filter((c) => c.startsWith('window.'))).toEqual([
      'window.set_resizable {"resizable":true}',
      'window.set_size {"width":500,"height":400}',
      'window.set_resizable {"resizable":false}',
    ]);
    expect(await s.page.inputValue('.text-input')).toBe(kLibrary);
    expect(await s.page.textContent('.version')).toBe('V1.0.1');
    expect(await s.page.textContent('.btn.install')).toBe('Install');
    expect(await s.page.locator('.path-warning').count()).toBe(0);
    // Every name from the start-up answer; the maker's logo drawn from the built page's own file.
    expect(await s.page.textContent('.subtitle')).toBe(kProduct);
    expect(await s.page.title()).toBe(`${kProduct} Installer`);
    const logo = s.page.locator('.logo-image');
    expect(await logo.getAttribute('alt')).toBe(kAnswer.company);
    await expect.poll(() => logo.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
  });

  const fallbacks: { name: string; scenario: Scenario; library: string; version: string; button: string }[] = [
    {
      name: 'every start-up call fails',
      scenario: {
        get_default_library_path: { reject: 'installerContent/info.json is invalid: x' },
        'app.version': { reject: 'Command app.version not allowed by ACL' },
        check_existing_plugins: { reject: 'broken payload' },
      },
      library: kLibrary,
      version: 'V1.0.0',
      button: 'Install',
    },
    {
      name: 'an empty saved folder and an existing installation',
      scenario: { get_default_library_path: { value: '' }, check_existing_plugins: { value: true } },
      library: kLibrary,
      version: 'V1.0.1',
      button: 'Update',
    },
    {
      name: 'a saved folder',
      scenario: { get_default_library_path: { value: `/Volumes/Samples/${kProduct}` } },
      library: `/Volumes/Samples/${kProduct}`,
      version: 'V1.0.1',
      button: 'Install',
    },
  ];
  it.each(fallbacks)('$name', async ({ scenario, library, version, button }) => {
    const s = await open({ scenario });
    await mounted(s.page);
    expect(await s.page.inputValue('.text-input')).toBe(library);
    expect(await s.page.textContent('.version')).toBe(version);
    await expect.poll(() => s.page.textContent('.btn.install')).toBe(button);
    const checks = await callCount(s, 'check_existing_plugins', 2);
    expect(optionsOf(checks[0]).libraryPath).toBe(library);
  });

  it('cuts a long library folder with an ellipsis instead of widening the card', async () => {
    const long = '/Volumes/Sample Drive/' + 'Very Long Folder Name/'.repeat(12) + `${kProduct}`;
    const s = await open({ scenario: { get_default_library_path: { value: long } } });
    await mounted(s.page);
    const field = s.page.locator('.text-input');
    expect(await field.inputValue()).toBe(long);
    expect(await field.evaluate((e) => [getComputedStyle(e).textOverflow, e.scrollWidth > e.clientWidth])).toEqual(['ellipsis', true]);
    expect((await s.page.locator('.settings-card').boundingBox())!.width).toBeLessThanOrEqual(420);
    expect((await s.page.locator('.folder-btn').boundingBox())!.x + 28).toBeLessThanOrEqual(500);
  });

  it('shows the bare error view for any other address', async () => {
    const s = await open({ path: '/somewhere/else' });
    await s.page.waitForSelector('h1');
    expect(await s.page.textContent('h1')).toBe('404');
    expect(await s.page.locator('.window-container').count()).toBe(0);
  });
});

describe('existing-plug-in check', () => {
  it('runs again on view and toggle changes, not on a new library folder', async () => {
    const s = await open({ scenario: { 'dialog.open': { value: `/Volumes/Samples/${kProduct}` } } });
    await mounted(s.page);
    await callCount(s, 'check_existing_plugins', 2);

    await s.page.click('.segmented-btn:has-text("Advanced")');
    let checks = await callCount(s, 'check_existing_plugins', 3);
    expect(optionsOf(checks[2])).toEqual(kFourKeys);

    const aax = s.page.locator('.toggle-row-left', { hasText: 'Install AAX Plugin' });
    await aax.click();
    checks = await callCount(s, 'check_existing_plugins', 4);
    expect(optionsOf(checks[3])).toEqual({ libraryPath: kLibrary, vst3Path: kVst3, auPath: kAu });
    expect(await s.page.locator(`.text-input-sub[value="${kAax}"]`).count()).toBe(0);
    await aax.click();
    checks = await callCount(s, 'check_existing_plugins', 5);
    expect(optionsOf(checks[4])).toEqual(kFourKeys);
    expect(await s.page.locator('.text-input-sub').nth(2).inputValue()).toBe(kAax);

    await s.page.click('.folder-btn');
    await expect.poll(() => s.page.inputValue('.text-input')).toBe(`/Volumes/Samples/${kProduct}`);
    expect((await s.calls('dialog.open'))[0].args).toEqual({ directory: true, multiple: false, defaultPath: kLibrary });
    await s.page.waitForTimeout(150);
    expect(await s.calls('check_existing_plugins')).toHaveLength(5);

    // Only the Audio Unit left: the request carries the new folder and auPath alone.
    await s.page.locator('.toggle-row-left', { hasText: 'Install VST3 Plugin' }).click();
    await aax.click();
    checks = await callCount(s, 'check_existing_plugins', 7);
    expect(optionsOf(checks[6])).toEqual({ libraryPath: `/Volumes/Samples/${kProduct}`, auPath: kAu });
  });

  it('keeps the answer that arrives last', async () => {
    const s = await open({
      scenario: { check_existing_plugins: [{ value: false }, { value: false }, { pending: true }, { pending: true }] },
    });
    await mounted(s.page);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.locator('.toggle-row-left', { hasText: 'Install AAX Plugin' }).click();
    await callCount(s, 'check_existing_plugins', 4);
    await s.settle('check_existing_plugins', 1, { value: false });
    await s.settle('check_existing_plugins', 0, { value: true });
    await expect.poll(() => s.page.textContent('.btn.install')).toBe('Update');
  });

  it('keeps the folder when the picker is cancelled or fails', async () => {
    const s = await open({ scenario: { 'dialog.open': [{ value: null }, { reject: 'no portal' }] } });
    await mounted(s.page);
    await s.page.click('.folder-btn');
    await s.page.click('.folder-btn');
    await expect.poll(() => s.console.some((m) => m.startsWith('Error opening directory dialog: no portal'))).toBe(true);
    expect(await s.page.inputValue('.text-input')).toBe(kLibrary);
  });
});

describe('window size', () => {
  it('grows for the warning and at once for Advanced', async () => {
    const s = await open({ scenario: { get_default_library_path: { value: `/Library/${kProduct} Sounds` } } });
    await mounted(s.page);
    await expect.poll(() => heights(s)).toEqual([475]);
    expect(await s.page.getAttribute('.path-warning', 'role')).toBe('alert');
    expect(await s.page.locator('.advanced-panel').evaluate((e) => e.style.height)).toBe('153px');
    expect(await s.page.locator('.settings-group:visible').count()).toBe(1);
    await s.page.screenshot({ path: artifact('menu-warning.png') });

    const atOnce = await clickAndCollectAtOnce(s.page, '.segmented-btn:nth-of-type(2)');
    expect(atOnce.filter((c) => c.name === 'window.set_size').map((c) => c.args.height)).toEqual([675]);
    await expect.poll(() => heights(s)).toEqual([475, 675, 675]);
    expect(await s.page.locator('.advanced-panel').evaluate((e) => e.style.height)).toBe('370px');
  });

  it('is 600 high for Advanced without the warning, and back to 400 for Default', async () => {
    const s = await open();
    await mounted(s.page);
    await expect.poll(() => heights(s)).toEqual([400]);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await expect.poll(() => heights(s)).toEqual([400, 600, 600]);
    await s.page.waitForTimeout(400);
    // Nothing is cut off: every switch row fits the card and the buttons stay inside the window.
    expect(
      await s.page.evaluate(() => {
        const card = document.querySelector('.settings-card')!;
        return card.scrollHeight <= card.clientHeight + 1 && document.querySelector('.actions')!.getBoundingClientRect().bottom <= innerHeight;
      }),
    ).toBe(true);
    await s.page.screenshot({ path: artifact('menu-advanced.png') });
    await s.page.click('.segmented-btn:has-text("Default")');
    await expect.poll(() => heights(s)).toEqual([400, 600, 600, 400]);
  });

  // The menu's controls that lie outside the window or are cut by a box that hides what overflows
  // it (the options' panel hides its sliding rows so).
  const cutControls = (page: Page) =>
    page.evaluate(() => {
      const controls = [...document.querySelectorAll('.menu-screen button, .menu-screen input, .toggle-row-left')];
      const cut = (e: Element) => {
        const r = e.getBoundingClientRect();
        for (let p = e.parentElement; p; p = p.parentElement) {
          if (getComputedStyle(p).overflow === 'visible') continue;
          const q = p.getBoundingClientRect();
          if (r.top < q.top - 0.5 || r.bottom > q.bottom + 0.5) return true;
        }
        return r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth;
      };
      return controls.filter((e) => e.getClientRects().length && cut(e)).map((e) => e.outerHTML.slice(0, 80));
    });

  it('fits four formats: one line each, at most 700 high with the warning and every note, nothing cut', async () => {
    const clap = { key: 'clap', label: 'CLAP', longLabel: 'CLAP', requestKey: 'clapPath' };
    const folders = { system: '/Library/Audio/Plug-Ins/CLAP', user: `${kHome}/Library/Audio/Plug-Ins/CLAP` };
    const formats = kAnswer.formats.some((f) => f.key === 'clap') ? kAnswer.formats : [...kAnswer.formats, { ...clap, folders }];
    const s = await open({
      scenario: {
        get_installer_info: { value: { ...kAnswer, formats } },
        get_default_library_path: { value: `/Library/${kProduct} Sounds` },
        check_existing_plugins: { value: true },
        inspect_installation: reading({
          vst3: ['newer', '1.2.0'],
          hosts: ['REAPER'],
          strays: [`${kHome}/Library/Audio/Plug-Ins/VST3/${kProduct}.vst3`, `${kHome}/Library/Audio/Plug-Ins/Components/${kProduct}.component`],
        }),
      },
    });
    await mounted(s.page);
    await s.page.waitForSelector('.stray');
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.waitForSelector('.fold');
    await s.page.waitForTimeout(500);
    // Advanced with the warning at 650 (four rows of two lines made it 750), the notes folded.
    expect((await heights(s)).at(-1)).toBe(670);
    expect(await s.page.locator('.settings-group.one-line').count()).toBe(formats.length);
    const rows = await s.page.locator('.settings-group.one-line').evaluateAll((groups) =>
      groups.map((g) => {
        const [toggle, folder] = [...g.children].map((c) => c.getBoundingClientRect());
        return { beside: Math.abs(toggle.top + toggle.height / 2 - (folder.top + folder.height / 2)) < 2, left: Math.round(folder.left) };
      }),
    );
    expect(rows.every((r) => r.beside)).toBe(true);
    expect(new Set(rows.map((r) => r.left)).size).toBe(1);
    expect(await s.page.evaluate(() => document.querySelector('.settings-card')!.scrollHeight <= document.querySelector('.settings-card')!.clientHeight + 1)).toBe(true);
    expect(await cutControls(s.page)).toEqual([]);
    await s.page.screenshot({ path: artifact('menu-advanced-four-formats.png') });

    // Only for me: the format for all users alone says why beside its switch, in the same height.
    await s.page.click('.scope-choice button:has-text("Only for me")');
    await s.page.waitForTimeout(500);
    expect((await heights(s)).at(-1)).toBe(670);
    expect(await s.page.locator('.all-users-only').count()).toBe(formats.filter((f) => !f.folders.user).length);
    expect(await cutControls(s.page)).toEqual([]);
    await s.page.screenshot({ path: artifact('menu-advanced-four-formats-user.png') });
  });

  it('leaves the window alone when resizing fails', async () => {
    const s = await open({ scenario: { 'window.set_resizable': { reject: 'nope' }, 'window.set_size': { reject: 'nope' } } });
    await mounted(s.page);
    await callCount(s, 'window.set_resizable', 2);
    expect((await s.calls('window.set_resizable')).map((c) => c.args.resizable)).toEqual([true, false]);
    expect(await s.page.locator('.menu-screen').isVisible()).toBe(true);
  });
});

describe('installing', () => {
  it('sends four keys, holds 0 % while waiting, counts to 100, then shows success', async () => {
    const s = await open({ scenario: { install_plugins: { pending: true } } });
    await mounted(s.page);
    await s.page.screenshot({ path: artifact('menu.png') });
    await s.page.evaluate(() => {
      const w = window as unknown as { __seen: [string | null, boolean][] };
      w.__seen = [];
      new MutationObserver(() => {
        const n = document.querySelector('.install-status .progress-value:not(.liquid-value) .progress-number');
        w.__seen.push([n?.textContent ?? null, !!document.querySelector('.success-screen')]);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });

    const atOnce = await clickAndCollectAtOnce(s.page, '.btn.install');
    expect(atOnce.map((c) => c.name)).toEqual([]);
    expect(atOnce.menuInert).toBe(true);
    // The request goes only once the installing screen alone is on screen, fully faded in: the
    // work holds the window's main thread, and the window shows what was drawn before it.
    await s.page.evaluate(() => {
      const w = window as unknown as { __shell: { invoke(n: string, a: unknown): Promise<unknown> }; __atRequest: unknown };
      const invoke = w.__shell.invoke;
      w.__shell.invoke = (name, args) => {
        if (name === 'install_plugins') {
          const screen = document.querySelector('.install-status');
          w.__atRequest = {
            screens: [...document.querySelectorAll('.content > *')].map((e) => e.classList[0]),
            opacity: screen && getComputedStyle(screen).opacity,
          };
        }
        return invoke(name, args);
      };
    });
    const [request] = await callCount(s, 'install_plugins', 1);
    expect(optionsOf(request)).toEqual(kFourKeys);
    expect(await s.page.evaluate(() => (window as unknown as { __atRequest: unknown }).__atRequest)).toEqual({
      screens: ['install-status'],
      opacity: '1',
    });
    await s.page.waitForSelector('.menu-screen', { state: 'detached' });
    expect(await s.page.textContent('.install-status .progress-number')).toBe('0');
    expect(await s.page.textContent('.status-text')).toBe('Initializing setup...');
    expect(await s.page.getAttribute('.install-status', 'aria-live')).toBe('polite');
    expect(await s.page.locator('.progress-orb').evaluate((e) => e.style.getPropertyValue('--liquid-surface'))).toBe('134px');
    await s.page.screenshot({ path: artifact('installing.png') });

    await s.settle('install_plugins', 0, { value: null });
    await s.page.waitForFunction(
      () =>
        Number(document.querySelector('.install-status .progress-number')?.textContent) >= 55 ||
        document.querySelector('.success-screen'),
    );
    await s.page.screenshot({ path: artifact('installing-counting.png') });
    await s.page.waitForSelector('.success-screen');
    const seen = await s.page.evaluate(() => (window as unknown as { __seen: [string | null, boolean][] }).__seen);
    const numbers = seen.filter(([n, done]) => n !== null && !done).map(([n]) => Number(n));
    expect(numbers.at(-1)).toBe(100);
    expect(numbers).toEqual([...numbers].sort((a, b) => a - b));
    expect(seen.findIndex(([, done]) => done)).toBeGreaterThan(seen.findIndex(([n]) => n === '100'));

    expect(await s.page.textContent('.success-screen h1')).toBe('Done!');
    expect(await s.page.textContent('.success-screen p')).toBe(`${kProduct} was installed successfully.`);
    await s.page.waitForTimeout(800);
    await s.page.screenshot({ path: artifact('success.png') });
    expect(await s.calls('window.set_size')).toHaveLength(1);
    expect(await s.calls('check_existing_plugins')).toHaveLength(2);

    await s.page.click('.success-screen .btn.cancel');
    await callCount(s, 'window.close', 1);
  });

  it('returns to the same choices and shows the native text when the install fails', async () => {
    const text = 'Could not create library directory: Permission denied (os error 13)';
    const s = await open({
      scenario: {
        get_default_library_path: { value: `/Library/Sounds/${kProduct}` },
        install_plugins: [{ reject: text }, { value: null }],
      },
    });
    await mounted(s.page);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.locator('.toggle-row-left', { hasText: 'Install VST3 Plugin' }).click();
    await callCount(s, 'check_existing_plugins', 4);
    await s.page.click('.btn.install');

    const boxes = await callCount(s, 'dialog.message', 1);
    expect(boxes[0].args).toEqual({ message: text, title: 'Installation failed', kind: 'error' });
    expect(optionsOf((await s.calls('install_plugins'))[0])).toEqual({
      libraryPath: `/Library/Sounds/${kProduct}`,
      auPath: kAu,
      aaxPath: kAax,
    });
    expect(s.console.some((m) => m.startsWith(`Installation error: ${text}`))).toBe(true);

    await s.page.waitForSelector('.menu-screen');
    await expect.poll(() => s.page.locator('.install-status').count()).toBe(0);
    expect(await s.page.textContent('.segmented-btn.active')).toBe('Advanced');
    expect(await s.page.locator('.switch input').evaluateAll((xs) => xs.map((x) => (x as HTMLInputElement).checked))).toEqual([
      false,
      true,
      true,
    ]);
    expect(await s.page.inputValue('.text-input')).toBe(`/Library/Sounds/${kProduct}`);
    expect(await s.page.locator('.path-warning').count()).toBe(1);
    expect(await s.calls('check_existing_plugins')).toHaveLength(4);

    await s.page.click('.btn.install');
    await s.page.waitForSelector('.success-screen');
  });

  it('disables the main button in Advanced with every format off, and Default sends all again', async () => {
    const s = await open();
    await mounted(s.page);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    for (const row of ['VST3', 'AU', 'AAX']) await s.page.locator('.toggle-row-left', { hasText: `Install ${row} Plugin` }).click();
    const button = s.page.locator('.btn.install');
    expect(await button.isDisabled()).toBe(true);
    expect(await button.getAttribute('class')).toContain('disabled');
    await button.click({ force: true });
    expect(await s.calls('install_plugins')).toHaveLength(0);
    await button.hover({ force: true });
    await s.page.waitForTimeout(300);
    expect(await button.evaluate((e) => [getComputedStyle(e).transform, getComputedStyle(e).boxShadow])).toEqual(['none', 'none']);

    await s.page.click('.segmented-btn:has-text("Default")');
    expect(await button.isDisabled()).toBe(false);
    const checks = await callCount(s, 'check_existing_plugins', 7);
    expect(optionsOf(checks[6])).toEqual(kFourKeys);
  });
});

describe('window controls', () => {
  it('drags from the grip, closes from Cancel and logs a failed close', async () => {
    const s = await open({ scenario: { 'window.close': { reject: 'window gone' } } });
    await mounted(s.page);
    const grip = (await s.page.locator('.drag-handle').boundingBox())!;
    await s.page.mouse.move(grip.x + 16, grip.y + 16);
    await s.page.mouse.down({ button: 'right' });
    await s.page.mouse.up({ button: 'right' });
    await s.page.mouse.down();
    await s.page.mouse.up();
    await callCount(s, 'window.start_dragging', 1);
    expect(await s.calls('window.start_dragging')).toEqual([{ name: 'window.start_dragging', args: {} }]);
    expect(await s.page.getAttribute('main.window-container', 'data-shell-drag-region')).toBe('');

    await s.page.click('.btn.cancel');
    expect((await callCount(s, 'window.close', 1))[0].args).toEqual({});
    await expect.poll(() => s.console.some((m) => m.startsWith('Error closing window: window gone'))).toBe(true);
    expect(await s.page.locator('.menu-screen').isVisible()).toBe(true);
  });

  it('reaches every control with the keyboard in reading order', async () => {
    const s = await open();
    await mounted(s.page);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.locator('.segmented-btn:has-text("Default")').focus();
    const order: string[] = [];
    for (let i = 0; i < 10; i++) {
      if (i > 0) await s.page.keyboard.press('Tab');
      order.push(
        await s.page.evaluate(() => {
          const e = document.activeElement as HTMLElement;
          return e.getAttribute('aria-label') ?? e.closest('label')?.textContent?.trim() ?? e.textContent?.trim() ?? '';
        }),
      );
      // Each reached by Tab with a ring to show it: the switch's own box is invisible, so its
      // track carries it.
      if (i === 0) continue;
      await s.page.waitForTimeout(250);
      const ring = await s.page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        const shown = e.matches('.switch input') ? (e.nextElementSibling as HTMLElement) : e;
        const style = getComputedStyle(shown);
        return [style.outlineStyle, style.outlineWidth];
      });
      expect(ring, order.at(-1)).toEqual(['solid', '2px']);
    }
    expect(order).toEqual([
      'Default',
      'Advanced',
      // For whom: beside the library folder's label.
      'For all users',
      'Only for me',
      'Browse',
      'Install VST3 Plugin',
      'Install AU Plugin',
      'Install AAX Plugin',
      'Install',
      'Cancel',
    ]);
    await s.page.keyboard.press('Shift+Tab');
    await s.page.keyboard.press('Shift+Tab');
    await s.page.keyboard.press('Space');
    await callCount(s, 'check_existing_plugins', 4);
    expect(optionsOf((await s.calls('check_existing_plugins'))[3])).toEqual({ libraryPath: kLibrary, vst3Path: kVst3, auPath: kAu });
  });
});

describe('keyboard', () => {
  it('focuses the main button when the menu shows; Return presses it, also from the page; Escape cancels', async () => {
    const s = await open({ scenario: { install_plugins: [{ reject: 'Could not create library directory: x' }, { pending: true }] } });
    await mounted(s.page);
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.className ?? '')).toContain('btn install');
    await s.page.screenshot({ path: artifact('menu-focused.png') });
    await s.page.keyboard.press('Enter');
    await callCount(s, 'dialog.message', 1);
    // Back on the menu after the failure, the main button has the focus again.
    await s.page.waitForSelector('.menu-screen:not([inert])');
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.className ?? '')).toContain('btn install');

    // From nowhere in particular, Return is the main button; on another control it is that control's.
    await s.page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await s.page.locator('.btn.cancel').evaluate((e) => e.blur());
    await s.page.keyboard.press('Enter');
    await callCount(s, 'install_plugins', 2);
    expect(await s.calls('window.close')).toHaveLength(0);
  });

  it('Return on another control does that control; Escape is Cancel on the menu and Close on success', async () => {
    const s = await open();
    await mounted(s.page);
    await s.page.locator('.folder-btn').focus();
    await s.page.keyboard.press('Enter');
    await callCount(s, 'dialog.open', 1);
    expect(await s.calls('install_plugins')).toHaveLength(0);
    await s.page.keyboard.press('Escape');
    await callCount(s, 'window.close', 1);

    await s.page.locator('.btn.install').focus();
    await s.page.keyboard.press('Enter');
    await s.page.waitForSelector('.success-screen');
    await s.page.keyboard.press('Escape');
    await callCount(s, 'window.close', 2);
  });
});

describe('only for me', () => {
  it('installs into the user\'s own folders, keeps a format for all users only off and says why, and reads the user\'s record', async () => {
    const s = await open();
    await mounted(s.page);
    expect(await s.page.locator('.scope-choice').isVisible()).toBe(false);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.click('.scope-choice button:has-text("Only for me")');
    const user = kAnswer.formats.filter((f) => f.folders.user !== null);
    const systemOnly = kAnswer.formats.filter((f) => f.folders.user === null);
    await expect.poll(() => s.page.locator('.text-input-sub').evaluateAll((xs) => xs.map((x) => (x as HTMLInputElement).value))).toEqual(
      user.map((f) => f.folders.user),
    );
    for (const f of systemOnly) {
      const row = s.page.locator('.settings-group', { hasText: `Install ${f.label} Plugin` });
      expect(await row.locator('input[type=checkbox]').isDisabled()).toBe(true);
      expect(await row.locator('input[type=checkbox]').isChecked()).toBe(false);
      expect(await row.locator('.all-users-only').textContent()).toBe(`For all users only: ${f.label} hosts read the system folder alone.`);
    }
    await expect.poll(async () => (await s.calls('verify_installation')).map((c) => c.args)).toEqual([{}, { scope: 'user' }]);
    await s.page.waitForTimeout(400);
    await s.page.screenshot({ path: artifact('menu-advanced-only-for-me.png') });
    await s.page.click('.btn.install');
    await callCount(s, 'install_plugins', 1);
    expect(optionsOf((await s.calls('install_plugins'))[0])).toEqual({
      libraryPath: kLibrary,
      scope: 'user',
      ...Object.fromEntries(user.map((f) => [f.requestKey, f.folders.user])),
    });
  });
});

describe('not a Mac', () => {
  it('offers no Audio Unit, uses Windows folders and a 525 px Advanced window', async () => {
    const s = await open({ userAgent: kWindowsAgent });
    await mounted(s.page);
    expect(await s.page.inputValue('.text-input')).toBe(`C:\\Users\\Public\\${kAnswer.company}\\${kProduct}`);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await expect.poll(() => heights(s)).toEqual([400, 525, 525]);
    expect(await s.page.locator('text=Install AU Plugin').count()).toBe(0);
    expect(await s.page.getAttribute('.advanced-panel', 'class')).toContain('windows');
    expect(await s.page.locator('.text-input-sub').evaluateAll((xs) => xs.map((x) => (x as HTMLInputElement).value))).toEqual([
      'C:\\Program Files\\Common Files\\VST3',
      'C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins',
    ]);
    const checks = await callCount(s, 'check_existing_plugins', 3);
    for (const c of checks) expect(Object.keys(optionsOf(c))).toEqual(['libraryPath', 'vst3Path', 'aaxPath']);
    await s.page.waitForTimeout(400);
    await s.page.screenshot({ path: artifact('menu-advanced-windows.png') });
  });
});

describe('uninstall and repair', () => {
  const kDiffers = {
    product: `${kProduct}`,
    version: '1.0.1',
    formats: ['vst3', 'au', 'aax'],
    bundles: [
      { format: 'vst3', path: `${kVst3}/${kProduct}.vst3`, state: 'intact' },
      { format: 'au', path: `${kAu}/${kProduct}.component`, state: 'differs', firstDifference: `Contents/MacOS/${kProduct}` },
      { format: 'aax', path: `${kAax}/${kProduct}.aaxplugin`, state: 'intact' },
    ],
  };

  it('offers Uninstall… only once the plug-in is found, in the top corner with room of its own, moving nothing', async () => {
    const absent = await open();
    await mounted(absent.page);
    await absent.page.waitForTimeout(400);
    expect(await absent.page.locator('.uninstall').count()).toBe(0);
    const without = await absent.page.locator('.actions').boundingBox();

    const s = await open({ scenario: { check_existing_plugins: { value: true } } });
    await mounted(s.page);
    await s.page.waitForTimeout(400);
    const link = s.page.locator('.menu-screen .uninstall');
    expect(await link.textContent()).toBe('Uninstall\u2026');
    expect(await s.page.locator('.actions').boundingBox()).toEqual(without);
    // Across from the grip, clear of it, of the logo and of the main buttons, its ring included.
    const box = (await link.boundingBox())!;
    const [grip, logo] = [(await s.page.locator('.drag-handle').boundingBox())!, (await s.page.locator('.logo-image').boundingBox())!];
    expect(box.x).toBeGreaterThanOrEqual(8);
    expect(box.y).toBeGreaterThanOrEqual(8);
    expect(box.x + box.width + 8).toBeLessThanOrEqual(Math.min(grip.x, logo.x));
    expect(box.y + box.height + 4).toBeLessThanOrEqual(without!.y);

    // Reached from Cancel with the keyboard, with a ring to show it.
    await s.page.locator('.btn.cancel').focus();
    await s.page.keyboard.press('Tab');
    expect(await s.page.evaluate(() => document.activeElement?.textContent)).toBe('Uninstall\u2026');
    expect(await link.evaluate((e) => getComputedStyle(e).outlineStyle)).toBe('solid');
    await s.page.screenshot({ path: artifact('menu-uninstall.png') });
  });

  it(`asks natively, shows the removal on the installing screen and ends on "${kProduct} was removed."`, async () => {
    const s = await open({ scenario: { check_existing_plugins: { value: true }, uninstall_plugins: { pending: true } } });
    await mounted(s.page);
    await s.page.locator('.uninstall').focus();
    await s.page.keyboard.press('Enter');
    const [confirmBox] = await callCount(s, 'dialog.confirm', 1);
    expect(confirmBox.args).toEqual({
      title: `Uninstall ${kProduct}`,
      message: `Remove ${kProduct} from this Mac? Your sound library is kept.`,
      kind: 'warning',
      okLabel: 'Uninstall',
      cancelLabel: 'Cancel',
      defaultButton: 'cancel',
    });
    const [request] = await callCount(s, 'uninstall_plugins', 1);
    expect(optionsOf(request)).toEqual(kFourKeys);
    await s.page.waitForSelector('.menu-screen', { state: 'detached' });
    expect(await s.page.textContent('.status-label')).toBe(`Uninstalling ${kProduct}`);
    expect(await s.page.textContent('.status-text')).toBe(`Removing ${kProduct}...`);
    expect(await s.page.textContent('.install-status .progress-number')).toBe('0');

    await s.settle('uninstall_plugins', 0, { value: null });
    await s.page.waitForSelector('.success-screen');
    expect(await s.page.textContent('.success-screen p')).toBe(`${kProduct} was removed.`);
    expect(await s.calls('install_plugins')).toHaveLength(0);
    await s.page.waitForTimeout(800);
    await s.page.screenshot({ path: artifact('success-removed.png') });
    await s.page.click('.success-screen .btn.cancel');
    await callCount(s, 'window.close', 1);
  });

  it('stays on the menu when the answer is No, and shows "Uninstall failed" when the removal fails', async () => {
    const text = `Could not remove /Library/Audio/Plug-Ins/VST3/${kProduct}.vst3: Permission denied (os error 13)`;
    const s = await open({
      scenario: {
        check_existing_plugins: { value: true },
        'dialog.confirm': [{ value: false }, { value: true }],
        uninstall_plugins: { reject: text },
      },
    });
    await mounted(s.page);
    await s.page.click('.uninstall');
    await callCount(s, 'dialog.confirm', 1);
    await s.page.waitForTimeout(300);
    expect(await s.calls('uninstall_plugins')).toHaveLength(0);
    expect(await s.page.locator('.menu-screen').isVisible()).toBe(true);

    await s.page.click('.uninstall');
    const [box] = await callCount(s, 'dialog.message', 1);
    expect(box.args).toEqual({ message: text, title: 'Uninstall failed', kind: 'error' });
    expect(s.console.some((m) => m.startsWith(`Uninstall error: ${text}`))).toBe(true);
    await expect.poll(() => s.page.locator('.install-status').count()).toBe(0);
    expect(await s.page.textContent('.btn.install')).toBe('Update');
  });

  it('reads "Repair" when a recorded bundle changed, and installs as Update does', async () => {
    const s = await open({
      scenario: { check_existing_plugins: { value: true }, verify_installation: { value: kDiffers } },
    });
    await mounted(s.page);
    expect(await s.page.textContent('.btn.install')).toBe('Repair');
    expect((await s.calls()).map((c) => c.name).slice(0, 5)).toEqual([
      'get_installer_info',
      'get_default_library_path',
      'app.version',
      'check_existing_plugins',
      'verify_installation',
    ]);
    await s.page.screenshot({ path: artifact('menu-repair.png') });
    await s.page.click('.btn.install');
    expect(optionsOf((await callCount(s, 'install_plugins', 1))[0])).toEqual(kFourKeys);
    await s.page.waitForSelector('.success-screen');
    expect(await s.page.textContent('.success-screen p')).toBe(`${kProduct} was installed successfully.`);
  });

  it('keeps "Update" when the verification fails', async () => {
    const s = await open({
      scenario: { check_existing_plugins: { value: true }, verify_installation: { reject: 'The install record is damaged' } },
    });
    await mounted(s.page);
    expect(await s.page.textContent('.btn.install')).toBe('Update');
    await expect.poll(() => s.console.some((m) => m.startsWith('Error verifying the installation: The install record'))).toBe(true);
  });
});

describe('accessibility', () => {
  const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

  async function audit(page: Page) {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(async () => {
      const axe = (window as unknown as { axe: { run(o?: unknown): Promise<{ violations: { id: string; impact: string; nodes: unknown[] }[] }> } }).axe;
      return axe.run();
    });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id);
  }

  it('has no serious or critical findings on any screen', async () => {
    const s = await open({
      scenario: { get_default_library_path: { value: '/Library/Sounds' }, install_plugins: { pending: true } },
    });
    await mounted(s.page);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.waitForTimeout(400);
    expect(await audit(s.page)).toEqual([]);
    await s.page.click('.btn.install');
    await s.page.waitForTimeout(400);
    expect(await audit(s.page)).toEqual([]);
    await s.settle('install_plugins', 0, { value: null });
    await s.page.waitForSelector('.success-screen');
    await s.page.waitForTimeout(800);
    expect(await audit(s.page)).toEqual([]);
  });

  it('has none with the versions and the stray copies shown', async () => {
    const s = await open({
      scenario: {
        inspect_installation: reading({ vst3: ['older', '1.0.0'], strays: [`/Users/ada/Library/Audio/Plug-Ins/VST3/${kProduct}.vst3`] }),
      },
    });
    await mounted(s.page);
    await s.page.waitForSelector('.stray-note');
    await s.page.waitForTimeout(400);
    expect(await audit(s.page)).toEqual([]);
  });

  it('has none with every note folded and opened, the library folder readable in full', async () => {
    const library = `/Library/${'Sounds and Samples '.repeat(6)}Harmony`;
    const s = await open({
      scenario: {
        get_default_library_path: { value: library },
        check_existing_plugins: { value: true },
        inspect_installation: reading({
          vst3: ['newer', '1.2.0'],
          hosts: ['Logic Pro', 'REAPER'],
          space: [[kVst3, 121_634_816, 12_000_000]],
          strays: [`/Users/ada/Library/Audio/Plug-Ins/VST3/${kProduct}.vst3`],
        }),
      },
    });
    await mounted(s.page);
    await s.page.waitForSelector('.menu-note');
    // The whole folder as its tooltip, however much of it the field shows.
    expect(await s.page.getAttribute('.text-input', 'title')).toBe(library);
    await s.page.waitForTimeout(400);
    expect(await audit(s.page)).toEqual([]);
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await s.page.waitForSelector('.fold');
    await s.page.waitForTimeout(400);
    expect(await audit(s.page)).toEqual([]);
    await s.page.click('.fold');
    await s.page.waitForTimeout(300);
    expect(await audit(s.page)).toEqual([]);
    await s.page.screenshot({ path: artifact('menu-notes-open.png') });
    // Escape closes the notes first; the window stays.
    await s.page.keyboard.press('Escape');
    await expect.poll(() => s.page.getAttribute('.fold', 'aria-expanded')).toBe('false');
    expect(await s.calls('window.close')).toHaveLength(0);
  });

  it('has none with Repair and Uninstall… shown', async () => {
    const s = await open({
      scenario: {
        check_existing_plugins: { value: true },
        verify_installation: { value: { bundles: [{ format: 'vst3', path: kVst3, state: 'missing' }] } },
      },
    });
    await mounted(s.page);
    await s.page.waitForTimeout(400);
    expect(await s.page.textContent('.btn.install')).toBe('Repair');
    expect(await audit(s.page)).toEqual([]);
  });
});

// A pre-flight reading as the native side answers it, every format chosen.
function reading({
  vst3 = ['notInstalled'] as [string, string?],
  hosts = [] as string[],
  space = [] as [string, number, number][],
  strays = [] as string[],
} = {}) {
  const entry = (format: string, bundlePath: string, [comparison, installed]: [string, string?]) => ({
    format,
    bundlePath,
    installed: comparison !== 'notInstalled',
    installedVersion: installed ?? null,
    payloadVersion: '1.0.1',
    comparison,
  });
  return {
    value: {
      payloadVersion: '1.0.1',
      formats: [
        entry('vst3', `${kVst3}/${kProduct}.vst3`, vst3),
        entry('au', `${kAu}/${kProduct}.component`, ['notInstalled']),
        entry('aax', `${kAax}/${kProduct}.aaxplugin`, ['notInstalled']),
      ],
      hostsRunning: hosts.map((name, i) => ({ name, pid: 100 + i })),
      space: space.map(([path, neededBytes, freeBytes]) => ({ path, neededBytes, freeBytes, enough: freeBytes >= neededBytes })),
      strays: strays.map((path) => ({ format: path.endsWith('.vst3') ? 'vst3' : 'au', path })),
    },
  };
}

describe('pre-flight reading', () => {
  const kUserVst3 = `/Users/ada/Library/Audio/Plug-Ins/VST3/${kProduct}.vst3`;
  const kUserAu = `/Users/ada/Library/Audio/Plug-Ins/Components/${kProduct}.component`;

  const labels: { name: string; scenario: Scenario; button: string; upgrade: string | null }[] = [
    { name: 'the same version', scenario: { inspect_installation: reading({ vst3: ['same', '1.0.1'] }) }, button: 'Reinstall', upgrade: null },
    { name: 'an older version', scenario: { inspect_installation: reading({ vst3: ['older', '1.0.0'] }) }, button: 'Update', upgrade: 'Installed 1.0.0 → 1.0.1' },
    {
      name: 'a newer version',
      scenario: { inspect_installation: reading({ vst3: ['newer', '1.2.0'] }) },
      button: 'Downgrade',
      upgrade: 'Installed 1.2.0 → 1.0.1',
    },
    {
      name: 'an older version where the record differs',
      scenario: {
        inspect_installation: reading({ vst3: ['older', '1.0.0'] }),
        verify_installation: { value: { bundles: [{ format: 'vst3', path: kVst3, state: 'differs' }] } },
      },
      button: 'Repair',
      upgrade: 'The VST3 differs from what was installed',
    },
    { name: 'an older native side', scenario: { check_existing_plugins: { value: true } }, button: 'Update', upgrade: null },
  ];
  it.each(labels)('$name reads $button', async ({ scenario, button, upgrade }) => {
    const s = await open({ scenario });
    await mounted(s.page);
    await expect.poll(() => s.page.textContent('.btn.install')).toBe(button);
    expect(await s.page.locator('.upgrade').allTextContents()).toEqual(upgrade ? [upgrade] : []);
    if (upgrade) {
      // Read with the button, between the options and the buttons with room on both sides; the
      // window grew by the line's height alone.
      expect(await s.page.getAttribute('.btn.install', 'aria-describedby')).toBe('upgrade');
      const [panel, line, actions] = await Promise.all(
        ['.advanced-panel', '.upgrade', '.actions'].map((q) => s.page.locator(q).boundingBox()),
      );
      expect(line!.y).toBeGreaterThanOrEqual(panel!.y + panel!.height + 10);
      expect(line!.y + line!.height + 10).toBeLessThanOrEqual(actions!.y);
      await expect.poll(async () => (await heights(s)).at(-1)).toBe(400 + Math.round(line!.height));
      expect(actions!.y + actions!.height).toBeLessThanOrEqual(400 + line!.height - 24);
      await s.page.screenshot({ path: artifact('menu-update-versions.png') });
    }
    const [first] = await s.calls('inspect_installation');
    expect(optionsOf(first)).toEqual(kFourKeys);
  });

  it('asks before replacing a newer version: No installs nothing, OK installs', async () => {
    const s = await open({
      scenario: { inspect_installation: reading({ vst3: ['newer', '1.2.0'] }), 'dialog.confirm': [{ value: false }, { value: true }] },
    });
    await mounted(s.page);
    await s.page.click('.btn.install');
    const [box] = await callCount(s, 'dialog.confirm', 1);
    expect(box.args).toEqual({
      title: `Install ${kProduct}`,
      message: `A newer version of ${kProduct} (1.2.0) is installed. Replace it with 1.0.1?`,
      kind: 'warning',
      okLabel: 'Replace 1.2.0 with 1.0.1',
      cancelLabel: 'Cancel',
      defaultButton: 'cancel',
    });
    await s.page.waitForTimeout(300);
    expect(await s.calls('install_plugins')).toHaveLength(0);
    expect(await s.page.locator('.menu-screen:not([inert])').count()).toBe(1);

    await s.page.click('.btn.install');
    expect(optionsOf((await callCount(s, 'install_plugins', 1))[0])).toEqual(kFourKeys);
    // Read again on each press, before the box.
    const names = (await s.calls()).map((c) => c.name).filter((n) => /inspect|confirm|install_plugins/.test(n));
    expect(names.slice(-5)).toEqual(['inspect_installation', 'dialog.confirm', 'inspect_installation', 'dialog.confirm', 'install_plugins']);
    await s.page.waitForSelector('.success-screen');
  });

  it('says on the menu which host is running, asks again when pressed, and goes on when told to', async () => {
    const s = await open({ scenario: { inspect_installation: reading({ hosts: ['Logic Pro'] }) } });
    await mounted(s.page);
    await expect
      .poll(() => s.page.locator('.menu-note').allTextContents())
      .toEqual([`Logic Pro is running: reopen it after installing to find ${kProduct}.`]);
    await s.page.click('.btn.install');
    const [box] = await callCount(s, 'dialog.confirm', 1);
    expect([box.args.message, box.args.okLabel, box.args.defaultButton]).toEqual([
      `Logic Pro is running. ${kProduct} shows in it once you quit and open it again.`,
      'Install Anyway',
      'ok',
    ]);
    await callCount(s, 'install_plugins', 1);
    await s.page.waitForSelector('.success-screen');
  });

  it('stops before the prompt when a disk lacks room, with the failure box and the menu as it was', async () => {
    const s = await open({
      scenario: { inspect_installation: [reading(), reading({ space: [[kVst3, 121_634_816, 12_000_000]] })] },
    });
    await mounted(s.page);
    await s.page.click('.btn.install');
    const [box] = await callCount(s, 'dialog.message', 1);
    expect(box.args).toEqual({
      title: 'Not enough disk space',
      message: `Not enough free space on the disk of /Library/Audio/Plug-Ins/VST3: ${kProduct} needs 122 MB, 12 MB are free.`,
      kind: 'error',
    });
    expect(await s.calls('install_plugins')).toHaveLength(0);
    expect(await s.page.locator('.install-status').count()).toBe(0);
    expect(await s.page.textContent('.btn.install')).toBe('Install');
  });

  it('names stray copies with a way to show each folder, in a window grown to hold them', async () => {
    const s = await open({
      scenario: {
        inspect_installation: reading({ vst3: ['older', '1.0.0'], strays: [kUserVst3, kUserAu] }),
        check_existing_plugins: { value: true },
      },
    });
    await mounted(s.page);
    await s.page.waitForSelector('.stray-note');
    await s.page.waitForTimeout(400);
    // The window grows by what the menu adds, as laid out.
    const added = await s.page.locator('.notes').evaluate((e) => e.clientHeight);
    expect(added).toBeGreaterThan(60);
    await expect.poll(() => heights(s)).toEqual([400, 400 + added]);
    const note = s.page.locator('.stray-note');
    expect(await note.getAttribute('role')).toBe('note');
    expect(await note.locator('p').textContent()).toBe(`Other copies of ${kProduct}, which hosts may load instead:`);
    const paths = note.locator('.stray .path');
    expect(await paths.allTextContents()).toEqual([kUserVst3, kUserAu]);
    // The whole path as tooltip and as the name a screen reader reads.
    expect(await paths.evaluateAll((xs) => xs.map((x) => [x.getAttribute('title'), x.getAttribute('aria-label')]))).toEqual([
      [kUserVst3, kUserVst3],
      [kUserAu, kUserAu],
    ]);
    // Everything fits: the note below the versions line, the buttons inside the window.
    const box = async (q: string) => (await s.page.locator(q).boundingBox())!;
    const [line, noteBox, actions] = [await box('.upgrade'), await box('.stray-note'), await box('.actions')];
    expect(noteBox.y).toBeGreaterThanOrEqual(line.y + line.height);
    expect(actions.y).toBeGreaterThanOrEqual(noteBox.y + noteBox.height + 10);
    expect(actions.y + actions.height).toBeLessThanOrEqual(400 + added - 24);
    await s.page.screenshot({ path: artifact('menu-strays.png') });

    await s.page.locator('.stray button').nth(1).click();
    const [opened] = await callCount(s, 'opener.open_url', 1);
    expect(opened.args).toEqual({ url: 'file:///Users/ada/Library/Audio/Plug-Ins/Components' });
    // Reached with the keyboard after the options, named by what it shows.
    await s.page.locator('.folder-btn').focus();
    await s.page.keyboard.press('Tab');
    expect(await s.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(`Show ${kUserVst3}`);
    await s.page.keyboard.press('Enter');
    await expect.poll(async () => (await s.calls('opener.open_url')).map((c) => c.args.url)).toEqual([
      'file:///Users/ada/Library/Audio/Plug-Ins/Components',
      'file:///Users/ada/Library/Audio/Plug-Ins/VST3',
    ]);

    // Advanced grows by the same amount.
    await s.page.click('.segmented-btn:has-text("Advanced")');
    await expect.poll(() => heights(s)).toEqual([400, 400 + added, 600 + added, 600 + added]);
  });

  it('cuts a long stray path in its middle, keeping the bundle name whole', async () => {
    const long = `/Users/${'a-rather-long-account-name-'.repeat(3)}x/Library/Audio/Plug-Ins/Components/${kProduct}.component`;
    const s = await open({ scenario: { inspect_installation: reading({ strays: [long] }) } });
    await mounted(s.page);
    await s.page.waitForSelector('.stray .path');
    const cut = await s.page.locator('.stray .path').evaluate((path) => {
      const [folder, name] = [...path.children] as HTMLElement[];
      const [p, n] = [path.getBoundingClientRect(), name.getBoundingClientRect()];
      return { folderCut: folder.scrollWidth > folder.clientWidth, name: name.textContent, nameInside: n.left >= p.left && n.right <= p.right + 0.5 };
    });
    expect(cut).toEqual({ folderCut: true, name: `/${kProduct}.component`, nameInside: true });
    expect(await s.page.getAttribute('.stray .path', 'title')).toBe(long);
  });

  it('logs a folder that cannot be shown', async () => {
    const s = await open({
      scenario: { inspect_installation: reading({ strays: [kUserVst3] }), 'opener.open_url': { reject: 'Command opener.open_url not allowed by ACL' } },
    });
    await mounted(s.page);
    await expect.poll(async () => (await heights(s)).length).toBe(2);
    expect(await s.page.textContent('.stray-note p')).toBe(`Another copy of ${kProduct}, which hosts may load instead:`);
    await s.page.click('.stray button');
    await expect.poll(() => s.console.some((m) => m.startsWith('Error showing the folder: Command opener.open_url not allowed'))).toBe(true);
  });
});
