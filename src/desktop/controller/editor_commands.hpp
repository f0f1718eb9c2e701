// The handlers of the editor's commands, each named after its command and
// named in that command's row of the command table. They sit beside the
// controller because each of them is a call into it.
//
// Threads: the main thread, where these commands run, except
// editor_export_attachment: a task that waits for the save picker.
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// The main page's editor is mounted: the menu mode and the sync flags are
// pushed to it, and the kept status line is shown again. In a self-test run
// the self-test's start hook runs instead and nothing is pushed.
[[nodiscard]] shell::IpcAnswer editor_ready(Call& call, Args& args);

// Queues the whole note list (editor_save) or one changed note
// (editor_save_note) for the vault; answers at once.
[[nodiscard]] shell::IpcAnswer editor_save(Call& call, Args& args);
[[nodiscard]] shell::IpcAnswer editor_save_note(Call& call, Args& args);

// Hands the page's answer to the editor request waiting for it.
[[nodiscard]] shell::IpcAnswer editor_rpc_reply(Call& call, Args& args);

// Checks the link with the controller ("Invalid URL.", "Blocked unsupported URL
// scheme.") and hands it to the system's default handler ("Could not open link: "
// and the shell's error when that fails).
[[nodiscard]] shell::IpcAnswer editor_open_link(Call& call, Args& args);

// Cancels the running Evernote import (Esc while its progress shows);
// answers whether one was running.
[[nodiscard]] shell::IpcAnswer editor_cancel_import(Call& call, Args& args);

// Saves an attachment the editor hands over as a data URL: the controller
// checks it ("Window is closing.", "Could not read attachment") before the
// save picker offers its file name; answers true when the file was written,
// false when the picker was cancelled, or the error text ("Could not resolve
// selected file path: …", "Could not save attachment: …").
[[nodiscard]] Task<shell::IpcAnswer> editor_export_attachment(Call call, Args args);

}  // namespace quorin::desktop::commands
