// A small W3C WebDriver client: plain HTTP to WebKitWebDriver, no packages.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(status, body) {
    const v = body && body.value;
    super(`WebDriver ${status}: ${v && v.error ? `${v.error}: ${v.message}` : JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

export async function request(base, method, path, body, timeoutMs = 90000) {
  const res = await fetch(base + path, {
    signal: AbortSignal.timeout(timeoutMs),
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed = null;
  try { parsed = text ? JSON.parse(text) : null; } catch { parsed = { raw: text }; }
  if (!res.ok) throw new WebDriverError(res.status, parsed);
  return parsed ? parsed.value : null;
}

// One automation session against a driver at `base` (http://127.0.0.1:PORT).
export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  setTimeouts(t) { return this.cmd('POST', '/timeouts', t); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }

  // Runs `script` (a function body) in the page; `arguments` holds `args`.
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }

  // Like execute, but the script calls the last argument with its result.
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT_KEY];
  }
  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT_KEY]);
  }
  click(el) { return this.cmd('POST', `/element/${el}/click`, {}); }
  text(el) { return this.cmd('GET', `/element/${el}/text`); }
  sendKeys(el, text) { return this.cmd('POST', `/element/${el}/value`, { text }); }
  elementRef(el) { return { [ELEMENT_KEY]: el }; }

  // Switches into the frame element `el`, or back to the top with null.
  switchToFrame(el) { return this.cmd('POST', '/frame', { id: el === null ? null : this.elementRef(el) }); }
  switchToParent() { return this.cmd('POST', '/frame/parent', {}); }

  // A PNG of the page, as a Buffer.
  async screenshot() {
    const b64 = await this.cmd('GET', '/screenshot');
    return Buffer.from(b64, 'base64');
  }

  async delete() {
    try { await request(this.base, 'DELETE', `/session/${this.id}`); } catch { /* the program may be gone */ }
  }
}
