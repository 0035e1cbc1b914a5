// How the screens come and go: a linear fade, and no clicks on a screen that is on its way out.
import { fade } from 'svelte/transition';
import { linear } from 'svelte/easing';

export function screenFade(node: Element) {
  return fade(node, { duration: 280, easing: linear });
}

// A screen on its way out must not take a second click (a second install, say). A quick failure
// brings the same menu element back mid-fade, so arriving undoes it.
export function freezeWhileLeaving(node: HTMLElement) {
  node.addEventListener('outrostart', () => (node.inert = true));
  node.addEventListener('introstart', () => (node.inert = false));
}
