#include "shell/page_scripts.hpp"

namespace lumivare::shell {
namespace {

// The bridge: window.__LUMIVARE_INTERNALS__ with invoke, listen, unlisten
// and emit (the shell calls emit to deliver an event). Replies come back as
// {"ok", "value" | "error"} text, so a rejection keeps its JSON value (a
// command error object or the shell's string).
constexpr std::string_view kBridge = R"js(
  if (window.__LUMIVARE_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.{handler};
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var create = Object.create;
  var ownNames = Object.keys;
  var freeze = Object.freeze;
  var isFrozen = Object.isFrozen;
  var key = "{key}";
  var listeners = new Map();
  var nextListener = 1;
  var report = typeof reportError === "function" ? reportError : function (error) {
    setTimeout(function () { throw error; });
  };

  // A large reply comes in parts, most of them named by their number in
  // an earlier reply of the same command (its base) whose parts are kept
  // here, frozen, so that a value shared between replies stays as it was
  // sent. A call names the newest reply of its command; that one is kept
  // until the call's answer has been read.
  var kept = new Map();
  var newest = new Map();

  function deepFreeze(value) {
    if (typeof value !== "object" || value === null || isFrozen(value)) return value;
    freeze(value);
    var names = ownNames(value);
    for (var i = 0; i < names.length; i++) deepFreeze(value[names[i]]);
    return value;
  }

  function prune() {
    var current = Array.from(newest.values());
    Array.from(kept.entries()).forEach(function (entry) {
      if (entry[1].holds === 0 && current.indexOf(entry[0]) < 0) kept.delete(entry[0]);
    });
  }

  function release(base) {
    if (base === undefined) return;
    kept.get(base).holds -= 1;
    prune();
  }

  function compose(cmd, reply) {
    var base = reply.base === 0 ? null : kept.get(reply.base);
    if (base === undefined) throw "the shell's answer names a reply this page no longer holds";
    var value = reply.value;
    var parts = new Array(reply.parts.length);
    for (var i = 0; i < parts.length; i++) {
      var part = reply.parts[i];
      var piece = typeof part[2] === "number" ? base.parts[part[2]] : deepFreeze(part[2]);
      parts[i] = piece;
      if (part[0] === null) value[part[1]] = piece;
      else if (part[1] < 0) value[part[0]] = piece;
      else value[part[0]][part[1]] = piece;
    }
    kept.set(reply.id, { parts: parts, holds: 0 });
    newest.set(cmd, reply.id);
    prune();
    return value;
  }

  function send(fields) {
    // A message without a prototype: a setter or a toJSON that a page
    // script put on Object.prototype never sees the key.
    var message = create(null);
    var names = ownNames(fields);
    for (var i = 0; i < names.length; i++) message[names[i]] = fields[names[i]];
    message.key = key;
    var cmd = fields.kind === "invoke" ? fields.cmd : null;
    var base = cmd === null ? undefined : newest.get(cmd);
    if (base !== undefined) {
      message.base = base;
      kept.get(base).holds += 1;
    }
    return post(stringify(message)).then(function (text) {
      try {
        var reply = parse(text);
        if (reply.ok && reply.parts) return compose(cmd, reply);
        if (reply.ok) return reply.value;
        throw reply.error;
      } finally {
        release(base);
      }
    }, function (error) {
      release(base);
      throw error;
    });
  }

  function invoke(cmd, args) {
    return send({ kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    var id = nextListener++;
    var forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(
      function () { return id; },
      function (error) { forget(event, id); throw error; });
  }

  function forget(event, id) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (forEvent.size === 0) listeners.delete(event);
  }

  function unlisten(event, id) {
    forget(event, id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function emit(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    Array.from(forEvent.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (error) {
        report(error);
      }
    });
  }

  function dragRegionAllows(target) {
    for (var node = target, self = true; node; node = node.parentElement, self = false) {
      var mark = node.getAttribute("{drag}");
      if (mark === null) continue;
      if (mark === "false") return false;
      return mark === "deep" || self;
    }
    return false;
  }

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || event.detail > 1) return;
    if (!(event.target instanceof Element) || !dragRegionAllows(event.target)) return;
    event.preventDefault();
    invoke("plugin:window|start_dragging", {}).catch(function () {});
  });
)js";

// Links that ask for a new window (or are clicked with Ctrl or Shift) go to
// the system browser when they use a scheme it can handle; every other
// link keeps its normal behaviour.
constexpr std::string_view kOpener = R"js(
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(link.getAttribute("href"), document.baseURI);
    } catch (error) {
      return;
    }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    send({ kind: "open", url: url.href }).catch(function () {});
  });
)js";

// alert shows a native message and returns at once; confirm returns a
// promise of true (OK) or false.
constexpr std::string_view kDialog = R"js(
  window.alert = function (message) {
    send({ kind: "alert", message: message === undefined ? "" : String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return send({ kind: "confirm", message: message === undefined ? "" : String(message) });
  };
)js";

constexpr std::string_view kExport = R"js(
  Object.defineProperty(window, "__LUMIVARE_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit }),
    writable: false,
    enumerable: false,
    configurable: false
  });
)js";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string page_bridge_script(const PageScriptOptions& options) {
  std::string body(kBridge);
  body = replace_all(std::move(body), "{handler}", kMessageHandlerName);
  body = replace_all(std::move(body), "{key}", options.invoke_key);
  body = replace_all(std::move(body), "{drag}", kDragRegionAttribute);
  if (options.opener) body += kOpener;
  if (options.dialog) body += kDialog;
  body += kExport;
  return "(function () {\n  \"use strict\";" + body + "})();\n";
}

}  // namespace lumivare::shell
