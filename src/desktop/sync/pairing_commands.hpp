// The handlers of the pairing commands: reading a pairing QR code in the main
// page's import dialog (camera, image bytes, a chosen file, the clipboard),
// the PIN check of its PIN dialog, and the settings window's showing and
// importing of a code, each named in its command's row of the command
// table. The router has already checked the calling window and, for the
// settings commands, the vault's role.
//
// Threads: the clipboard and camera commands run on the main thread and
// never wait (the clipboard image is decoded there); the others are tasks
// that own their call until they answer.
#pragma once

#include "desktop/commands/command.hpp"

namespace quorin::desktop::commands {

// The pairing text found, null for none, or the error text.
Task<shell::IpcAnswer> pairing_decode_image_bytes(Call call, Args args);
Task<shell::IpcAnswer> pairing_choose_qr_image(Call call, Args args);
[[nodiscard]] shell::IpcAnswer pairing_paste_clipboard(Call& call, Args& args);
// Null, or the camera's error text.
[[nodiscard]] shell::IpcAnswer pairing_camera_start(Call& call, Args& args);
[[nodiscard]] shell::IpcAnswer pairing_camera_stop(Call& call, Args& args);
// Null when the PIN opens the sealed code waiting for it, else the error text.
Task<shell::IpcAnswer> dialog_validate_pairing_pin(Call call, Args args);
// Null once the pairing code's window has closed; gives the settings window the focus back.
Task<shell::IpcAnswer> settings_pair_qr(Call call, Args args);
// The settings state once the import has ended, whatever it showed; gives
// the settings window the focus back.
Task<shell::IpcAnswer> settings_import_qr(Call call, Args args);

}  // namespace quorin::desktop::commands
