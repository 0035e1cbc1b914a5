// A small W3C WebDriver client over fetch: just the endpoints these tests use.

export class WebDriverError extends Error {
  constructor(status, body) {
    const value = body && body.value ? body.value : {};
    super(`${value.error ?? `HTTP ${status}`}: ${value.message ?? JSON.stringify(body)}`);
    this.status = status;
    this.code = value.error;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const parsed = text ? JSON.parse(text) : {};
  if (!response.ok) throw new WebDriverError(response.status, parsed);
  return parsed.value;
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class Session {
  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: capabilities },
    });
    return new Session(base, value.sessionId);
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.call('GET', '/url');
  }
  navigate(url) {
    return this.call('POST', '/url', { url });
  }
  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }
  // `script` gets its arguments and, last, the callback that ends it.
  executeAsync(script, args = []) {
    return this.call('POST', '/execute/async', { script, args });
  }
  windowRect() {
    return this.call('GET', '/window/rect');
  }
  async find(css) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }
  click(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }
  // Presses and lets go of each key in turn, as typed on the keyboard (WebDriver's key codes:
  // '\uE006' Return, '\uE00C' Escape, '\uE004' Tab).
  keys(...keys) {
    const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    return this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }
  alertText() {
    return this.call('GET', '/alert/text');
  }
  acceptAlert() {
    return this.call('POST', '/alert/accept', {});
  }
  setTimeouts(timeouts) {
    return this.call('POST', '/timeouts', timeouts);
  }
  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}
