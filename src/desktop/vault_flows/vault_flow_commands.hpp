// The IPC command bodies of the launch draft and the vault flows' dialogs:
// bootstrap_editor, editor_open_library, dialog_login_pin,
// dialog_validate_pin_setup and dialog_validate_recovery. The router decodes
// the arguments and applies the guards; these answer the page.
//
// Threads: bootstrap_editor and dialog_validate_recovery run on the main
// thread inside the router; the others are tasks of the controller's runtime
// and hold their own reference to the shared state.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/secret.hpp"
#include "desktop/ipc/desktop_state.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/ipc_reply.hpp"

namespace quorin::desktop::commands {

// The editor's start data, its eleven keys in their declared order.
[[nodiscard]] shell::IpcAnswer bootstrap_editor(const DesktopState& state);
// True when a vault was opened, false when nothing was, or the flow's error text.
Task<shell::IpcAnswer> editor_open_library(std::shared_ptr<const DesktopState> state, nlohmann::json payload);
// Null once the PIN opened a vault (the login dialog then answers "pin_verified").
Task<shell::IpcAnswer> dialog_login_pin(std::shared_ptr<const DesktopState> state, core::SecretString pin);
// Null when the PIN may become the decoy PIN.
Task<shell::IpcAnswer> dialog_validate_pin_setup(std::shared_ptr<const DesktopState> state, core::SecretString pin);
// Null when the typed recovery phrase opens the vault of the open recovery dialog.
[[nodiscard]] shell::IpcAnswer dialog_validate_recovery(const DesktopState& state, const core::SecretString& input);

}  // namespace quorin::desktop::commands
