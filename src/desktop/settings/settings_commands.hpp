// The handlers of the settings window's commands, each named after its command
// and named in that command's row of the command table. The router has
// already checked that the settings window called and, where the command
// demands it, that the decoy vault is not open. Replies that carry the
// settings state keep its keys in their declared order. The window's bucket
// set-up and pairing commands live with the sync flows (desktop/sync/).
//
// Threads: settings_close, settings_get_state, the two instant-sync saves and
// sync_instant_status run on the main thread and never wait (the saves write
// one small file); the others are tasks that own their call until they answer.
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// Closes the settings window through the dialog host.
[[nodiscard]] shell::IpcAnswer settings_close(Call& call, Args& args);
// The settings window's state, or "Vault is locked.".
[[nodiscard]] shell::IpcAnswer settings_get_state(Call& call, Args& args);
// Null once the PIN is changed.
Task<shell::IpcAnswer> settings_change_pin(Call call, Args args);
// The new settings state once done.
Task<shell::IpcAnswer> settings_enable_decoy(Call call, Args args);
Task<shell::IpcAnswer> settings_change_decoy_pin(Call call, Args args);
Task<shell::IpcAnswer> settings_set_biometric(Call call, Args args);
// Sync Now from the settings window: answers the settings state once the
// cycle it started (if any) has ended, so its status text is in the reply.
Task<shell::IpcAnswer> settings_sync_now(Call call, Args args);
// Shows the recovery key after the device owner has authenticated; null once
// the flow has ended, whatever it showed.
Task<shell::IpcAnswer> settings_reveal_recovery(Call call, Args args);
// The Evernote import of the settings window (also in the decoy vault): the
// number of notes added, null when the picker was cancelled, or the import's
// error text. Brings the settings window to the front again unless it failed.
Task<shell::IpcAnswer> settings_import_evernote(Call call, Args args);
// The settings state after the decoy vault was deleted.
Task<shell::IpcAnswer> settings_delete_decoy(Call call, Args args);
// The settings state once the recovery-key check has ended, whatever it showed.
Task<shell::IpcAnswer> settings_verify_recovery(Call call, Args args);
// The settings state (with its usage card) once the usage was measured.
Task<shell::IpcAnswer> settings_refresh_usage(Call call, Args args);
// The vault size card: how full the vault is and what takes its room.
Task<shell::IpcAnswer> settings_vault_usage(Call call, Args args);
// The usage card alone, for the sync dialogs (any window).
Task<shell::IpcAnswer> sync_refresh_usage(Call call, Args args);
// Stores the relay setting: the settings state, or for the sync dialogs
// (any window) the instant-sync card.
[[nodiscard]] shell::IpcAnswer settings_save_instant_sync(Call& call, Args& args);
[[nodiscard]] shell::IpcAnswer sync_save_instant_sync(Call& call, Args& args);
// The settings state once the disconnect flow has ended (asked in the main
// window); gives the settings window the focus again.
Task<shell::IpcAnswer> settings_disconnect_sync(Call call, Args args);
// The instant-sync status line of the sync dialogs (any window).
[[nodiscard]] shell::IpcAnswer sync_instant_status(Call& call, Args& args);

}  // namespace quorin::desktop::commands
