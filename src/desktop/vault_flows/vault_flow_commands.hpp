// The handlers of the launch draft's and the vault flows' commands, each named
// after its command and named in that command's row of the command table:
// bootstrap_editor, editor_note_bodies, editor_open_library,
// dialog_login_pin, dialog_validate_pin_setup and dialog_validate_recovery.
//
// Threads: dialog_validate_recovery runs on the main thread and never waits;
// the others are tasks that own their call until the flow they await has
// answered (bootstrap_editor waits for the queued saves, editor_note_bodies
// for its listing's parts to be made).
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// The value of bootstrap_editor's optional "bodies" that lists the notebook
// without its bodies, for the page to fetch them afterwards. A page asks so
// only when it puts back the references the parts' versions make to their
// notes' attachments; the notes sent to it later (a sync's) carry them too.
inline constexpr std::string_view kBodiesLater = "later";

// The editor's start data, its eleven keys in their declared order; with
// "bodies": "later", "initialNotes" is the notebook listed without its
// bodies (listed_notebook.hpp).
Task<shell::IpcAnswer> bootstrap_editor(Call call, Args args);
// One part of the notes that such a listing left for the page: a JSON array
// of notes in full, handed out once when made; kNoteBodiesGone when it is
// not there.
Task<shell::IpcAnswer> editor_note_bodies(Call call, Args args);
// True when a vault was opened, false when nothing was, or the flow's error text.
Task<shell::IpcAnswer> editor_open_library(Call call, Args args);
// Null once the PIN opened a vault (the login dialog then answers "pin_verified").
Task<shell::IpcAnswer> dialog_login_pin(Call call, Args args);
// Null when the PIN may become the decoy PIN.
Task<shell::IpcAnswer> dialog_validate_pin_setup(Call call, Args args);
// Null when the typed recovery phrase opens the vault of the open recovery dialog.
[[nodiscard]] shell::IpcAnswer dialog_validate_recovery(Call& call, Args& args);

}  // namespace quorin::desktop::commands
