// How the screens come and go: a linear fade, and no clicks on a screen that is on its way out.
import { fade } from 'svelte/transition';
import { linear } from 'svelte/easing';

export const kScreenFadeMs = 280;

export function screenFade(node: Element) {
  return fade(node, { duration: kScreenFadeMs, easing: linear });
}

// Resolves once the screen just chosen is what the window shows: its fade is over and a frame with
// it has been drawn (the second frame's callbacks run only after the first was). Work that holds
// the window's main thread (the password prompt, the root command) starts after this, or the
// window would show the screen before it for as long as the work runs.
// On a busy machine the fades run behind the clock, so the fade's time alone is not enough: every
// fade still running (an animation that ends; the orb's endless ones do not) is waited for too.
export async function shownOnScreen(): Promise<void> {
  await new Promise((elapsed) => setTimeout(elapsed, kScreenFadeMs));
  if (typeof document !== 'undefined' && typeof document.getAnimations === 'function') {
    const fades = document
      .getAnimations()
      .filter((a) => Number.isFinite(Number(a.effect?.getComputedTiming().endTime ?? Infinity)));
    await Promise.all(fades.map((a) => a.finished.catch(() => undefined)));
  }
  await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn(undefined))));
}

// A screen on its way out must not take a second click (a second install, say). A quick failure
// brings the same menu element back mid-fade, so arriving undoes it.
export function freezeWhileLeaving(node: HTMLElement) {
  node.addEventListener('outrostart', () => (node.inert = true));
  node.addEventListener('introstart', () => (node.inert = false));
}
