// The handlers of the settings window's commands, each named after its command
// and named in that command's row of the command table. The settings window's
// state and the rest of its commands are not built yet.
//
// Threads: the main thread, where these commands run; none of them waits.
#pragma once

#include "desktop/ipc/command.hpp"

namespace quorin::desktop::commands {

// Closes the settings window through the dialog host.
[[nodiscard]] shell::IpcAnswer settings_close(Call& call, Args& args);

}  // namespace quorin::desktop::commands
