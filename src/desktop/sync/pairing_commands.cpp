/*
 * Turns page commands into calls on the controller's sync driver and its outcomes into IPC
 * answers. Handlers that wait are coroutines taking their call and arguments by value, so both
 * outlive the suspension; the clipboard and camera ones answer at once through references.
 */
#include "desktop/sync/pairing_commands.hpp"

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop::commands {
namespace {

// Keeps three outcomes apart: a failure becomes an error, a read that found no code becomes null,
// and a found text becomes a JSON string.
shell::IpcAnswer text_or_null(const std::expected<std::optional<core::SecretString>, std::string>& found) {
  if (!found) return shell::IpcError{found.error()};
  if (!*found) return null_answer();
  return nlohmann::json(std::string((*found)->view()));
}

}  // namespace

Task<shell::IpcAnswer> pairing_decode_image_bytes(Call call, Args args) {
  // The image bytes are moved out of the first argument, so it must hold bytes and cannot be read
  // again afterwards.
  auto decoding =
      sync_driver(*call.state->controller).decode_pairing_qr_image_bytes(std::move(std::get<core::Bytes>(args[0])));
  auto decoded = co_await std::move(decoding);
  co_return text_or_null(decoded);
}

Task<shell::IpcAnswer> pairing_choose_qr_image(Call call, Args) {
  auto choosing = sync_driver(*call.state->controller).choose_and_decode_qr_image();
  auto chosen = co_await std::move(choosing);
  co_return text_or_null(chosen);
}

// Has no null answer, unlike the other two image readers: the driver returns either a text or an
// error.
shell::IpcAnswer pairing_paste_clipboard(Call& call, Args&) {
  auto pasted = sync_driver(*call.state->controller).paste_pairing_qr_from_clipboard();
  if (!pasted) return shell::IpcError{std::move(pasted.error())};
  return nlohmann::json(std::string(pasted->view()));
}

shell::IpcAnswer pairing_camera_start(Call& call, Args&) {
  return answer_of(sync_driver(*call.state->controller).start_camera_qr_scan());
}

shell::IpcAnswer pairing_camera_stop(Call& call, Args&) {
  sync_driver(*call.state->controller).stop_camera_qr_scan();
  return null_answer();
}

Task<shell::IpcAnswer> dialog_validate_pairing_pin(Call call, Args args) {
  auto checking =
      sync_driver(*call.state->controller).validate_pairing_pin(std::move(std::get<core::SecretString>(args[0])));
  std::expected<void, std::string> checked = co_await std::move(checking);
  co_return answer_of(checked);
}

Task<shell::IpcAnswer> settings_pair_qr(Call call, Args) {
  // The flow returns nothing, so one that ends early, as for a decoy vault, also answers null.
  auto showing = sync_driver(*call.state->controller).show_pairing_qr_interactive();
  co_await std::move(showing);
  call.shell.focus(call.window_label);
  co_return null_answer();
}

Task<shell::IpcAnswer> settings_import_qr(Call call, Args) {
  // This shared pointer keeps the controller alive across the wait, since it is used again below.
  std::shared_ptr<AppController> controller = call.state->controller;
  auto importing = sync_driver(*controller).import_pairing_qr_when_unlocked_interactive();
  co_await std::move(importing);
  call.shell.focus(call.window_label);
  // Read only after the import has ended, so the answer includes what it changed. An error here
  // means the state could not be read, not that the import failed.
  auto state = controller->settings_control().settings_state();
  if (!state) co_return shell::IpcError{state.error()};
  co_return shell::IpcJsonText{std::string(to_compact_json(*state).view())};
}

}  // namespace quorin::desktop::commands
