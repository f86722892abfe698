/*
 * Builds the JavaScript for one web view by filling five placeholders in a fixed template. In the
 * page, the script defines a frozen `window.__TOLM__` whose commands go through `send`: it posts
 * any pending event names first, adds the key, measures the message against the budget, posts it
 * and unwraps the JSON envelope that answers. Events come back through `_deliver`, which parses
 * the payload once and runs each handler from a copied list, so a handler may unlisten while it
 * runs. A second run in the same page returns at once, since the object already exists.
 */
#include "platform/bridge_script.h"

#include <nlohmann/json.hpp>

#include "platform/bridge_message.h"

namespace tolm::platform {

namespace {

// Kept as one raw string so it reads as the JavaScript it is. The three
// values are JSON string literals, which are valid JavaScript.
constexpr const char* kTemplate = R"JS((function () {
  'use strict';
  if (window.__TOLM__) return;
  var LABEL = @LABEL@;
  var KEY = @KEY@;
  var VERSION = @VERSION@;
  var BUDGET = @BUDGET@;
  var TOO_LARGE = @TOO_LARGE@;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tolm;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var hasOwn = Object.prototype.hasOwnProperty;

  // The native side sends a page only the events it listens for: a level
  // many times a second costs a page without a listener nothing. The names
  // go in one message per task, and always ahead of any later message, so a
  // call made right after listen() finds its events' listener registered.
  var unsent = [];
  function flushListens() {
    if (!unsent.length || !post) return;
    var events = unsent;
    unsent = [];
    post({ kind: 'listen', events: events, key: KEY }).catch(function () {});
  }

  // One message in, one envelope out: {"ok": value} or {"error": text},
  // as JSON text, parsed here so the native key order survives.
  function tooLarge(message) {
    if (BUDGET === null) return false;
    var text = JSON.stringify(message);
    if (typeof text !== 'string') return false;
    return (/[^\u0000-\u00ff]/.test(text) ? text.length * 2 : text.length) > BUDGET;
  }

  function send(message) {
    if (!post) return Promise.reject('The native bridge is unavailable');
    flushListens();
    message.key = KEY;
    if (tooLarge(message)) return Promise.reject(TOO_LARGE);
    return post(message).then(function (envelope) {
      var answer = JSON.parse(envelope);
      if (answer && hasOwn.call(answer, 'error')) throw answer.error;
      return answer ? answer.ok : null;
    });
  }

  var listeners = new Map();
  var announced = new Set();
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a function');
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) {
      set = new Map();
      listeners.set(event, set);
      if (!announced.has(event)) {
        announced.add(event);
        if (!unsent.length) Promise.resolve().then(flushListens);
        unsent.push(String(event));
      }
    }
    set.set(id, handler);
    return function unlisten() {
      var s = listeners.get(event);
      if (s) { s.delete(id); if (!s.size) listeners.delete(event); }
    };
  }

  function deliver(event, payloadText) {
    var set = listeners.get(event);
    if (!set) return;
    var payload = JSON.parse(payloadText);
    Array.from(set.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (err) {
        console.error(err);
      }
    });
  }

  function windowOp(op) { return send({ kind: 'window', op: op }); }

  var api = {
    label: LABEL,
    invoke: function (cmd, args) {
      return send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: listen,
    emit: function (event, payload) {
      return send({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return send({ kind: 'emit', target: String(target), event: String(event),
                    payload: payload === undefined ? null : payload });
    },
    version: function () { return Promise.resolve(VERSION); },
    openUrl: function (url) { return send({ kind: 'open', url: String(url) }); },
    window: Object.freeze({
      label: LABEL,
      hide: function () { return windowOp('hide'); },
      show: function () { return windowOp('show'); },
      setFocus: function () { return windowOp('focus'); },
      startDragging: function () { return windowOp('drag'); }
    }),
    _deliver: deliver
  };
  // Lets the native side time start-up (DOMContentLoaded of each page).
  document.addEventListener('DOMContentLoaded', function () {
    if (post) post({ kind: 'ready', key: KEY }).catch(function () {});
  }, { once: true });

  Object.defineProperty(window, '__TOLM__', {
    value: Object.freeze(api), writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// Swaps the first occurrence of a token for its value, which is enough because each token stands
// once in the template.
void replace(std::string& text, const std::string& token, const std::string& value) {
    auto pos = text.find(token);
    // A token that is not found leaves the text as it is; passing `npos` on to
    // `std::string::replace` would throw.
    if (pos != std::string::npos) text.replace(pos, token.size(), value);
}

}  // namespace

std::string bridge_script(const std::string& window_label, const std::string& key,
                          const std::string& version, std::optional<std::size_t> budget) {
    // Gives a value as a quoted literal, quotes included, which is why the tokens stand bare in
    // the template: a label `a"b` arrives as `"a\"b"`.
    auto literal = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    // Each call fills its own copy. A token renamed in the template must be renamed here too: one
    // left unfilled is a JavaScript syntax error, and the page would get no interface at all.
    std::string out = kTemplate;
    replace(out, "@LABEL@", literal(window_label));
    // The key stays a local variable of the script's function and is not a member of the object
    // given to the page; `send`, `flushListens` and the ready message attach it themselves.
    replace(out, "@KEY@", literal(key));
    replace(out, "@VERSION@", literal(version));
    // Goes in as a bare number or `null`, not as a string, since the page tests `BUDGET === null`
    // to skip measuring. A file-size limit of 65536 bytes gives a budget of 49152, and a message
    // of 30000 characters with one outside Latin-1 counts as 60000 and is refused.
    replace(out, "@BUDGET@", budget ? std::to_string(*budget) : "null");
    replace(out, "@TOO_LARGE@", literal(bridge::kTooLargeText));
    return out;
}

}  // namespace tolm::platform
