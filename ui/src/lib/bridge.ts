// The one way the page reaches the native side: the installer's commands and the shell's services.
import type { InstallOptions } from './options';
import type { Verification } from './verification';

declare global {
  interface Window {
    __shell?: { invoke(name: string, args?: Record<string, unknown>): Promise<unknown> };
  }
}

export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = window.__shell;
  if (!shell) return Promise.reject('The native bridge is not available');
  return shell.invoke(name, args) as Promise<T>;
}

// The native side rejects with its failure text as a plain string; anything else is flattened so
// the user never sees "[object Object]".
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// Who the installer is and which formats it offers (ProductInfo).
export const getInstallerInfo = () => invoke<unknown>('get_installer_info');
export const getDefaultLibraryPath = () => invoke<string | null>('get_default_library_path');
export const checkExistingPlugins = (options: InstallOptions) =>
  invoke<boolean>('check_existing_plugins', { options });
// What is installed and at which version, the hosts running, the room on each disk, stray copies.
export const inspectInstallation = (options: InstallOptions) => invoke<unknown>('inspect_installation', { options });
export const installPlugins = (options: InstallOptions) => invoke<null>('install_plugins', { options });
export const uninstallPlugins = (options: InstallOptions) => invoke<null>('uninstall_plugins', { options });
// Null when nothing was recorded.
// The record of the install for this user alone with `{ scope: 'user' }`.
export const verifyInstallation = (args: { scope?: 'user' } = {}) =>
  invoke<Verification | null>('verify_installation', args);

export const appVersion = () => invoke<string>('app.version');
export const setResizable = (resizable: boolean) => invoke<null>('window.set_resizable', { resizable });
export const setSize = (width: number, height: number) => invoke<null>('window.set_size', { width, height });
export const startDragging = () => invoke<null>('window.start_dragging', {});
export const closeWindow = () => invoke<null>('window.close', {});

export const pickDirectory = (defaultPath: string) =>
  invoke<string | null>('dialog.open', { directory: true, multiple: false, defaultPath });
export const showErrorMessage = (title: string, message: string) =>
  invoke<null>('dialog.message', { message, title, kind: 'error' });
// A question answered by its buttons' verbs. Where going on cannot be undone, Cancel is the button
// Return presses.
export const confirm = (title: string, message: string, okLabel: string, defaultButton: 'ok' | 'cancel' = 'ok') =>
  invoke<boolean>('dialog.confirm', { message, title, kind: 'warning', okLabel, cancelLabel: 'Cancel', defaultButton });
export const openUrl = (url: string) => invoke<null>('opener.open_url', { url });

// A size change of the frameless window only sticks while it is resizable; the user must never be
// able to drag its edges, so it is locked again whatever happened in between.
export async function resizeWindow(width: number, height: number): Promise<void> {
  await setResizable(true).catch(() => {});
  await setSize(width, height).catch(() => {});
  await setResizable(false).catch(() => {});
}
