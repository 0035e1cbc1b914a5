// The page's state and flow: start-up, the existing-plug-in check, the pre-flight reading and the
// record's verification, the window's size, and the install or uninstall request with its count-up.
// The screens are views of one Installer.
import { flushSync, untrack } from 'svelte';
import * as shell from './bridge';
import { compactRows, fitAdditions, kWindowWidth, panelHeight, windowHeight } from './layout';
import { buildInstallOptions, canInstall, type InstallOptions, type Mode } from './options';
import { isProtectedPath } from './paths';
import {
  asReading,
  folderUrl,
  hostsNote,
  hostsQuestion,
  newerQuestion,
  spaceShortage,
  upgradeLine,
  versionAction,
  type Reading,
} from './preflight';
import { asProduct, defaultLibraryFolder, formatRows, kNoProduct, type ProductInfo, type Scope } from './product';
import { statusSentence } from './progress';
import { shownOnScreen } from './screen';
import { needsRepair, repairLine } from './verification';

export type Screen = 'menu' | 'installing' | 'success';
// What the installing and success screens are about.
export type Task = 'install' | 'uninstall';

// The texts of the installing and success screens and of a failure, per task.
function texts(task: Task, product: string) {
  return task === 'install'
    ? {
        label: `Installing ${product}`,
        progress: 'Installation progress',
        success: `${product} was installed successfully.`,
        failure: 'Installation failed',
        log: 'Installation error:',
      }
    : {
        label: `Uninstalling ${product}`,
        progress: 'Removal progress',
        success: `${product} was removed.`,
        failure: 'Uninstall failed',
        log: 'Uninstall error:',
      };
}

// Nothing was tried: the box says what is missing rather than that something failed.
const kNoSpaceTitle = 'Not enough disk space';
const kFallbackVersion = '1.0.0';
// The count-up after the native side answered: one point per tick, about two seconds in all.
const kTickMs = 20;
// Lets the menu's own layout settle before the window follows it.
const kResizeDelayMs = 50;

export class Installer {
  readonly isMac: boolean;

  mode = $state<Mode>('default');
  libraryPath = $state('');
  // Who the installer is and what it offers: the native side's start-up answer.
  product = $state.raw<ProductInfo>(kNoProduct);
  // The Advanced view's switches by format key; a format not named here is chosen.
  chosen = $state<Record<string, boolean>>({});
  // The Advanced view's "For all users" / "Only for me" (a Mac's only); the Default view installs
  // for all users.
  scope = $state<Scope>('system');
  readonly forThisUser = $derived(this.mode === 'advanced' && this.scope === 'user');
  // The page offers no way to change the destinations; they are the platform's folders, the
  // user's own for this user alone, where a format for all users only is never chosen.
  readonly formats = $derived.by(() => formatRows(this.product, this.isMac, this.forThisUser ? 'user' : 'system'));
  // Each format on one line of the Advanced view, where there are more than the window holds in two.
  readonly compactRows = $derived(compactRows(this.formats.length));
  readonly formatChoices = $derived(
    this.formats.map((f) => ({ ...f, chosen: !f.allUsersOnly && this.chosen[f.key] !== false })),
  );
  appVersion = $state('');
  pluginsExist = $state(false);
  // The install record's verification: null without a record (or when it could not be read).
  verification = $state<unknown>(null);
  // The pre-flight reading for the current choices: null while there is none (a native side
  // without it, or a failed reading), and then the page goes by `pluginsExist` as before.
  reading = $state.raw<Reading | null>(null);
  mounted = $state(false);
  screen = $state<Screen>('menu');
  task = $state<Task>('install');
  progress = $state(0);

