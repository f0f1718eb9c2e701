/*
 * Settings-window commands that run a sync driver flow to its end and turn the outcome into an IPC
 * answer. The two interactive flows pass no result on, so their commands answer with the settings
 * state read afterwards; the connection test answers with its own outcome.
 */
#include "desktop/sync/s3_setup_commands.hpp"

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop::commands {

Task<shell::IpcAnswer> settings_configure_s3(Call call, Args) {
  // This copy keeps the controller alive while the coroutine is suspended, which lasts as long as
  // the dialog is open.
  std::shared_ptr<AppController> controller = call.state->controller;
  auto configuring = sync_driver(*controller).configure_s3_from_settings_interactive();
  co_await std::move(configuring);
  call.shell.focus(call.window_label);
  // Read only after the flow ends; a cancelled or failed set-up gets here too.
  auto state = controller->settings_control().settings_state();
  if (!state) co_return shell::IpcError{state.error()};
  co_return shell::IpcJsonText{std::string(to_compact_json(*state).view())};
}

Task<shell::IpcAnswer> settings_publish_fresh_checkpoint(Call call, Args) {
  std::shared_ptr<AppController> controller = call.state->controller;
  auto publishing = sync_driver(*controller).publish_fresh_checkpoint_interactive();
  co_await std::move(publishing);
  auto state = controller->settings_control().settings_state();
  if (!state) co_return shell::IpcError{state.error()};
  co_return shell::IpcJsonText{std::string(to_compact_json(*state).view())};
}

Task<shell::IpcAnswer> sync_test_s3_connection(Call call, Args args) {
  auto testing = sync_driver(*call.state->controller)
                     .test_s3_connection(std::move(std::get<core::sync::S3SyncConfig>(args[0])),
                                         std::move(std::get<core::SecretString>(args[1])));
  std::expected<void, std::string> tested = co_await std::move(testing);
  co_return answer_of(tested);
}

}  // namespace quorin::desktop::commands
