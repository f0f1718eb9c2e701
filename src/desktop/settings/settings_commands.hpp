// The IPC command bodies of the settings window that this build has:
// settings_get_state and the PIN, decoy and biometric commands. The router
// has already checked that the settings window called and, where the command
// demands it, that the decoy vault is not open.
//
// Threads: settings_get_state runs on the main thread inside the router; the
// others are tasks of the controller's runtime and hold their own reference
// to the shared state.
#pragma once

#include <memory>

#include "core/secret.hpp"
#include "core/unlock_config.hpp"
#include "desktop/ipc/desktop_state.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/ipc_reply.hpp"

namespace quorin::desktop::commands {

// The settings window's state (its keys in declared order), or "Vault is locked.".
[[nodiscard]] shell::IpcAnswer settings_get_state(const DesktopState& state);
// Null once the PIN is changed.
Task<shell::IpcAnswer> settings_change_pin(std::shared_ptr<const DesktopState> state, core::SecretString current_pin,
                                           core::SecretString new_pin);
// The new settings state once done.
Task<shell::IpcAnswer> settings_enable_decoy(std::shared_ptr<const DesktopState> state, core::SecretString decoy_pin);
Task<shell::IpcAnswer> settings_change_decoy_pin(std::shared_ptr<const DesktopState> state,
                                                 core::SecretString new_decoy_pin);
Task<shell::IpcAnswer> settings_set_biometric(std::shared_ptr<const DesktopState> state, core::BiometricTarget target,
                                              bool allow_password_fallback);

}  // namespace quorin::desktop::commands