  readonly showPathWarning = $derived(isProtectedPath(this.libraryPath));
  readonly canInstall = $derived(canInstall({ mode: this.mode, formats: this.formatChoices }));
  // A recorded bundle gone or changed: installing again is a repair, whatever the versions say.
  readonly mainAction = $derived(
    needsRepair(this.verification)
      ? 'Repair'
      : this.reading
        ? versionAction(this.reading)
        : this.pluginsExist
          ? 'Update'
          : 'Install',
  );
  // Plain getters: cheap to recompute, and each derived field costs the page an accessor pair.
  // The line under the options that says what the main button does: what a repair puts right, or
  // the versions an update or a downgrade goes from and to.
  get upgrade() {
    if (this.mainAction === 'Repair') return repairLine(this.verification, this.product.formats, this.product.product);
    return this.reading && upgradeLine(this.reading);
  }
  // What stands in the way of an install, said on the menu before anything is pressed; the same
  // is checked once more when the button is pressed.
  get hostsNote() {
    return this.reading ? hostsNote(this.reading, this.product.product) : '';
  }
  get spaceNote() {
    return this.reading ? spaceShortage(this.reading, this.product.product) : '';
  }
  get strays() {
    return this.reading?.strays ?? [];
  }
  // Something to remove: the check found the plug-in, or the record names it.
  readonly canUninstall = $derived(this.pluginsExist || this.verification !== null);
  readonly texts = $derived(texts(this.task, this.product.product));
  // The sentence under the orb: the steps of an install as it counts, one sentence for a removal.
  readonly statusText = $derived(
    this.task === 'install' ? statusSentence(this.progress) : `Removing ${this.product.product}...`,
  );
  // The height of what the menu adds under the options, as laid out (the menu measures it).
  additionsHeight = $state(0);
  readonly fit = $derived.by(() =>
    fitAdditions(
      windowHeight(this.mode, this.formats.length, this.showPathWarning),
      this.upgrade || this.hostsNote || this.spaceNote || this.strays.length ? this.additionsHeight : 0,
    ),
  );
  readonly windowHeight = $derived(this.fit.height);
  // The Default view's panel takes its height from its class; the others grow with the formats.
  readonly panelHeight = $derived.by(() =>
    this.showPathWarning || this.mode === 'advanced'
      ? `${panelHeight(this.mode, this.formats.length, this.showPathWarning)}px`
      : null,
  );

  // A confirmation box is open, or the reading before an install is under way: a second press
  // must not start another.
  #asking = false;
  // Only the newest reading is kept: an older one may answer last.
  #readings = 0;

  constructor(isMac: boolean) {
    this.isMac = isMac;
  }

  requestOptions(): InstallOptions {
    return buildInstallOptions({
      mode: this.mode,
      libraryPath: this.libraryPath,
      formats: this.formatChoices,
      forThisUser: this.forThisUser,
    });
  }

