// EditorRpcRegistry: the editor requests waiting for the main page's answer.
//
// The page's answer arrives through the command editor_rpc_reply. The waiter
// gives up after its own time limit and removes its entry; "setClosing" is sent
// with id 0, whose answers go nowhere. Thread-safe, as every ReplyRegistry.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/runtime/reply_registry.hpp"

namespace quorin::desktop {

using EditorRpcRegistry = ReplyRegistry<nlohmann::json>;

}  // namespace quorin::desktop
