import { describe, expect, it } from 'vitest';
import { asProduct, defaultLibraryFolder, formatRows, type ProductInfo } from '../../src/lib/product';

const answer: ProductInfo = {
  product: 'Wíd get',
  company: 'Acme & Söhne',
  version: '2.0',
  libraryFolder: '/Users/Shared/Acme & Söhne/Wíd get',
  formats: [
    { key: 'vst3', label: 'VST3', longLabel: 'VST3', requestKey: 'vst3Path', folders: { system: '/S/VST3', user: '/U/VST3' } },
    { key: 'au', label: 'AU', longLabel: 'Audio Unit', requestKey: 'auPath', folders: { system: '/S/Components', user: '/U/C' } },
    { key: 'clap', label: 'CLAP', longLabel: 'CLAP', requestKey: 'clapPath', folders: { system: '/S/CLAP', user: null } },
  ],
};

describe('the start-up answer', () => {
  const shapes: [string, unknown, boolean][] = [
    ['the answer as it comes', answer, true],
    ['no formats at all', { ...answer, formats: [] }, true],
    ['null', null, false],
    ['a text', 'Widget', false],
    ['formats not a list', { ...answer, formats: {} }, false],
    ['a product that is no text', { ...answer, product: 1 }, false],
    ['a format without its request key', { ...answer, formats: [{ ...answer.formats[0], requestKey: undefined }] }, false],
    ['a user folder that is no text', { ...answer, formats: [{ ...answer.formats[0], folders: { system: '/S', user: 3 } }] }, false],
  ];
  it.each(shapes)('%s', (_name, value, ok) => {
    expect(asProduct(value)).toEqual(ok ? value : null);
  });

  it('gives a switch per format, with the Mac folders on a Mac and no Audio Unit elsewhere', () => {
    expect(formatRows(answer, true).map((f) => [f.key, f.path])).toEqual([
      ['vst3', '/S/VST3'],
      ['au', '/S/Components'],
      ['clap', '/S/CLAP'],
    ]);
    expect(formatRows(answer, false).map((f) => [f.key, f.path])).toEqual([
      ['vst3', 'C:\\Program Files\\Common Files\\VST3'],
      ['clap', 'C:\\Program Files\\Common Files\\CLAP'],
    ]);
    expect(defaultLibraryFolder(answer, true)).toBe(answer.libraryFolder);
    expect(defaultLibraryFolder(answer, false)).toBe('C:\\Users\\Public\\Acme & Söhne\\Wíd get');
  });
});
