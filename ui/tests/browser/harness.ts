// Drives the built page in Debian's Chromium with a scripted stand-in for the native shell.
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import { extname, join, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type Page } from 'playwright-core';
import { kAnswer } from '../product';
import kWindow from '../../src/lib/window.json';

export const kBuildDir = resolve(import.meta.dirname, '../../build');
export const kArtifactDir = resolve(import.meta.dirname, '../../test-results');
export const kMacAgent =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
export const kWindowsAgent =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

const kTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Like the shell: a known file is served as it is, any other address gets the entry page.
export async function serveBuild(): Promise<{ origin: string; close(): Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    let file = join(kBuildDir, 'index.html');
    try {
      const wanted = resolve(kBuildDir, '.' + decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
      if (wanted.startsWith(kBuildDir + sep) && (await stat(wanted)).isFile()) file = wanted;
    } catch {
      // unknown or malformed address: entry page
    }
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// One answer of the stand-in: a value, a rejection with a text, or held until the test settles it.
export type Answer = { value: unknown } | { reject: string } | { pending: true };
// A list answers its calls in turn; its last entry answers every further call. A name missing from
// the scenario is refused as an unknown command, as an older native side refuses
// inspect_installation.
export type Scenario = Record<string, Answer | Answer[]>;

export const kDefaultScenario: Scenario = {
  get_installer_info: { value: kAnswer },
  get_default_library_path: { value: null },
  'app.version': { value: '1.0.1' },
  check_existing_plugins: { value: false },
  install_plugins: { value: null },
  verify_installation: { value: null },
  uninstall_plugins: { value: null },
  'window.set_resizable': { value: null },
  'window.set_size': { value: null },
  'window.start_dragging': { value: null },
  'window.close': { value: null },
  'dialog.open': { value: null },
  'dialog.message': { value: null },
  'dialog.confirm': { value: true },
  'opener.open_url': { value: null },
};

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

// Runs inside the page before its own scripts; must be self-contained.
function installStandIn(scenario: Scenario) {
  type Deferred = { resolve(v: unknown): void; reject(e: unknown): void };
  const w = window as unknown as {
    __calls: { name: string; args: unknown }[];
    __pending: Record<string, Deferred[]>;
    __shell: unknown;
  };
  const counts: Record<string, number> = {};
  w.__calls = [];
  w.__pending = {};
  w.__shell = {
    invoke(name: string, args: unknown = {}) {
      w.__calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name === 'window.set_size' && !('reject' in (Array.isArray(scenario[name]) ? {} : scenario[name]))) {
        const { width, height } = args as { width: number; height: number };
        void (window as unknown as { __applySize(w: number, h: number): Promise<void> }).__applySize(width, height);
      }
      const entry = scenario[name];
      if (entry === undefined) return Promise.reject(`Command ${name} not found`);
      const list = Array.isArray(entry) ? entry : [entry];
      const n = counts[name] ?? 0;
      counts[name] = n + 1;
      const answer = list[Math.min(n, list.length - 1)];
      if ('reject' in answer) return Promise.reject(answer.reject);
      if ('pending' in answer) {
        return new Promise((resolve, reject) => (w.__pending[name] ??= []).push({ resolve, reject }));
      }
      return Promise.resolve(answer.value);
    },
  };
}

export interface Session {
  page: Page;
  console: string[];
  calls(name?: string): Promise<Call[]>;
  settle(name: string, index: number, outcome: { value: unknown } | { reject: string }): Promise<void>;
  close(): Promise<void>;
}

export async function openPage(
  browser: Browser,
  origin: string,
  options: { scenario?: Scenario; userAgent?: string; path?: string } = {},
): Promise<Session> {
  const context = await browser.newContext({
    userAgent: options.userAgent ?? kMacAgent,
    viewport: { width: kWindow.width, height: kWindow.height },
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const messages: string[] = [];
  page.on('console', (m) => messages.push(m.text()));
  // The shell's size change, played on the viewport, so the page lays out as in the real window.
  await page.exposeFunction('__applySize', (width: number, height: number) => page.setViewportSize({ width, height }));
  await page.addInitScript(installStandIn, { ...kDefaultScenario, ...options.scenario });
  await page.goto(origin + (options.path ?? '/'));
  return {
    page,
    console: messages,
    async calls(name?: string) {
      const all = await page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
      return name ? all.filter((c) => c.name === name) : all;
    },
    async settle(name, index, outcome) {
      await page.waitForFunction(
        ([n, i]) => ((window as unknown as { __pending: Record<string, unknown[]> }).__pending[n as string]?.length ?? 0) > (i as number),
        [name, index] as const,
      );
      await page.evaluate(
        ([n, i, o]) => {
          const d = (window as unknown as { __pending: Record<string, { resolve(v: unknown): void; reject(e: unknown): void }[]> })
            .__pending[n as string][i as number];
          const out = o as { value?: unknown; reject?: string };
          if ('reject' in out) d.reject(out.reject);
          else d.resolve(out.value);
        },
        [name, index, outcome] as const,
      );
    },
    close: () => context.close(),
  };
}

export function artifact(name: string): string {
  mkdirSync(kArtifactDir, { recursive: true });
  return join(kArtifactDir, name);
}
