import { describe, expect, it } from 'vitest';
import { needsRepair } from '../../src/lib/verification';

const bundle = (state: string) => ({ format: 'vst3', path: '/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3', state });

describe('repair is offered', () => {
  it.each([
    ['no record', null, false],
    ['every bundle intact', { bundles: [bundle('intact'), bundle('intact')] }, false],
    ['a record without bundles', { bundles: [] }, false],
    ['one bundle differs', { bundles: [bundle('intact'), bundle('differs')] }, true],
    ['one bundle missing', { bundles: [bundle('missing')] }, true],
    ['a state it does not know', { bundles: [bundle('unreadable')] }, true],
    ['an answer without bundles', { product: 'Harmoloom' }, false],
    ['bundles that are not a list', { bundles: 'missing' }, false],
    ['a text', 'missing', false],
  ])('%s', (_name, verification, expected) => expect(needsRepair(verification)).toBe(expected));
});
