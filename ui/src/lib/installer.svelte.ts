// The page's state and flow: start-up, the existing-plug-in check, the window's size and the
// install request with its count-up. The screens are views of one Installer.
import { flushSync, untrack } from 'svelte';
import * as shell from './bridge';
import { kWindowWidth, panelHeight, windowHeight } from './layout';
import { buildInstallOptions, canInstall, type InstallOptions, type Mode } from './options';
import { isProtectedPath, platformFolders } from './paths';

export type Screen = 'menu' | 'installing' | 'success';
export type FormatChoice = 'installVst3' | 'installAu' | 'installAax';

const kFallbackVersion = '1.0.0';
// The count-up after the native side answered: one point per tick, about two seconds in all.
const kTickMs = 20;
// Lets the menu's own layout settle before the window follows it.
const kResizeDelayMs = 50;

export class Installer {
  readonly isMac: boolean;

  mode = $state<Mode>('default');
  libraryPath = $state('');
  installVst3 = $state(true);
  installAu = $state(true);
  installAax = $state(true);
  // The page offers no way to change the destinations; they are the platform's folders.
  readonly vst3Path: string;
  readonly auPath: string;
  readonly aaxPath: string;
  appVersion = $state('');
  pluginsExist = $state(false);
  mounted = $state(false);
  screen = $state<Screen>('menu');
  progress = $state(0);

  readonly showPathWarning = $derived(isProtectedPath(this.libraryPath));
  readonly canInstall = $derived(canInstall(this));
  readonly windowHeight = $derived.by(() => windowHeight(this.mode, this.isMac, this.showPathWarning));
  // Only the warning needs a height of its own; otherwise the panel's classes give it.
  readonly panelHeight = $derived.by(() =>
    this.showPathWarning ? `${panelHeight(this.mode, this.isMac, true)}px` : null,
  );

  constructor(isMac: boolean) {
    this.isMac = isMac;
    const folders = platformFolders(isMac);
    this.vst3Path = folders.vst3;
    this.auPath = folders.au;
    this.aaxPath = folders.aax;
  }

  requestOptions(): InstallOptions {
    return buildInstallOptions(this);
  }

  // Asks the native side for what the menu shows, then keeps the check and the window's size in
  // step with the choices. Returns what stops the latter.
  start(): () => void {
    const stop = $effect.root(() => {
      // The answer depends on the view and the formats only (their folders are fixed), so a new
      // library folder alone does not ask again.
      $effect(() => {
        void [this.mode, this.installVst3, this.installAu, this.installAax];
        if (this.mounted) untrack(() => void this.runCheck());
      });
      // The window is frameless and fixed; the page grows it for the Advanced view and the
      // warning. Installing and success keep whatever size the menu had.
      $effect(() => {
        const height = this.windowHeight;
        if (!this.mounted || this.screen !== 'menu') return;
        setTimeout(() => void shell.resizeWindow(kWindowWidth, height), kResizeDelayMs);
      });
    });
    void this.startUp();
    return stop;
  }

  private async startUp() {
    const saved = await shell.getDefaultLibraryPath().catch(() => null);
    this.libraryPath = typeof saved === 'string' && saved !== '' ? saved : platformFolders(this.isMac).library;
    this.appVersion = await shell.appVersion().then(
      (v) => (typeof v === 'string' && v !== '' ? v : kFallbackVersion),
      () => kFallbackVersion,
    );
    await this.runCheck();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    this.mounted = true;
  }

  // Overlapping checks are neither queued nor cancelled: whichever answers last decides.
  private runCheck(): Promise<void> {
    return shell.checkExistingPlugins(this.requestOptions()).then(
      (exists) => void (this.pluginsExist = exists === true),
      () => void (this.pluginsExist = false),
    );
  }

  choose(format: FormatChoice, on: boolean) {
    this[format] = on;
  }

  chooseMode(next: Mode) {
    this.mode = next;
    if (next === 'advanced') void shell.resizeWindow(kWindowWidth, this.windowHeight);
  }

  async browse() {
    try {
      const chosen = await shell.pickDirectory(this.libraryPath);
      if (typeof chosen === 'string' && chosen !== '') this.libraryPath = chosen;
    } catch (error) {
      console.error('Error opening directory dialog:', error);
    }
  }

  async install() {
    if (!this.canInstall || this.screen !== 'menu') return;
    this.screen = 'installing';
    this.progress = 0;
    try {
      await shell.installPlugins(this.requestOptions());
    } catch (error) {
      this.screen = 'menu';
      console.error('Installation error:', error);
      await shell.showErrorMessage('Installation failed', shell.errorText(error)).catch(() => {});
      return;
    }
    const timer = setInterval(() => {
      this.progress += 1;
      if (this.progress < 100) return;
      this.progress = 100;
      clearInterval(timer);
      // Let the orb show 100 before its screen starts fading out.
      flushSync();
      this.screen = 'success';
    }, kTickMs);
  }

  closeWindow() {
    shell.closeWindow().catch((error) => console.error('Error closing window:', error));
  }
}
