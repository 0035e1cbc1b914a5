// The page's look, held still: every element's computed style (and its ::before/::after) on each
// screen and in each hover state, compared with a reference table taken from a known-good build.
// Rebuilding the table: RECORD_STYLES=1 npm run test:browser -- style
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, openPage, serveBuild, type Scenario, type Session } from './harness';
import { kProduct } from '../product';

const kReference = resolve(import.meta.dirname, 'fixtures/styles.json');
const kRecord = process.env.RECORD_STYLES === '1';

type Styles = Record<string, Record<string, string>>;
type Table = Record<string, Styles>;

// Custom properties are how a value gets somewhere, not what is drawn: what they resolve to shows in
// the real properties. Logical properties repeat their physical twins in a left-to-right page, and
// a few values only echo another property; leaving them out keeps the table readable.
const kSkipped = /^(--|-webkit-locale|overflow-(block|inline)|perspective-origin|block-size|inline-size|(min|max)-(block|inline)-size|inset-(block|inline)|(margin|padding|scroll-margin|scroll-padding)-(block|inline)|border-(block|inline|start|end)|contain-intrinsic-(block|inline))/;
// Colours that follow `color` unless set: kept only where they say something else.
// Scoped animation names carry their component's hash, which says where a rule lives, not how it looks.
const kScopePrefix = /\bsvelte-[a-z0-9]+-/g;
const kFollowsColor = /^(caret-color|column-rule-color|row-rule-color|outline-color|text-decoration-color|text-emphasis-color|-webkit-text-fill-color|-webkit-text-stroke-color|border-(top|right|bottom|left)-color)$/;

let browser: Browser;
let server: Awaited<ReturnType<typeof serveBuild>>;
let baseline: Record<string, Record<string, string>>;
const recorded: Table = {};
const reference: Table = existsSync(kReference) ? JSON.parse(readFileSync(kReference, 'utf8')) : {};

beforeAll(async () => {
  server = await serveBuild();
  browser = await launchChromium();
  baseline = await unstyledBaseline();
});
afterAll(async () => {
  if (kRecord && Object.keys(recorded).length > 0) {
    mkdirSync(dirname(kReference), { recursive: true });
    writeFileSync(kReference, JSON.stringify({ ...reference, ...recorded }, null, 1) + '\n');
  }
  await browser?.close();
  await server?.close();
});

// What each element would compute with no style sheet of the page's: only differences from it are
// kept.
async function unstyledBaseline(): Promise<Record<string, Record<string, string>>> {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  const result = await page.evaluate(() => {
    const html = ['html', 'body', 'main', 'div', 'span', 'p', 'h1', 'img', 'input', 'button', 'label'];
    const svg = ['svg', 'circle', 'path', 'line'];
    const out: Record<string, Record<string, string>> = {};
    const read = (el: Element) => {
      const cs = getComputedStyle(el);
      const props: Record<string, string> = {};
      for (const name of cs) props[name] = cs.getPropertyValue(name);
      return props;
    };
    const host = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    document.body.append(host);
    for (const tag of html) {
      const el = tag === 'html' || tag === 'body' ? document.querySelector(tag)! : document.body.appendChild(document.createElement(tag));
      out[tag] = read(el);
    }
    for (const tag of svg) {
      const el = tag === 'svg' ? host : host.appendChild(document.createElementNS('http://www.w3.org/2000/svg', tag));
      out[tag] = read(el);
    }
    out['::pseudo'] = read(document.body);
    return out;
  });
  await context.close();
  return result;
}

// Runs in the page: infinite animations stopped at one instant, everything else at its end, so two
// builds are compared in the same frame.
async function holdStill(page: Page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => {
    for (const a of document.getAnimations()) {
      if (a.effect?.getComputedTiming().iterations === Infinity) {
        a.pause();
        a.currentTime = 1000;
      } else {
        a.finish();
      }
    }
  });
}

// Every element from the root down (or only those under `scope`), by its path of tags and classes.
async function snapshot(page: Page, scope?: string): Promise<Styles> {
  await holdStill(page);
  const raw = await page.evaluate((scopeSelector) => {
    const out: Record<string, Record<string, string>> = {};
    const read = (el: Element, pseudo?: string) => {
      const cs = getComputedStyle(el, pseudo);
      const props: Record<string, string> = { '@tag': pseudo ? '::pseudo' : el.localName };
      for (const name of cs) props[name] = cs.getPropertyValue(name);
      return props;
    };
    const keyOf = (el: Element) =>
      el.localName +
      [...el.classList]
        .filter((c) => !c.startsWith('svelte-'))
        .sort()
        .map((c) => '.' + c)
        .join('');
    const walk = (el: Element, path: string) => {
      out[path] = read(el);
      for (const pseudo of ['::before', '::after']) {
        const p = read(el, pseudo);
        if (p.content !== 'none' && p.content !== 'normal') out[path + pseudo] = p;
      }
      const seen: Record<string, number> = {};
      for (const child of el.children) {
        if (child.localName === 'script') continue;
        const key = keyOf(child);
        const n = (seen[key] = (seen[key] ?? 0) + 1);
        walk(child, `${path} > ${key}${n > 1 ? `:${n}` : ''}`);
      }
    };
    if (scopeSelector) {
      const el = document.querySelector(scopeSelector)!;
      out[scopeSelector] = read(el);
      for (const pseudo of ['::before', '::after']) {
        const p = read(el, pseudo);
        if (p.content !== 'none' && p.content !== 'normal') out[scopeSelector + pseudo] = p;
      }
    } else {
      out.html = read(document.documentElement);
      out.body = read(document.body);
      const root = document.querySelector('main')!;
      walk(root, keyOf(root));
    }
    return out;
  }, scope);
  const styles: Styles = {};
  for (const [path, props] of Object.entries(raw)) {
    const base = baseline[props['@tag']] ?? {};
    const kept: Record<string, string> = {};
    for (const [name, value] of Object.entries(props)) {
      if (name === '@tag' || kSkipped.test(name) || base[name] === value) continue;
      if (kFollowsColor.test(name) && value === props.color) continue;
      kept[name] = value.replace(kScopePrefix, '');
    }
    styles[path] = kept;
  }
  return styles;
}

