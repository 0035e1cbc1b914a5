// Who the installer is, as the native side tells the page at start-up: the product's names and
// version, the sound library's default folder, and the formats its payload holds, each with its
// folders per scope. The page names no product, company or format of its own.
export interface FormatOffer {
  key: string;
  label: string;
  longLabel: string;
  // The request's key for its folder ("vst3Path").
  requestKey: string;
  // The user's folder is null where the format is for all users only.
  folders: { system: string; user: string | null };
}

export interface ProductInfo {
  product: string;
  company: string;
  version: string;
  libraryFolder: string;
  formats: FormatOffer[];
}

// Before the answer, or without one: nothing to name and nothing to offer.
export const kNoProduct: ProductInfo = { product: '', company: '', version: '', libraryFolder: '', formats: [] };

const isText = (v: unknown): v is string => typeof v === 'string';

function asFormat(value: unknown): FormatOffer | null {
  const f = value as FormatOffer | null;
  const folders = f?.folders;
  const ok =
    [f?.key, f?.label, f?.longLabel, f?.requestKey, folders?.system].every(isText) &&
    (folders?.user === null || isText(folders?.user));
  return ok ? f : null;
}

// An answer of another shape is none: the page then offers nothing rather than guessing.
export function asProduct(value: unknown): ProductInfo | null {
  const p = value as ProductInfo | null;
  if (![p?.product, p?.company, p?.version, p?.libraryFolder].every(isText) || !Array.isArray(p?.formats)) return null;
  const formats = p.formats.map(asFormat);
  return formats.every((f) => f !== null) ? { ...p, formats } : null;
}

// Off a Mac the hosts look elsewhere and there are no Audio Units; the page keeps those folders.
const kWindowsFolders: Record<string, string> = {
  vst3: 'C:\\Program Files\\Common Files\\VST3',
  aax: 'C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins',
  clap: 'C:\\Program Files\\Common Files\\CLAP',
};

// For whom an install is: all users (the system's folders) or this user alone (the user's own).
export type Scope = 'system' | 'user';

// One switch of the window: a format the payload holds and the folder it goes to here. A format
// whose hosts read the system's folder alone has none for this user alone.
export interface FormatRow {
  key: string;
  label: string;
  requestKey: string;
  path: string;
  allUsersOnly: boolean;
}

export function formatRows(product: ProductInfo, isMac: boolean, scope: Scope = 'system'): FormatRow[] {
  return product.formats.flatMap(({ key, label, requestKey, folders }) => {
    if (isMac && scope === 'user') {
      return [{ key, label, requestKey, path: folders.user ?? '', allUsersOnly: folders.user === null }];
    }
    const path = isMac ? folders.system : kWindowsFolders[key];
    return path ? [{ key, label, requestKey, path, allUsersOnly: false }] : [];
  });
}

export function defaultLibraryFolder(product: ProductInfo, isMac: boolean): string {
  if (isMac || product.product === '') return product.libraryFolder;
  return `C:\\Users\\Public\\${product.company}\\${product.product}`;
}
