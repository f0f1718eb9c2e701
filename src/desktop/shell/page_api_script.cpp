/*
 * Holds the script that gives a page its invoke and listen functions, and builds the small scripts
 * that deliver events to it. In the page, invoke posts to the ipc address and returns an
 * ArrayBuffer for a successful octet-stream response, and parsed JSON otherwise; a failed response
 * is thrown as text. Listeners are kept per event name in a map from id to handler. An event
 * script calls the hidden __dispatch, which walks a copy of that map, so handlers may add or
 * remove listeners while an event is being delivered.
 */
#include "desktop/shell/page_api_script.hpp"

namespace quorin::desktop::shell {
namespace {

// Everything the API relies on is taken at document start, before a page
// script could replace fetch, JSON or encodeURIComponent. The object is frozen
// and the global is neither writable nor configurable, so a page cannot swap
// the channel its own commands go through.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUORIN__")) return;
  const nativeFetch = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  // Where the commands are posted; a page's own worker posts its large saves
  // there too, since a request body of megabytes costs the thread that sends it.
  const ipcBase = "ipc://localhost/";
  const listeners = new Map();
  let nextListenerId = 1;

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error !== null && typeof error === "object" && typeof error.message === "string") return error.message;
    return String(error);
  }

  async function invoke(command, args) {
    let response;
    try {
      const body = stringify(args === undefined || args === null ? {} : args);
      response = await nativeFetch(ipcBase + encode(String(command)), {
        method: "POST",
        body: body,
        cache: "no-store",
      });
    } catch (error) {
      throw errorText(error);
    }
    let value;
    try {
      const type = response.headers.get("Content-Type") || "";
      value = response.ok && type.startsWith("application/octet-stream")
        ? await response.arrayBuffer()
        : await response.json();
    } catch (error) {
      throw errorText(error);
    }
    if (!response.ok) throw typeof value === "string" ? value : stringify(value);
    return value;
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("The event handler must be a function.");
    const name = String(event);
    const id = nextListenerId++;
    let handlers = listeners.get(name);
    if (handlers === undefined) {
      handlers = new Map();
      listeners.set(name, handlers);
    }
    handlers.set(id, handler);
    return Promise.resolve(function unlisten() {
      const current = listeners.get(name);
      if (current === undefined) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(name);
    });
  }

  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (handlers === undefined) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (error) {
        // Reported to the page as an unhandled rejection; the other listeners still run.
        Promise.reject(error);
      }
    }
  }

  const api = {
    core: Object.freeze({ invoke: invoke, ipcBase: ipcBase }),
    event: Object.freeze({ listen: listen }),
  };
  Object.defineProperty(api, "__dispatch", { value: dispatch });
  Object.defineProperty(window, "__QUORIN__", { value: Object.freeze(api) });
})();
)JS";

// The default error handler of dump() throws on invalid UTF-8; with replace, a payload holding a
// damaged string still reaches the page.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the life of the
// program.
std::string_view page_api_script() {
  return kScript;
}

std::string event_dispatch_script(std::string_view name, const nlohmann::json& payload) {
  return event_dispatch_script_for_text(name, json_text(payload));
}

// For the name "saved" and the payload {"id":7} the result is (function (api) { if (api)
// api.__dispatch("saved", {"id":7}); })(window.__QUORIN__); and the wrapping function returns
// nothing, so the script's value is undefined.
std::string event_dispatch_script_for_text(std::string_view name, std::string_view payload_json) {
  std::string script = "(function (api) { if (api) api.__dispatch(";
  // Dumping the name as a JSON string adds the quotes and escapes quotes and backslashes, so a
  // name cannot end the literal early.
  script += json_text(nlohmann::json(std::string(name)));
  script += ", ";
  // The payload becomes part of the script's source without any check, so the caller must pass
  // exactly one complete JSON value; an empty text would leave a dangling argument.
  script += payload_json;
  script += "); })(window.";
  // This must stay the same name that kScript defines on window, where it is spelled out
  // separately; if they differ, api is undefined and events are silently dropped.
  script += kPageApiGlobal;
  script += ");";
  return script;
}

}  // namespace quorin::desktop::shell
