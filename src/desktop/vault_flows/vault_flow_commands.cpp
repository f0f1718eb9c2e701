/*
 * Connects the page's vault commands to the flows: a handler takes its arguments by position,
 * starts one operation on the controller or its vault flows, and turns the outcome into an IPC
 * answer. In the tasks the operation is awaited first. Where an operation can fail, its error text
 * becomes the answer.
 */
#include "desktop/vault_flows/vault_flow_commands.hpp"

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/vault_flows/vault_flows.hpp"

namespace quorin::desktop::commands {

Task<shell::IpcAnswer> bootstrap_editor(Call call, Args args) {
  // An absent argument is an empty optional and compares unequal, so only the exact text "later"
  // defers the bodies.
  const bool bodies_later = std::get<std::optional<std::string>>(args[0]) == kBodiesLater;
  auto booting = vault_flows_of(*call.state->controller).bootstrap_editor(bodies_later);
  BootstrapPayload payload = co_await std::move(booting);
  // Copied into a string of its own, so the answer survives the resets below.
  std::string text(to_compact_json(payload).view());
  // The unlock and this start of the page are over: what their decoding
  // left free (the notes' tree or listing, freed here, among it) goes back
  // to the system.
  if (payload.initial_notes || payload.listed_notes) {
    payload.initial_notes.reset();
    payload.listed_notes.reset();
    call.state->controller->hand_back_unused_memory_later();
  }
  co_return shell::IpcJsonText{std::move(text)};
}

Task<shell::IpcAnswer> editor_note_bodies(Call call, Args args) {
  auto taking =
      call.state->controller->take_note_bodies(std::get<std::uint64_t>(args[0]), std::get<std::uint64_t>(args[1]));
  std::expected<core::SecretBytes, std::string> part = co_await std::move(taking);
  if (!part) co_return shell::IpcError{std::move(part.error())};
  // The part already is JSON text, so it goes out unparsed.
  co_return shell::IpcJsonText{std::string(part->view())};
}

Task<shell::IpcAnswer> editor_open_library(Call call, Args args) {
  auto opening = vault_flows_of(*call.state->controller).open_library(std::move(std::get<nlohmann::json>(args[0])));
  std::expected<bool, std::string> opened = co_await std::move(opening);
  if (!opened) co_return shell::IpcError{std::move(opened.error())};
  // False is an ordinary answer here: nothing was opened, yet nothing failed.
  co_return nlohmann::json(*opened);
}

Task<shell::IpcAnswer> dialog_login_pin(Call call, Args args) {
  // Moved out of the arguments, so this handler makes no second copy of the PIN.
  auto login = vault_flows_of(*call.state->controller).login_with_pin(std::move(std::get<core::SecretString>(args[0])));
  std::expected<void, std::string> outcome = co_await std::move(login);
  co_return answer_of(outcome);
}

Task<shell::IpcAnswer> dialog_validate_pin_setup(Call call, Args args) {
  auto check = vault_flows_of(*call.state->controller)
                   .validate_decoy_pin_against_main(std::move(std::get<core::SecretString>(args[0])));
  std::expected<void, std::string> outcome = co_await std::move(check);
  co_return answer_of(outcome);
}

shell::IpcAnswer dialog_validate_recovery(Call& call, Args& args) {
  // A view is enough because the check finishes before this returns, while the arguments still own
  // the phrase.
  return answer_of(
      vault_flows_of(*call.state->controller).validate_recovery_input(std::get<core::SecretString>(args[0]).view()));
}

}  // namespace quorin::desktop::commands
