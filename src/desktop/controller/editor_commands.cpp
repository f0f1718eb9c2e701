#include "desktop/controller/editor_commands.hpp"

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/runtime/one_shot.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop::commands {
namespace {

// True when written, false when cancelled, else the text the page shows. Runs
// on the picker's own thread, so the write holds up no task.
std::expected<bool, std::string> write_picked_attachment(shell::PickedFile picked, const core::Bytes& bytes) {
  if (!picked) return std::unexpected("Could not resolve selected file path: " + picked.error());
  if (!*picked) return false;
  // A folder that went away meanwhile is an error, never created anew.
  if (auto written = platform::write_atomic(**picked, bytes, false); !written) {
    return std::unexpected("Could not save attachment: " + written.error().message());
  }
  return true;
}

}  // namespace

shell::IpcAnswer editor_ready(Call& call, Args&) {
  const DesktopState& state = *call.state;
  // A self-test drives the page from here on; the steps below are the normal start's.
  if (state.self_test) {
    state.self_test->on_editor_ready(call.shell, state);
    return null_answer();
  }
  AppController& controller = *state.controller;
  controller.sync_menus_and_progress();
  // A reloaded page starts with an empty status line; give it the last one back.
  const auto& editor = controller.deps().editor;
  if (auto status = controller.current_status_message(); status && editor) editor->set_status(*status);
  controller.repeat_sync_notice();
  return null_answer();
}

shell::IpcAnswer editor_save(Call& call, Args& args) {
  call.state->controller->handle_save(std::move(std::get<nlohmann::json>(args[0])), false);
  return null_answer();
}

shell::IpcAnswer editor_save_note(Call& call, Args& args) {
  call.state->controller->handle_save(std::move(std::get<nlohmann::json>(args[0])), true);
  return null_answer();
}

shell::IpcAnswer editor_rpc_reply(Call& call, Args& args) {
  call.state->editor_rpc->resolve(std::get<std::uint64_t>(args[0]), std::move(std::get<nlohmann::json>(args[1])));
  return null_answer();
}

shell::IpcAnswer editor_open_link(Call& call, Args& args) {
  const std::string& url = std::get<std::string>(args[0]);
  if (auto checked = call.state->controller->open_external_link(url); !checked) {
    return shell::IpcError{std::move(checked.error())};
  }
  if (auto opened = call.shell.open_url(url); !opened) {
    return shell::IpcError{"Could not open link: " + opened.error()};
  }
  return null_answer();
}

shell::IpcAnswer editor_cancel_import(Call& call, Args& /*args*/) {
  return nlohmann::json(call.state->controller->cancel_evernote_import());
}

Task<shell::IpcAnswer> editor_export_attachment(Call call, Args args) {
  auto checked = call.state->controller->validate_and_decode_attachment(std::get<std::string>(args[0]),
                                                                        std::get<std::string>(args[1]));
  if (!checked) co_return shell::IpcError{std::move(checked.error())};
  auto channel = make_one_shot<std::expected<bool, std::string>>();
  // No filter: an attachment may be of any type.
  call.shell.pick_file_to_save(
      shell::FileFilter{}, std::move(checked->file_name),
      [sender = std::move(channel.first), bytes = std::move(checked->bytes)](shell::PickedFile picked) mutable {
        sender.send(write_picked_attachment(std::move(picked), bytes));
      });
  auto saved = co_await channel.second.receive();
  // A picker that went away unanswered saved nothing, as a cancelled one.
  if (!saved) co_return nlohmann::json(false);
  if (!*saved) co_return shell::IpcError{std::move(saved->error())};
  co_return nlohmann::json(**saved);
}

}  // namespace quorin::desktop::commands
