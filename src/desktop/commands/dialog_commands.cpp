/*
 * Answers the dialog and sensitive-window commands by passing decoded arguments to the shared
 * objects in DesktopState and turning their results into IPC answers. Handlers that use arguments
 * read them by position, so they rely on the order and types declared in their table row. The
 * inline handlers answer at once, while the PNG export is a coroutine that seals on the blocking
 * pool, awaits the save dialog and then records the new PIN.
 */
#include "desktop/commands/dialog_commands.hpp"

#include <optional>
#include <string>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/dialogs/sensitive_window_state.hpp"
#include "desktop/dialogs/webview_dialog_host.hpp"

namespace quorin::desktop::commands {
namespace {

// A view in its declared key order (a JSON object would sort them).
shell::IpcAnswer view_answer(const SensitiveSessionView& view) {
  return shell::IpcJsonText{std::string(to_compact_json(view).view())};
}

}  // namespace

shell::IpcAnswer dialog_reply(Call& call, Args& args) {
  call.state->dialog_rpc->resolve(std::get<std::uint64_t>(args[0]), std::move(std::get<DialogResponse>(args[1])));
  return null_answer();
}

shell::IpcAnswer sensitive_get_state(Call& call, Args&) {
  auto view = call.state->sensitive->view();
  if (!view) return shell::IpcError{"No active sensitive session."};
  return view_answer(*view);
}

shell::IpcAnswer sensitive_copy_secret(Call& call, Args&) {
  const DesktopState& state = *call.state;
  // The clipboard pointer may be empty, so it is checked before it is dereferenced below.
  if (!state.clipboard) return shell::IpcError{"Could not copy to clipboard: no clipboard"};
  auto copied = state.sensitive->copy_secret(*state.clipboard);
  if (!copied) return shell::IpcError{std::move(copied.error())};
  return nlohmann::json(std::move(*copied));
}

shell::IpcAnswer sensitive_verify_spot_check(Call& call, Args& args) {
  auto failed = call.state->sensitive->verify_spot_check(std::get<core::SecretString>(args[0]).view(),
                                                         std::get<core::SecretString>(args[1]).view());
  // SpotCheckOutcome: "ok" before "failedIndex", both always written.
  if (!failed) return shell::IpcJsonText{R"({"ok":true,"failedIndex":null})"};
  // A failure at index 1 gives {"ok":false,"failedIndex":1}.
  return shell::IpcJsonText{R"({"ok":false,"failedIndex":)" + std::to_string(*failed) + "}"};
}

shell::IpcAnswer sensitive_toggle_pairing_mode(Call& call, Args&) {
  auto view = call.state->sensitive->toggle_pairing_mode();
  if (!view) return shell::IpcError{"No active pairing QR session."};
  return view_answer(*view);
}

Task<shell::IpcAnswer> sensitive_export_pairing_png(Call call, Args) {
  std::shared_ptr<const DesktopState> state = call.state;
  // Sealing derives a key from the new PIN: blocking work.
  auto sealing = run_blocking(call.runtime.blocking(),
                              [sensitive = state->sensitive] { return sensitive->prepare_sealed_pairing_png(); });
  auto prepared = co_await std::move(sealing);
  // Two layers can fail: the outer result belongs to the blocking job, the inner one to the
  // sealing itself.
  if (!prepared) co_return shell::IpcError{std::move(prepared.error())};
  if (!*prepared) co_return shell::IpcError{std::move(prepared->error())};
  SensitiveWindowState::SealedPairingPng sealed = std::move(**prepared);
  // While the save picker has the focus, the window's blur must not end the session.
  sealed.exporting->store(true);
  auto saving = state->dialog_host->save_pairing_qr_png(std::string(kPairingQrFileName), std::move(sealed.png));
  auto saved = co_await std::move(saving);
  // Cleared before the result is looked at, so a failed or cancelled save leaves it false too.
  sealed.exporting->store(false);
  if (!saved) co_return shell::IpcError{std::move(saved.error())};
  if (!*saved) co_return null_answer();
  // The PIN reaches the session only once the image is saved; after an error or a cancelled picker
  // it is dropped with this coroutine.
  auto view = state->sensitive->set_pairing_pin(std::move(sealed.pin));
  if (!view) co_return null_answer();
  co_return view_answer(*view);
}

shell::IpcAnswer sensitive_finish(Call& call, Args& args) {
  call.state->sensitive->resolve(std::get<bool>(args[0]));
  return null_answer();
}

}  // namespace quorin::desktop::commands
