import { afterEach, describe, expect, it } from 'vitest';
import { errorText, invoke, resizeWindow } from '../../src/lib/bridge';

type Call = { name: string; args: unknown };

function fakeShell(answer: (name: string) => Promise<unknown>): Call[] {
  const calls: Call[] = [];
  (globalThis as { window?: unknown }).window = {
    __shell: {
      invoke(name: string, args: unknown) {
        calls.push({ name, args });
        return answer(name);
      },
    },
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('bridge', () => {
  it('rejects with a text when there is no native side', async () => {
    (globalThis as { window?: unknown }).window = {};
    await expect(invoke('app.version')).rejects.toBe('The native bridge is not available');
  });

  it('resizes as unlock, size, lock even when each step fails', async () => {
    const calls = fakeShell(() => Promise.reject('nope'));
    await resizeWindow(500, 475);
    expect(calls).toEqual([
      { name: 'window.set_resizable', args: { resizable: true } },
      { name: 'window.set_size', args: { width: 500, height: 475 } },
      { name: 'window.set_resizable', args: { resizable: false } },
    ]);
  });

  it.each([
    ['a native text stays as sent', 'Could not create library directory: x (os error 13)', 'Could not create library directory: x (os error 13)'],
    ['an Error gives its message', new Error('boom'), 'boom'],
    ['an object is shown as JSON', { code: 1 }, '{"code":1}'],
  ])('%s', (_name, error, expected) => expect(errorText(error)).toBe(expected));
});
