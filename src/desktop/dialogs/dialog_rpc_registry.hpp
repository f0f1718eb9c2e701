// DialogRpcRegistry: the dialog requests waiting for the main page's answer.
//
// The page answers once through the command dialog_reply. There is no time
// limit: cancel_all answers every open request "cancelled" when the main window
// goes away or the program exits. Thread-safe, as every ReplyRegistry.
#pragma once

#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/runtime/reply_registry.hpp"

namespace quorin::desktop {

class DialogRpcRegistry : public ReplyRegistry<DialogResponse> {
 public:
  // Answers every open request "cancelled" and empties the table; ids go on counting.
  void cancel_all() {
    answer_all([] { return DialogResponse{DialogResponse::Cancelled{}}; });
  }
};

}  // namespace quorin::desktop