async function withPage(scenario: Scenario, run: (s: Session) => Promise<void>) {
  const s = await openPage(browser, server.origin, { scenario });
  try {
    await s.page.waitForSelector('.content.mounted');
    await s.page.waitForTimeout(400);
    // The menu gives its main button the focus, with the keyboard's ring; the rings are checked
    // with the keyboard in the page tests, the look without them here.
    await s.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await run(s);
  } finally {
    await s.close();
  }
}

async function hover(page: Page, selector: string, options: { force?: boolean } = {}) {
  await page.hover(selector, options);
  await page.waitForTimeout(50);
}

function check(state: string, styles: Styles) {
  if (kRecord) {
    recorded[state] = styles;
    return;
  }
  expect(reference[state], `no reference for ${state}`).toBeDefined();
  expect(Object.keys(styles)).toEqual(Object.keys(reference[state]));
  expect(styles).toEqual(reference[state]);
}

describe('computed styles match the reference', () => {
  it('menu, Default view, with its hover states', async () => {
    await withPage({}, async ({ page }) => {
      check('menu-default', await snapshot(page));
      for (const selector of ['.drag-handle', '.segmented-btn:not(.active)', '.folder-btn', '.btn.install', '.btn.cancel']) {
        await hover(page, selector);
        check(`menu-default ${selector}:hover`, await snapshot(page, selector));
      }
    });
  });

  it('menu, Advanced view, with the warning, one format off and the disabled main button', async () => {
    await withPage({ get_default_library_path: { value: `/Library/Sounds/${kProduct}` } }, async ({ page }) => {
      await page.click('.segmented-btn:has-text("Advanced")');
      await page.locator('.toggle-row-left', { hasText: 'Install AAX Plugin' }).click();
      await page.waitForFunction(() => innerHeight === 675);
      await page.mouse.move(1, 399);
      await page.waitForTimeout(400);
      // On a busy machine the AAX folder's row may still be sliding out after that: every
      // animation that ends (the orb's endless ones do not) has ended before the snapshot.
      await page.waitForFunction(() =>
        document.getAnimations().every((a) => a.playState !== 'running' || !Number.isFinite(Number(a.effect?.getComputedTiming().endTime))),
      );
      check('menu-advanced', await snapshot(page));
      for (const row of ['VST3', 'AU']) await page.locator('.toggle-row-left', { hasText: `Install ${row} Plugin` }).click();
      await hover(page, '.btn.install', { force: true });
      check('menu-advanced .btn.install.disabled:hover', await snapshot(page, '.btn.install'));
    });
  });

  it('menu with the versions of an update and two stray copies', async () => {
    const entry = (format: string, bundlePath: string, comparison: string, installedVersion: string | null) => ({
      format,
      bundlePath,
      installed: comparison !== 'notInstalled',
      installedVersion,
      payloadVersion: '1.0.1',
      comparison,
    });
    const user = '/Users/ada/Library/Audio/Plug-Ins';
    const reading = {
      payloadVersion: '1.0.1',
      formats: [
        entry('vst3', `/Library/Audio/Plug-Ins/VST3/${kProduct}.vst3`, 'older', '1.0.0'),
        entry('au', `/Library/Audio/Plug-Ins/Components/${kProduct}.component`, 'notInstalled', null),
        entry('aax', `/Library/Application Support/Avid/Audio/Plug-Ins/${kProduct}.aaxplugin`, 'notInstalled', null),
      ],
      hostsRunning: [],
      space: [],
      strays: [
        { format: 'vst3', path: `${user}/VST3/${kProduct}.vst3` },
        { format: 'au', path: `${user}/Components/${kProduct}.component` },
      ],
    };
    await withPage({ inspect_installation: { value: reading } }, async ({ page }) => {
      await page.waitForFunction(() => innerHeight > 400);
      await page.waitForTimeout(400);
      await page.mouse.move(1, 399);
      await page.waitForTimeout(400);
      check('menu-reading', await snapshot(page));
      await hover(page, '.stray button');
      check('menu-reading .stray button:hover', await snapshot(page, '.stray button'));
    });
  });

  it('installing and success', async () => {
    await withPage({ install_plugins: { pending: true } }, async (s) => {
      await s.page.click('.btn.install');
      await s.page.waitForSelector('.menu-screen', { state: 'detached' });
      await s.page.mouse.move(1, 399);
      check('installing', await snapshot(s.page));
      await s.settle('install_plugins', 0, { value: null });
      await s.page.waitForSelector('.success-screen');
      await s.page.waitForSelector('.install-status', { state: 'detached' });
      await s.page.waitForTimeout(800);
      check('success', await snapshot(s.page));
      await hover(s.page, '.success-screen .btn.cancel');
      check('success .btn.cancel:hover', await snapshot(s.page, '.success-screen .btn.cancel'));
    });
  });
});