  // Asks the native side for what the menu shows, then keeps the check and the window's size in
  // step with the choices. Returns what stops the latter.
  start(): () => void {
    const stop = $effect.root(() => {
      // The answers depend on the view and the formats only (their folders are fixed), so a new
      // library folder alone does not ask again.
      $effect(() => {
        void [this.mode, this.formatChoices];
        if (this.mounted)
          untrack(() => {
            void this.runCheck();
            void this.read(this.requestOptions());
          });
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

  // The product's answer and the recorded folder are asked together: neither waits for the other.
  private async startUp() {
    const [product, saved] = await Promise.all([
      shell.getInstallerInfo().then(asProduct, (error) => {
        console.error('Error reading the installer information:', error);
        return null;
      }),
      shell.getDefaultLibraryPath().catch(() => null),
    ]);
    this.product = product ?? kNoProduct;
    this.libraryPath = typeof saved === 'string' && saved !== '' ? saved : defaultLibraryFolder(this.product, this.isMac);
    this.appVersion = await shell.appVersion().then(
      (v) => (typeof v === 'string' && v !== '' ? v : kFallbackVersion),
      () => kFallbackVersion,
    );
    await this.runCheck();
    await this.verify();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    this.mounted = true;
  }

  // The record of the install the choices are about: for all users, or this user's own.
  private async verify() {
    const args: { scope?: 'user' } = this.forThisUser ? { scope: 'user' } : {};
    this.verification = await shell.verifyInstallation(args).then(
      (v) => (v !== null && typeof v === 'object' ? v : null),
      (error) => {
        console.error('Error verifying the installation:', error);
        return null;
      },
    );
  }

  chooseScope(next: Scope) {
    const scoped = this.forThisUser;
    this.scope = next;
    if (scoped !== this.forThisUser) void this.verify();
  }

  // Overlapping checks are neither queued nor cancelled: whichever answers last decides.
  private runCheck(): Promise<void> {
    return shell.checkExistingPlugins(this.requestOptions()).then(
      (exists) => void (this.pluginsExist = exists === true),
      () => void (this.pluginsExist = false),
    );
  }

  private read(options: InstallOptions): Promise<Reading | null> {
    const n = ++this.#readings;
    return shell.inspectInstallation(options).then(asReading, () => null).then((reading) => {
      if (n === this.#readings) this.reading = reading;
      return reading;
    });
  }

  choose(key: string, on: boolean) {
    this.chosen[key] = on;
  }

  chooseMode(next: Mode) {
    const scoped = this.forThisUser;
    this.mode = next;
    // Only for me counts in the Advanced view alone: leaving or entering it changes the record.
    if (scoped !== this.forThisUser) void this.verify();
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

  // Where the native side reads the machine, it reads it once more (it may have changed since the
  // menu showed) and the install stops or asks before the password prompt; elsewhere it goes
  // straight on, as before.
  async install() {
    if (!this.canInstall || this.screen !== 'menu' || this.#asking) return;
    const options = this.requestOptions();
    if (this.reading) {
      this.#asking = true;
      const go = await this.preflight(options);
      this.#asking = false;
      if (!go) return;
    }
    await this.run('install', () => shell.installPlugins(options));
  }

  // A disk without room stops it as the native install would; a newer version installed and a
  // host running each ask, and anything but the go-ahead stops it. A downgrade cannot be undone by
  // the user, so there Return answers Cancel.
  private async preflight(options: InstallOptions): Promise<boolean> {
    const reading = await this.read(options);
    if (!reading) return true;
    const product = this.product.product;
    const shortage = spaceShortage(reading, product);
    if (shortage) {
      const install = texts('install', product);
      console.error(install.log, shortage);
      await shell.showErrorMessage(kNoSpaceTitle, shortage).catch(() => {});
      return false;
    }
    const questions = [
      [newerQuestion(reading, product), 'cancel'],
      [hostsQuestion(reading, product), 'ok'],
    ] as const;
    for (const [question, byDefault] of questions) {
      if (!question) continue;
      const go = await shell.confirm(`Install ${product}`, question.message, question.go, byDefault).catch(() => false);
      if (go !== true) return false;
    }
    return true;
  }

  // The file manager opens the folder that holds the copy, so that the user can remove it.
  showStray(path: string) {
    shell.openUrl(folderUrl(path)).catch((error) => console.error('Error showing the folder:', error));
  }

  // Asks first, with the native confirmation box; the sound library is never part of it.
  async uninstall() {
    if (this.screen !== 'menu' || this.#asking) return;
    this.#asking = true;
    const product = this.product.product;
    const confirmed = await shell
      .confirm(`Uninstall ${product}`, `Remove ${product} from this Mac? Your sound library is kept.`, 'Uninstall', 'cancel')
      .catch((error) => console.error('Error asking to uninstall:', error));
    this.#asking = false;
    if (confirmed !== true) return;
    await this.run('uninstall', () => shell.uninstallPlugins(this.requestOptions()));
  }

  // The installing screen at 0 % while the native side works; then the count-up and the success
  // screen, or the menu again with the failure text in a native message box. The request waits
  // until the installing screen is on screen: the work holds the window's main thread.
  private async run(task: Task, request: () => Promise<unknown>) {
    if (this.screen !== 'menu') return;
    this.task = task;
    this.screen = 'installing';
    this.progress = 0;
    await shownOnScreen();
    try {
      await request();
    } catch (error) {
      this.screen = 'menu';
      console.error(this.texts.log, error);
      await shell.showErrorMessage(this.texts.failure, shell.errorText(error)).catch(() => {});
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
