// The injected page scripts. They run before the page's own scripts, so everything they rely on is
// captured at once and the page cannot replace it afterwards.
#include "page_scripts.hpp"

#include "shell/app.hpp"

namespace shell {

std::string bridge_script(std::string_view call_url, std::string_view at_once_url) {
  // The addresses go in as JSON strings: they are ours, but still text inside a script.
  return "(() => {\n  const callUrl = " + Json(std::string(call_url)).dump() +
         ";\n  const atOnceUrl = " + Json(std::string(at_once_url)).dump() + ";\n" + R"JS(
  if (window.__shell) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const send = window.fetch;
  const text = window.Response && Response.prototype.text;
  const reason = (e) => String(e && e.message ? e.message : e);
  // The native side answers {"ok":true,"value":V} or {"ok":false,"error":T}; a rejection carries
  // the failure text itself.
  const decide = (answer) => {
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const settle = (raw) => {
    let answer;
    try {
      answer = parse(raw);
    } catch {
      throw 'Malformed answer from the native side';
    }
    return decide(answer);
  };
  // A synchronous request answers the many quick calls without waiting for the engine's next turn,
  // which at start-up comes only after the first layout and paint.
  const Request = window.XMLHttpRequest;
  const proto = Request && Request.prototype;
  const getter = (name) => (Object.getOwnPropertyDescriptor(proto, name) || {}).get;
  const [open, sendNow, status, responseText] = proto
    ? [proto.open, proto.send, getter('status'), getter('responseText')]
    : [];
  // The parsed answer, or null when this context cannot make the request (an engine without
  // synchronous requests to the scheme): then nothing has reached the native side.
  const callAtOnce = (message) => {
    if (!open || !sendNow || !status || !responseText) return null;
    try {
      const request = new Request();
      apply(open, request, ['POST', atOnceUrl, false]);
      apply(sendNow, request, [message]);
      return apply(status, request, []) === 200 ? parse(apply(responseText, request, [])) : null;
    } catch {
      return null;
    }
  };
  const post = (message) =>
    apply(send, window, [callUrl, { method: 'POST', body: message, cache: 'no-store' }]).then(
      (response) => apply(text, response, []).then(settle),
      (e) => {
        throw reason(e);
      },
    );
  // JSON would silently drop these and the native side would see different arguments.
  const strict = (key, value) => {
    const kind = typeof value;
    if (kind === 'function' || kind === 'symbol' || kind === 'bigint') {
      throw new TypeError(`the value of "${key}" is a ${kind}`);
    }
    return value;
  };
  function invoke(name, args) {
    if (typeof name !== 'string' || name === '') {
      return Promise.reject('The command name must be a non-empty string');
    }
    if (args === undefined || args === null) args = {};
    if (typeof args !== 'object' || Array.isArray(args)) {
      return Promise.reject(`Arguments of ${name} must be an object`);
    }
    let message;
    try {
      message = stringify({ name, args }, strict);
    } catch (e) {
      return Promise.reject(`Arguments of ${name} cannot be sent: ${reason(e)}`);
    }
    if (!send || !text) return Promise.reject('The native bridge is not available');
    const answer = callAtOnce(message);
    if (answer === null) return post(message);
    if (answer.pending !== undefined) return post(stringify({ await: answer.pending }));
    try {
      return Promise.resolve(decide(answer));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  Object.defineProperty(window, '__shell', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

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
