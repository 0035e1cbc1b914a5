// The request record sent with both the existing-plug-in check and the install.
export type Mode = 'default' | 'advanced';

export interface InstallOptions {
  libraryPath: string;
  vst3Path?: string;
  auPath?: string;
  aaxPath?: string;
}

export interface Choices {
  mode: Mode;
  isMac: boolean;
  libraryPath: string;
  installVst3: boolean;
  vst3Path: string;
  installAu: boolean;
  auPath: string;
  installAax: boolean;
  aaxPath: string;
}

// An unwanted format is left out altogether: the native side reads a missing key as "not wanted".
// In the Default view every format goes, whatever the Advanced toggles say.
export function buildInstallOptions(c: Choices): InstallOptions {
  const all = c.mode === 'default';
  const options: InstallOptions = { libraryPath: c.libraryPath };
  if (all || c.installVst3) options.vst3Path = c.vst3Path;
  if (c.isMac && (all || c.installAu)) options.auPath = c.auPath;
  if (all || c.installAax) options.aaxPath = c.aaxPath;
  return options;
}

export function canInstall(c: Pick<Choices, 'mode' | 'isMac' | 'installVst3' | 'installAu' | 'installAax'>): boolean {
  return c.mode === 'default' || c.installVst3 || (c.isMac && c.installAu) || c.installAax;
}
