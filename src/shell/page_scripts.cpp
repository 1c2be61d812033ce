// The scripts the shell puts into every page of the application, at document start.
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell_impl.h"

namespace tandrel::shell {

namespace {

// window.__TANDREL_IPC__: commands and built-in operations through the "tandrel" message handler
// (JSON as text both ways), event listeners, and the delivery entry the shell calls.
constexpr const char* kIpcScript = R"JS((function () {
  'use strict';
  if (window.__TANDREL_IPC__) return;
  var token = @TOKEN@;
  var label = @LABEL@;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tandrel;
  var listeners = new Map();  // event name -> Map(id -> handler)

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    if (!channel) return Promise.reject('Keine Verbindung zur Anwendung');
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    if (text === undefined) text = 'null';
    return channel.postMessage(token + '\n' + String(cmd) + '\n' + text).then(function (reply) {
      if (typeof reply !== 'string') return reply === undefined ? null : reply;
      return reply.length ? JSON.parse(reply) : null;
    }, function (e) {
      throw errorText(e);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('Kein Handler angegeben');
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var forEvent = listeners.get(event);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(id, handler);
      return id;
    });
  }

  function unlisten(id) {
    var name = null;
    listeners.forEach(function (forEvent, event) {
      if (forEvent.delete(id)) {
        name = event;
        if (!forEvent.size) listeners.delete(event);
      }
    });
    if (name === null) return Promise.resolve();
    return invoke('plugin:event|unlisten', { event: name, eventId: id }).then(function () {});
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
      .then(function () {});
  }

  function deliver(event, payloadText) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      payload = payloadText;
    }
    Array.from(forEvent).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  Object.defineProperty(window, '__TANDREL_IPC__', {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      listen: listen,
      unlisten: unlisten,
      emit: emit,
      __deliver: deliver
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

// The shell plugin: a click on (or inside) a link with target "_blank" to a web, mail or
// telephone address opens it with the desktop's default handler, not in the view.
constexpr const char* kLinksScript = R"JS((function () {
  'use strict';
  var external = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var path = e.composedPath ? e.composedPath() : [e.target];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName && el.tagName.toLowerCase() === 'a' && typeof el.href === 'string') {
        link = el;
        break;
      }
    }
    if (!link || link.target !== '_blank') return;
    var url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (_) {
      return;
    }
    if (external.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var ipc = window.__TANDREL_IPC__;
    if (ipc) ipc.invoke('plugin:shell|open', { path: url.href }).catch(function (err) { console.error(err); });
  });
})();
)JS";

std::string replace_all(std::string text, std::string_view key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Line and paragraph separators are legal in JSON but end a line in older script parsers.
  out = replace_all(std::move(out), "\u2028", "\\u2028");
  return replace_all(std::move(out), "\u2029", "\\u2029");
}

std::string ipc_page_script(std::string_view label, std::string_view token) {
  std::string script = replace_all(kIpcScript, "@TOKEN@", js_string(token));
  return replace_all(std::move(script), "@LABEL@", js_string(label));
}

std::string shell_links_page_script() { return kLinksScript; }

}  // namespace tandrel::shell
