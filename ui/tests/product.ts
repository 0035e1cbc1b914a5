// The product the page's tests run for, as the native side's start-up answer gives it: the build's
// product information and the formats its payload holds (the debug build tree's, or the one
// HARMOLOOM_BUILD_DIR names). The tests name no product, company or folder of their own.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { ProductInfo } from '../src/lib/product';

const kRoot = resolve(import.meta.dirname, '../..');
const kBuild = process.env.HARMOLOOM_BUILD_DIR ?? resolve(kRoot, 'build/debug');

function buildFile(path: string): string {
  const file = resolve(kBuild, path);
  if (!existsSync(file)) {
    throw new Error(`${file} is missing: build the tree first (cmake --build --preset debug); the page's tests take the product from it`);
  }
  return readFileSync(file, 'utf8');
}

// The product information file the build embeds, as its cache names it.
function infoFile(): string {
  const cached = /^HARMOLOOM_INFO_JSON:FILEPATH=(.*)$/m.exec(buildFile('CMakeCache.txt'));
  return cached ? cached[1] : resolve(kRoot, 'installerContent/info.json');
}

interface PayloadFormat {
  key: string;
  label: string;
  longLabel: string;
  requestKey: string;
  systemFolder: string;
  userFolder: string;
}

const info = JSON.parse(readFileSync(infoFile(), 'utf8')) as Record<string, string>;
const payloadFormats = JSON.parse(buildFile('payload/payload-formats.json')) as PayloadFormat[];

// The home folder the scripted native side answers for.
export const kHome = '/Users/ada';

export const kAnswer: ProductInfo = {
  product: info.product,
  company: info.company,
  version: info.version,
  libraryFolder: info.libraryFolder ?? `/Users/Shared/${info.company}/${info.product}`,
  formats: payloadFormats.map((f) => ({
    key: f.key,
    label: f.label,
    longLabel: f.longLabel,
    requestKey: f.requestKey,
    folders: { system: f.systemFolder, user: f.userFolder ? `${kHome}/${f.userFolder}` : null },
  })),
};

export const kProduct = kAnswer.product;
export const kLibrary = kAnswer.libraryFolder;
export const has = (key: string) => kAnswer.formats.some((f) => f.key === key);
// A format's system folder; '' when the payload does not hold it.
export const folderOf = (key: string) => kAnswer.formats.find((f) => f.key === key)?.folders.system ?? '';
