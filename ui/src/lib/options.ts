// The request record sent with both the existing-plug-in check and the install.
export type Mode = 'default' | 'advanced';

// The library folder, each wanted format's folder under its request key ("vst3Path"), and, for an
// install for this user alone, "scope": "user".
export type InstallOptions = { libraryPath: string } & Record<string, string>;

export interface FormatChoice {
  requestKey: string;
  path: string;
  chosen: boolean;
}

export interface Choices {
  mode: Mode;
  libraryPath: string;
  // Only for me: the Advanced view's choice; the Default view installs for all users.
  forThisUser?: boolean;
  // The formats offered here, in the page's order.
  formats: FormatChoice[];
}

// An unwanted format is left out altogether: the native side reads a missing key as "not wanted".
// In the Default view every format goes, whatever the Advanced toggles say.
export function buildInstallOptions(c: Choices): InstallOptions {
  const all = c.mode === 'default';
  const options: InstallOptions = { libraryPath: c.libraryPath };
  for (const f of c.formats) if (all || f.chosen) options[f.requestKey] = f.path;
  if (c.forThisUser && !all) options.scope = 'user';
  return options;
}

export function canInstall(c: Pick<Choices, 'mode' | 'formats'>): boolean {
  return c.mode === 'default' || c.formats.some((f) => f.chosen);
}
