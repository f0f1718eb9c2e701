/*
 * Turns the settings window's commands into calls on the settings flows, the sync driver or the
 * controller, and packs what comes back into an IPC answer. Arguments are taken from the argument
 * list by position. Where a flow waits, the handler is a coroutine that takes its call and
 * arguments by value, so they stay alive in its frame while it is suspended. A failure is answered
 * with its text as an error; success gives null, a plain JSON value or ready JSON text. Handlers
 * whose flow returns nothing useful for the window read the settings state afresh once the flow
 * has ended.
 */
#include "desktop/settings/settings_commands.hpp"

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop::commands {
namespace {

// Shared ending of the handlers that answer with the settings state, so a refusal such as a locked
// vault and a filled state take the same path.
shell::IpcAnswer state_or_error(const std::expected<SettingsStateDto, std::string>& state) {
  if (!state) return shell::IpcError{state.error()};
  // The view is copied into a string within this statement, while the temporary that holds the
  // compact JSON still exists.
  return shell::IpcJsonText{std::string(to_compact_json(*state).view())};
}

// Moves the secret out of the argument list instead of copying it, so each index may be taken
// once. std::get throws if the argument at that index holds another type.
core::SecretString take_secret(Args& args, std::size_t index) {
  return std::move(std::get<core::SecretString>(args[index]));
}

}  // namespace

shell::IpcAnswer settings_close(Call& call, Args&) {
  call.state->dialog_host->close_settings_window();
  return null_answer();
}

shell::IpcAnswer settings_get_state(Call& call, Args&) {
  return state_or_error(settings_flows_of(*call.state->controller).settings_state());
}

Task<shell::IpcAnswer> settings_change_pin(Call call, Args args) {
  // Index 0 is the current PIN and index 1 the new one. The two moves touch different slots, so it
  // does not matter which of them the compiler evaluates first.
  auto changing =
      settings_flows_of(*call.state->controller).settings_change_pin(take_secret(args, 0), take_secret(args, 1));
  std::expected<void, std::string> changed = co_await std::move(changing);
  co_return answer_of(changed);
}

Task<shell::IpcAnswer> settings_enable_decoy(Call call, Args args) {
  auto enabling = settings_flows_of(*call.state->controller).settings_enable_decoy(take_secret(args, 0));
  std::expected<SettingsStateDto, std::string> enabled = co_await std::move(enabling);
  co_return state_or_error(enabled);
}

Task<shell::IpcAnswer> settings_change_decoy_pin(Call call, Args args) {
  auto changing = settings_flows_of(*call.state->controller).settings_change_decoy_pin(take_secret(args, 0));
  std::expected<SettingsStateDto, std::string> changed = co_await std::move(changing);
  co_return state_or_error(changed);
}

Task<shell::IpcAnswer> settings_set_biometric(Call call, Args args) {
  // Argument 0 is the target and argument 1 tells whether a password may be used as fallback;
  // swapping the two would make std::get throw.
  auto setting = settings_flows_of(*call.state->controller)
                     .settings_set_biometric(std::get<core::BiometricTarget>(args[0]), std::get<bool>(args[1]));
  std::expected<SettingsStateDto, std::string> set = co_await std::move(setting);
  co_return state_or_error(set);
}

Task<shell::IpcAnswer> settings_sync_now(Call call, Args) {
  // A shared pointer of its own keeps the controller alive across both waits and the state read
  // after them.
  std::shared_ptr<AppController> controller = call.state->controller;
  auto starting = sync_driver(*controller).sync_now();
  co_await std::move(starting);
  // The state must not be read before this wait ends: sync_now finishing does not mean that the
  // cycle is over, and the reply would carry the status of a cycle still running.
  auto idling = controller->wait_until_sync_idle();
  co_await std::move(idling);
  co_return state_or_error(settings_flows_of(*controller).settings_state());
}

Task<shell::IpcAnswer> settings_reveal_recovery(Call call, Args) {
  std::shared_ptr<AppController> controller = call.state->controller;
  auto revealing = settings_flows_of(*controller).reveal_recovery_key_interactive();
  co_await std::move(revealing);
  co_return null_answer();
}

// Runs in three stages that can each end the command: the picker, the resolving of the chosen
// entry to a path, and the import itself.
Task<shell::IpcAnswer> settings_import_evernote(Call call, Args) {
  // The import goes into whichever vault is open, the decoy vault too.
  auto channel = make_one_shot<shell::PickedFile>();
  call.shell.pick_file_to_open(
      shell::FileFilter{std::string(kEvernoteFilterName), {std::string(kEvernoteExtension)}},
      [sender = std::move(channel.first)](shell::PickedFile picked) mutable { sender.send(std::move(picked)); });
  // The result is nested three deep. An empty outer value means no answer came, an error inside it
  // means the chosen entry could not be resolved, and an empty optional inside that means nothing
  // was chosen. After the two tests below, ***picked is therefore a real path.
  auto picked = co_await channel.second.receive();
  // A picker that went away unanswered chose nothing, as a cancelled one.
  if (!picked || (*picked && !**picked)) {
    call.shell.focus(call.window_label);
    co_return null_answer();
  }
  if (!*picked) co_return shell::IpcError{std::string(kSelectedFileUnresolved) + picked->error()};
  std::shared_ptr<AppController> controller = call.state->controller;
  auto importing = controller->import_evernote_from_path(***picked);
  auto imported = co_await std::move(importing);
  // Cancelled in the main window, as a cancelled picker: nothing to report.
  if (!imported && imported.error() == kEvernoteImportCancelled) co_return null_answer();
  // Has to follow the test for the cancel text, which arrives through the same error channel and
  // would otherwise be shown as a failure.
  if (!imported) co_return shell::IpcError{std::move(imported.error())};
  call.shell.focus(call.window_label);
  // An import that adds no notes answers 0, which the window can tell apart from the null of a
  // cancelled one.
  co_return nlohmann::json(imported->added);
}

Task<shell::IpcAnswer> settings_delete_decoy(Call call, Args) {
  auto deleting = settings_flows_of(*call.state->controller).settings_delete_decoy();
  std::expected<SettingsStateDto, std::string> deleted = co_await std::move(deleting);
  co_return state_or_error(deleted);
}

Task<shell::IpcAnswer> settings_verify_recovery(Call call, Args) {
  std::shared_ptr<AppController> controller = call.state->controller;
  // The flow returns no result, so the state is read again below; it may have changed, as the
  // check can give a vault its missing recovery backup.
  auto verifying = settings_flows_of(*controller).verify_saved_recovery_key_interactive();
  co_await std::move(verifying);
  co_return state_or_error(settings_flows_of(*controller).settings_state());
}

Task<shell::IpcAnswer> settings_refresh_usage(Call call, Args) {
  std::shared_ptr<AppController> controller = call.state->controller;
  auto refreshing = sync_driver(*controller).refresh_bucket_usage();
  // The returned card is used just for its error here. If the vault was locked during the
  // measurement, the reply is the state's error even though the refresh succeeded.
  std::expected<UsageViewDto, std::string> refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return shell::IpcError{std::move(refreshed.error())};
  // The state carries its own card, built from the figures just recorded.
  co_return state_or_error(settings_flows_of(*controller).settings_state());
}

Task<shell::IpcAnswer> settings_vault_usage(Call call, Args) {
  auto measuring = settings_flows_of(*call.state->controller).settings_vault_usage();
  std::expected<nlohmann::json, std::string> measured = co_await std::move(measuring);
  // The error type differs from that of the state handlers' result, so state_or_error cannot be
  // used; the finished JSON object is serialised as it is.
  if (!measured) co_return shell::IpcError{std::move(measured.error())};
  co_return shell::IpcJsonText{measured->dump()};
}

// Same measurement as settings_refresh_usage, but the card itself is sent and the settings state
// is never read.
Task<shell::IpcAnswer> sync_refresh_usage(Call call, Args) {
  auto refreshing = sync_driver(*call.state->controller).refresh_bucket_usage();
  std::expected<UsageViewDto, std::string> refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return shell::IpcError{std::move(refreshed.error())};
  co_return shell::IpcJsonText{std::string(to_compact_json(*refreshed).view())};
}

shell::IpcAnswer settings_save_instant_sync(Call& call, Args& args) {
  auto saved =
      sync_driver(*call.state->controller).save_notify_url(std::get<bool>(args[0]), std::get<std::string>(args[1]));
  // Returning here leaves the state unread, so a failed save is reported with its own text rather
  // than hidden behind an unchanged state.
  if (!saved) return shell::IpcError{std::move(saved.error())};
  return state_or_error(settings_flows_of(*call.state->controller).settings_state());
}

// Makes the same save as settings_save_instant_sync, with the same argument order, but answers
// with the card that the save returned.
shell::IpcAnswer sync_save_instant_sync(Call& call, Args& args) {
  auto saved =
      sync_driver(*call.state->controller).save_notify_url(std::get<bool>(args[0]), std::get<std::string>(args[1]));
  if (!saved) return shell::IpcError{std::move(saved.error())};
  return shell::IpcJsonText{std::string(to_compact_json(*saved).view())};
}

Task<shell::IpcAnswer> settings_disconnect_sync(Call call, Args) {
  std::shared_ptr<AppController> controller = call.state->controller;
  auto disconnecting = sync_driver(*controller).disconnect_sync_interactive();
  co_await std::move(disconnecting);
  call.shell.focus(call.window_label);
  // Read after the flow whatever its outcome, so the reply shows whether the vault still has sync
  // settings.
  co_return state_or_error(settings_flows_of(*controller).settings_state());
}

shell::IpcAnswer sync_instant_status(Call& call, Args&) {
  return nlohmann::json(sync_driver(*call.state->controller).instant_sync_status_text());
}

}  // namespace quorin::desktop::commands
