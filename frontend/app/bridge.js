'use strict';
// The one place that knows the name of the page-side interface the program
// injects at document start. Every other file goes through these five
// functions, and each answers sensibly when the page runs outside the
// program (a browser preview, the unit tests): no bridge, no native calls.

function nativeBridge() {
  const b = typeof window !== 'undefined' ? window.__TOLM__ : undefined;
  return b && typeof b.invoke === 'function' ? b : null;
}

// A command's promise; rejects at once without the bridge.
function bridgeInvoke(cmd, args) {
  const b = nativeBridge();
  if (!b) return Promise.reject(new Error('The native bridge is unavailable'));
  return b.invoke(cmd, args === undefined ? {} : args);
}

// Calls handler(payload) for each `event`. Resolves to a function that
// stops listening, once the listener is attached.
function bridgeListen(event, handler) {
  const b = nativeBridge();
  if (!b || typeof b.listen !== 'function') return Promise.resolve(() => {});
  try {
    const off = b.listen(event, (msg) => handler(msg && typeof msg === 'object' && 'payload' in msg ? msg.payload : msg));
    return Promise.resolve(off).then((f) => (typeof f === 'function' ? f : () => {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

// A page-to-page event to every window.
function bridgeEmit(event, payload) {
  const b = nativeBridge();
  if (!b || typeof b.emit !== 'function') return Promise.reject(new Error('The native bridge is unavailable'));
  return b.emit(event, payload === undefined ? null : payload);
}

// The program's version text.
function bridgeVersion() {
  const b = nativeBridge();
  if (!b || typeof b.version !== 'function') return Promise.reject(new Error('The native bridge is unavailable'));
  return Promise.resolve(b.version());
}

// Hands an http(s), mailto or tel URL to the system opener.
function bridgeOpenUrl(url) {
  const b = nativeBridge();
  if (!b || typeof b.openUrl !== 'function') return Promise.reject(new Error('The native bridge is unavailable'));
  return b.openUrl(url);
}
