// The injected page scripts. They run before the page's own scripts, so everything they rely on is
// captured at once and the page cannot replace it afterwards.
#include "page_scripts.hpp"

#include "shell/app.hpp"

namespace shell {

std::string drag_region_script() {
  return R"JS((() => {
  const invoke = window.__shell && window.__shell.invoke;
  if (!invoke) return;
  // Capture phase: the page stopping the event must not make the window immovable.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-shell-drag-region')) return;
    invoke('window.start_dragging', {}).catch(() => {});
  }, true);
})();
)JS";
}

std::string opener_script() {
  return R"JS((() => {
  const invoke = window.__shell && window.__shell.invoke;
  if (!invoke) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  // On window in the bubbling phase: runs after the page's own handlers, so a link the page has
  // already dealt with (preventDefault) stays the page's.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = start ? start.closest('a[href]') : null;
    if (!link) return;
    const target = link.getAttribute('target');
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    invoke('opener.open_url', { url: url.href }).catch(() => {});
  });
})();
)JS";
}

}  // namespace shell
