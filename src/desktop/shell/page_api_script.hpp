// The script the shell injects into every top-level document of the pages'
// own origin (and no other) before the page's own scripts run. It defines the frozen global window.__QUORIN__ with
// core.invoke (command, args) -> Promise of the answer, rejected with the error text, and event.listen(name, handler)
// -> Promise of an unlisten function; handlers receive {event, id, payload}. invoke is a fetch POST to the ipc scheme,
// so no script message handler is registered and window.webkit stays free for the page; core.ipcBase is the address
// it posts under, for a page's worker that posts large requests itself. Events arrive through
// event_dispatch_script, evaluated in the page.
//
// Constant text and pure functions; call them from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorin::desktop::shell {

// The page-visible name of the injected API object.
inline constexpr std::string_view kPageApiGlobal = "__QUORIN__";

// The injected script.
[[nodiscard]] std::string_view page_api_script();

// A script that hands one event to the page's listeners; it does nothing in a
// page without the API object and evaluates to undefined.
[[nodiscard]] std::string event_dispatch_script(std::string_view name, const nlohmann::json& payload);
// The same with the payload given as JSON text, inserted as written.
[[nodiscard]] std::string event_dispatch_script_for_text(std::string_view name, std::string_view payload_json);

}  // namespace quorin::desktop::shell
