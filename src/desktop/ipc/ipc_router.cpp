#include "desktop/ipc/ipc_router.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/json_reader.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/unlock_config.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/ipc_request.hpp"

namespace quorin::desktop {
namespace {

using commands::ArgDecl;
using commands::Args;
using commands::ArgType;
using commands::ArgValue;
using commands::Command;
using shell::IpcAnswer;
using shell::IpcError;

// ---- arguments --------------------------------------------------------------

// Reads one value with a pull reader over it; the reader's message on failure.
template <typename Read>
std::expected<ArgValue, std::string> read_with_source(const nlohmann::json& value, Read read) {
  core::ValueSource source(value);
  ArgValue decoded = read(source);
  if (!source.ok()) return std::unexpected(source.error()->message);
  return decoded;
}

std::vector<std::string> read_text_list(core::JsonSource& source) {
  std::vector<std::string> texts;
  source.begin_array();
  while (source.next_element()) texts.push_back(core::expect_string(source));
  return texts;
}

core::Bytes read_byte_list(core::JsonSource& source, std::size_t size_hint) {
  core::Bytes bytes;
  source.begin_array();
  if (!source.ok()) return bytes;
  bytes.reserve(size_hint);
  while (source.next_element()) {
    bytes.push_back(core::expect_integer<std::uint8_t>(source, "u8"));
  }
  return bytes;
}

// Decodes one argument. Values that are only handed on (Any) are moved out of
// the argument object, and secret texts are wiped there once copied.
std::expected<ArgValue, std::string> decode_value(ArgType type, nlohmann::json& value) {
  switch (type) {
    case ArgType::U64:
      return read_with_source(value, [](core::JsonSource& source) -> ArgValue {
        return core::expect_integer<std::uint64_t>(source, "u64");
      });
    case ArgType::Bool:
      return read_with_source(value, [](core::JsonSource& source) -> ArgValue { return core::expect_bool(source); });
    case ArgType::Text:
      if (value.is_string()) return std::move(value.get_ref<std::string&>());
      break;
    case ArgType::SecretText:
      if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        core::SecretString secret(text);
        core::wipe_string(text);
        return secret;
      }
      break;
    case ArgType::Any: return std::exchange(value, nullptr);
    case ArgType::TextList:
      return read_with_source(value, [](core::JsonSource& source) -> ArgValue { return read_text_list(source); });
    case ArgType::ByteList:
      return read_with_source(value,
                              [size = value.is_array() ? value.size() : 0](core::JsonSource& source) -> ArgValue {
                                return read_byte_list(source, size);
                              });
    case ArgType::TextOrNull:
      if (value.is_null()) return std::optional<std::string>();
      if (value.is_string()) return std::optional<std::string>(std::move(value.get_ref<std::string&>()));
      break;
    case ArgType::Response: {
      auto response = read_dialog_response(value);
      if (!response) return std::unexpected(std::move(response.error()));
      return std::move(*response);
    }
    case ArgType::S3Config: {
      auto config = core::sync::read_s3_sync_config_value(value);
      if (!config) return std::unexpected(std::move(config.error().message));
      return std::move(*config);
    }
    case ArgType::Target:
      return read_with_source(value,
                              [](core::JsonSource& source) -> ArgValue { return core::read_biometric_target(source); });
  }
  // A text of the wrong JSON type: the reader words the type error.
  return read_with_source(value, [](core::JsonSource& source) -> ArgValue { return core::expect_string(source); });
}

// ---- dispatch ---------------------------------------------------------------

// The payload keys in the command's order; the first that is missing or does
// not read as its type ends the decoding.
std::expected<Args, std::string> decode_arguments(const Command& command, nlohmann::json& payload) {
  Args args;
  args.reserve(command.args.size());
  for (const ArgDecl& arg : command.args) {
    auto found = payload.is_object() ? payload.find(arg.key) : payload.end();
    if (!payload.is_object() || found == payload.end()) {
      return std::unexpected(shell::ipc::invalid_argument_error(command.name, arg.key, "missing required key"));
    }
    auto value = decode_value(arg.type, *found);
    if (!value) return std::unexpected(shell::ipc::invalid_argument_error(command.name, arg.key, value.error()));
    args.push_back(std::move(*value));
  }
  return args;
}

// The window check first, then the decoy refusal; nothing when the command may run.
std::optional<std::string_view> refusal(const Command& command, const commands::Call& call) {
  if (command.window == commands::Window::Settings && call.window_label != kSettingsWindowLabel) {
    return commands::kUnauthorizedWindow;
  }
  if (command.window == commands::Window::Sensitive && call.window_label != kSensitiveWindowLabel) {
    return commands::kUnauthorizedWindow;
  }
  if (command.decoy == commands::Decoy::Refused && call.state->controller->active_role() == core::VaultRole::Decoy) {
    return commands::kUnavailable;
  }
  return std::nullopt;
}

// The decoded arguments, or the answer that refuses the call.
std::expected<commands::Args, IpcError> admit(const Command& command, commands::Call& call, nlohmann::json& payload) {
  auto args = decode_arguments(command, payload);
  if (!args) return std::unexpected(IpcError{std::move(args.error())});
  if (auto refused = refusal(command, call)) return std::unexpected(IpcError{std::string(*refused)});
  if (!command.handler.built()) return std::unexpected(IpcError{std::string(commands::kNotBuiltYet)});
  return std::move(*args);
}

IpcAnswer answer_command(const Command& command, commands::Call& call, nlohmann::json& payload) {
  auto args = admit(command, call, payload);
  if (!args) return std::move(args.error());
  return command.handler.inline_handler(call, *args);
}

// The task owns the whole invocation: its arguments, its caller and its reply.
Task<void> answer_in_task(const Command& command, commands::Call call, nlohmann::json payload, shell::Reply reply) {
  auto args = admit(command, call, payload);
  if (!args) {
    reply.answer(std::move(args.error()));
    co_return;
  }
  if (command.handler.task_handler == nullptr) {
    reply.answer(command.handler.inline_handler(call, *args));
    co_return;
  }
  auto running = command.handler.task_handler(std::move(call), std::move(*args));
  IpcAnswer answer = co_await std::move(running);
  reply.answer(std::move(answer));
}

}  // namespace

void IpcRouter::register_state(std::shared_ptr<const DesktopState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

bool IpcRouter::handle(shell::Invocation& invocation) {
  const Command* command = commands::find_command(invocation.command);
  if (command == nullptr) return false;

  std::shared_ptr<const DesktopState> state;
  {
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  if (!state || !state->controller) {
    invocation.reply.reject(state_not_registered_error(invocation.command));
    return true;
  }

  commands::Call call{shell_, state, std::move(invocation.window_label)};
  if (command->runs == commands::Runs::Main) {
    invocation.reply.answer(answer_command(*command, call, invocation.args));
    return true;
  }
  spawn_detached(state->controller->runtime().tasks(),
                 answer_in_task(*command, std::move(call), std::move(invocation.args), std::move(invocation.reply)));
  return true;
}

std::string state_not_registered_error(std::string_view command) {
  return "The application is not ready for command " + std::string(command) + " yet.";
}

}  // namespace quorin::desktop
