// The handlers of the dialog host's and the sensitive-material window's
// commands, each named after its command and named in that command's row of
// the command table.
//
// Threads: the main thread, where these commands run, and none of them waits;
// except the export of a sealed pairing image, a task that waits for the save
// picker.
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// Hands the main page's answer to the dialog request waiting for it.
[[nodiscard]] shell::IpcAnswer dialog_reply(Call& call, Args& args);

// The sensitive window's session as the page shows it ("No active sensitive session.").
[[nodiscard]] shell::IpcAnswer sensitive_get_state(Call& call, Args& args);
// Copies the session's secret for 60 s; the page's message or the error text.
[[nodiscard]] shell::IpcAnswer sensitive_copy_secret(Call& call, Args& args);
// {ok, failedIndex} of the two retyped words of a new recovery phrase.
[[nodiscard]] shell::IpcAnswer sensitive_verify_spot_check(Call& call, Args& args);
// The pairing session's view in its other mode ("No active pairing QR session.").
[[nodiscard]] shell::IpcAnswer sensitive_toggle_pairing_mode(Call& call, Args& args);
// Seals the pairing code under a new one-time PIN, saves it as a PNG where the
// user picks, and keeps that PIN: the new view, null when the picker was
// cancelled (or the session ended meanwhile), or an error text.
Task<shell::IpcAnswer> sensitive_export_pairing_png(Call call, Args args);
// Ends the sensitive-material session, telling its flow whether the user verified.
[[nodiscard]] shell::IpcAnswer sensitive_finish(Call& call, Args& args);

}  // namespace quorin::desktop::commands
