// The handlers of the dialog host's and the sensitive-material window's
// commands, each named after its command and named in that command's row of
// the command table.
//
// Threads: the main thread, where these commands run; none of them waits.
#pragma once

#include "desktop/ipc/command.hpp"

namespace quorin::desktop::commands {

// Hands the main page's answer to the dialog request waiting for it.
[[nodiscard]] shell::IpcAnswer dialog_reply(Call& call, Args& args);

// Ends the sensitive-material session, telling its flow whether the user verified.
[[nodiscard]] shell::IpcAnswer sensitive_finish(Call& call, Args& args);

}  // namespace quorin::desktop::commands
