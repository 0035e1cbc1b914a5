// The one way the page reaches the native side.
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
