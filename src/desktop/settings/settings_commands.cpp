#include "desktop/settings/settings_commands.hpp"

#include "desktop/ipc/desktop_state.hpp"

namespace quorin::desktop::commands {

shell::IpcAnswer settings_close(Call& call, Args&) {
  call.state->dialog_host->close_settings_window();
  return null_answer();
}

}  // namespace quorin::desktop::commands
