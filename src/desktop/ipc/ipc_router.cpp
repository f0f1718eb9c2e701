#include "desktop/ipc/ipc_router.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/json_reader.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/unlock_config.hpp"
#include "desktop/ipc/commands.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/shell/ipc_request.hpp"
#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {
namespace {

using shell::IpcAnswer;
using shell::IpcError;

// ---- arguments --------------------------------------------------------------

enum class ArgType : std::uint8_t {
  U64,         // a JSON integer from 0 to 2^64 - 1
  Bool,        // true or false
  Text,        // a string
  SecretText,  // a string that carries a PIN, recovery words or a bucket secret
  Any,         // any JSON value, read later by the handler
  TextList,    // an array of strings
  ByteList,    // an array of integers from 0 to 255
  TextOrNull,  // a string or null
  Response,    // a DialogResponse
  S3Config,    // an S3SyncConfig
  Target,      // a BiometricTarget
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

using ArgValue = std::variant<std::uint64_t, bool, std::string, core::SecretString, nlohmann::json,
                              std::vector<std::string>, core::Bytes, std::optional<std::string>, DialogResponse,
                              core::sync::S3SyncConfig, core::BiometricTarget>;
using Args = std::vector<ArgValue>;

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

// ---- commands ---------------------------------------------------------------

enum class Window : std::uint8_t { Any, Settings, Sensitive };
enum class Decoy : std::uint8_t { Allowed, Refused };
enum class Runs : std::uint8_t { Main, Task };

// What a handler sees of its invocation.
struct CommandCall {
  shell::Shell& shell;
  std::shared_ptr<const DesktopState> state;
  std::string window_label;
};

// Runs after the arguments are decoded and the guards passed.
using Handler = IpcAnswer (*)(CommandCall& call, Args& args);

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;  // payload keys, in decoding order
  Window window;
  Decoy decoy;
  Runs runs;
  Handler handler;  // none: the functionality is not in this build yet
};

IpcAnswer null_answer() {
  return nlohmann::json(nullptr);
}

IpcAnswer answer_of(const std::expected<void, std::string>& outcome) {
  if (!outcome) return IpcError{outcome.error()};
  return null_answer();
}

IpcAnswer run_editor_ready(CommandCall& call, Args&) {
  return answer_of(commands::editor_ready(*call.state));
}

IpcAnswer run_editor_save(CommandCall& call, Args& args) {
  call.state->controller->handle_save(std::move(std::get<nlohmann::json>(args[0])), false);
  return null_answer();
}

IpcAnswer run_editor_save_note(CommandCall& call, Args& args) {
  call.state->controller->handle_save(std::move(std::get<nlohmann::json>(args[0])), true);
  return null_answer();
}

IpcAnswer run_editor_rpc_reply(CommandCall& call, Args& args) {
  call.state->editor_rpc->resolve(std::get<std::uint64_t>(args[0]), std::move(std::get<nlohmann::json>(args[1])));
  return null_answer();
}

IpcAnswer run_editor_open_link(CommandCall& call, Args& args) {
  return answer_of(commands::editor_open_link(call.shell, *call.state, std::get<std::string>(args[0])));
}

IpcAnswer run_dialog_reply(CommandCall& call, Args& args) {
  call.state->dialog_rpc->resolve(std::get<std::uint64_t>(args[0]), std::move(std::get<DialogResponse>(args[1])));
  return null_answer();
}

IpcAnswer run_settings_close(CommandCall& call, Args&) {
  commands::settings_close(*call.state);
  return null_answer();
}

IpcAnswer run_sensitive_finish(CommandCall& call, Args& args) {
  commands::sensitive_finish(*call.state, std::get<bool>(args[0]));
  return null_answer();
}

constexpr ArgSpec kPayload[] = {{"payload", ArgType::Any}};
constexpr ArgSpec kIdResult[] = {{"id", ArgType::U64}, {"result", ArgType::Any}};
constexpr ArgSpec kUrl[] = {{"url", ArgType::Text}};
constexpr ArgSpec kNameUrl[] = {{"name", ArgType::Text}, {"url", ArgType::Text}};
constexpr ArgSpec kToken[] = {{"token", ArgType::U64}};
constexpr ArgSpec kMediaIds[] = {{"ids", ArgType::TextList}};
constexpr ArgSpec kMediaIdPlaying[] = {{"id", ArgType::Text}, {"playing", ArgType::Bool}};
constexpr ArgSpec kMediaId[] = {{"id", ArgType::Text}};
constexpr ArgSpec kKeep[] = {{"keep", ArgType::Bool}};
constexpr ArgSpec kIdResponse[] = {{"id", ArgType::U64}, {"response", ArgType::Response}};
constexpr ArgSpec kPin[] = {{"pin", ArgType::SecretText}};
constexpr ArgSpec kRecoveryInput[] = {{"input", ArgType::SecretText}};
constexpr ArgSpec kInstantSync[] = {{"enabled", ArgType::Bool}, {"customUrl", ArgType::Text}};
constexpr ArgSpec kS3Test[] = {{"config", ArgType::S3Config}, {"typedSecret", ArgType::SecretText}};
constexpr ArgSpec kImageBytes[] = {{"bytes", ArgType::ByteList}};
constexpr ArgSpec kChangePin[] = {{"currentPin", ArgType::SecretText}, {"newPin", ArgType::SecretText}};
constexpr ArgSpec kDecoyPin[] = {{"decoyPin", ArgType::SecretText}};
constexpr ArgSpec kNewDecoyPin[] = {{"newDecoyPin", ArgType::SecretText}};
constexpr ArgSpec kBiometric[] = {{"target", ArgType::Target}, {"allowPasswordFallback", ArgType::Bool}};
constexpr ArgSpec kSpotCheck[] = {{"word1", ArgType::SecretText}, {"word2", ArgType::SecretText}};
constexpr ArgSpec kVerified[] = {{"verified", ArgType::Bool}};
constexpr ArgSpec kSelfTestReply[] = {
    {"id", ArgType::U64}, {"ok", ArgType::Bool}, {"value", ArgType::Any}, {"error", ArgType::TextOrNull}};

constexpr Window kAny = Window::Any;
constexpr Window kSettings = Window::Settings;
constexpr Window kSensitive = Window::Sensitive;
constexpr Decoy kAllowed = Decoy::Allowed;
constexpr Decoy kRefused = Decoy::Refused;
constexpr Runs kMain = Runs::Main;
constexpr Runs kTask = Runs::Task;

// name, payload keys, window, decoy role, where it runs, handler
constexpr std::array<Command, 58> kCommands = {{
    {"bootstrap_editor", {}, kAny, kAllowed, kMain, nullptr},
    {"editor_ready", {}, kAny, kAllowed, kMain, run_editor_ready},
    {"editor_save", kPayload, kAny, kAllowed, kMain, run_editor_save},
    {"editor_save_note", kPayload, kAny, kAllowed, kMain, run_editor_save_note},
    {"editor_rpc_reply", kIdResult, kAny, kAllowed, kMain, run_editor_rpc_reply},
    {"editor_open_link", kUrl, kAny, kAllowed, kMain, run_editor_open_link},
    {"editor_export_attachment", kNameUrl, kAny, kAllowed, kTask, nullptr},
    {"editor_open_library", kPayload, kAny, kAllowed, kTask, nullptr},

    {"media_pick_attachment", {}, kAny, kAllowed, kTask, nullptr},
    {"media_pick_video", {}, kAny, kAllowed, kTask, nullptr},
    {"media_take_file", kToken, kAny, kAllowed, kMain, nullptr},
    {"media_ingest_staged", kToken, kAny, kAllowed, kTask, nullptr},
    {"media_cancel_ingest", {}, kAny, kAllowed, kMain, nullptr},
    {"media_stage_clipboard", {}, kAny, kAllowed, kMain, nullptr},
    {"media_status", kMediaIds, kAny, kAllowed, kTask, nullptr},
    {"media_set_playing", kMediaIdPlaying, kAny, kAllowed, kMain, nullptr},
    {"media_export", kMediaId, kAny, kAllowed, kTask, nullptr},
    {"record_open", {}, kAny, kAllowed, kMain, nullptr},
    {"record_start", {}, kAny, kAllowed, kMain, nullptr},
    {"record_stop", kKeep, kAny, kAllowed, kMain, nullptr},

    {"dialog_reply", kIdResponse, kAny, kAllowed, kMain, run_dialog_reply},
    {"dialog_login_pin", kPin, kAny, kAllowed, kTask, nullptr},
    {"dialog_validate_pin_setup", kPin, kAny, kAllowed, kTask, nullptr},
    {"dialog_validate_recovery", kRecoveryInput, kAny, kAllowed, kMain, nullptr},
    {"dialog_validate_pairing_pin", kPin, kAny, kAllowed, kTask, nullptr},

    {"sync_refresh_usage", {}, kAny, kAllowed, kTask, nullptr},
    {"sync_save_instant_sync", kInstantSync, kAny, kAllowed, kMain, nullptr},
    {"sync_instant_status", {}, kAny, kAllowed, kMain, nullptr},
    {"sync_test_s3_connection", kS3Test, kAny, kAllowed, kTask, nullptr},
    {"pairing_decode_image_bytes", kImageBytes, kAny, kAllowed, kTask, nullptr},
    {"pairing_paste_clipboard", {}, kAny, kAllowed, kMain, nullptr},
    {"pairing_choose_qr_image", {}, kAny, kAllowed, kTask, nullptr},
    {"pairing_camera_start", {}, kAny, kAllowed, kMain, nullptr},
    {"pairing_camera_stop", {}, kAny, kAllowed, kMain, nullptr},

    {"settings_get_state", {}, kSettings, kAllowed, kMain, nullptr},
    {"settings_close", {}, kSettings, kAllowed, kMain, run_settings_close},
    {"settings_change_pin", kChangePin, kSettings, kAllowed, kTask, nullptr},
    {"settings_enable_decoy", kDecoyPin, kSettings, kRefused, kTask, nullptr},
    {"settings_change_decoy_pin", kNewDecoyPin, kSettings, kRefused, kTask, nullptr},
    {"settings_delete_decoy", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_set_biometric", kBiometric, kSettings, kRefused, kTask, nullptr},
    {"settings_reveal_recovery", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_verify_recovery", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_import_evernote", {}, kSettings, kAllowed, kTask, nullptr},
    {"settings_sync_now", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_configure_s3", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_pair_qr", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_import_qr", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_disconnect_sync", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_refresh_usage", {}, kSettings, kRefused, kTask, nullptr},
    {"settings_save_instant_sync", kInstantSync, kSettings, kRefused, kMain, nullptr},

    {"sensitive_get_state", {}, kSensitive, kAllowed, kMain, nullptr},
    {"sensitive_copy_secret", {}, kSensitive, kAllowed, kMain, nullptr},
    {"sensitive_verify_spot_check", kSpotCheck, kSensitive, kAllowed, kMain, nullptr},
    {"sensitive_toggle_pairing_mode", {}, kSensitive, kAllowed, kMain, nullptr},
    {"sensitive_export_pairing_png", {}, kSensitive, kAllowed, kTask, nullptr},
    {"sensitive_finish", kVerified, kSensitive, kAllowed, kMain, run_sensitive_finish},

    {"self_test_reply", kSelfTestReply, kAny, kAllowed, kMain, nullptr},
}};

constexpr std::array<std::string_view, 50> kCommandsNotBuiltYet = {
    "bootstrap_editor",
    "editor_export_attachment",
    "editor_open_library",
    "media_pick_attachment",
    "media_pick_video",
    "media_take_file",
    "media_ingest_staged",
    "media_cancel_ingest",
    "media_stage_clipboard",
    "media_status",
    "media_set_playing",
    "media_export",
    "record_open",
    "record_start",
    "record_stop",
    "dialog_login_pin",
    "dialog_validate_pin_setup",
    "dialog_validate_recovery",
    "dialog_validate_pairing_pin",
    "sync_refresh_usage",
    "sync_save_instant_sync",
    "sync_instant_status",
    "sync_test_s3_connection",
    "pairing_decode_image_bytes",
    "pairing_paste_clipboard",
    "pairing_choose_qr_image",
    "pairing_camera_start",
    "pairing_camera_stop",
    "settings_get_state",
    "settings_change_pin",
    "settings_enable_decoy",
    "settings_change_decoy_pin",
    "settings_delete_decoy",
    "settings_set_biometric",
    "settings_reveal_recovery",
    "settings_verify_recovery",
    "settings_import_evernote",
    "settings_sync_now",
    "settings_configure_s3",
    "settings_pair_qr",
    "settings_import_qr",
    "settings_disconnect_sync",
    "settings_refresh_usage",
    "settings_save_instant_sync",
    "sensitive_get_state",
    "sensitive_copy_secret",
    "sensitive_verify_spot_check",
    "sensitive_toggle_pairing_mode",
    "sensitive_export_pairing_png",
    "self_test_reply",
};

// The table and the list above must tell the same story: a command without a
// handler is listed, a listed command has none, and no name appears twice.
constexpr bool table_is_consistent() {
  std::size_t on_main = 0;
  std::size_t without_handler = 0;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const Command& command = kCommands[i];
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[j].name == command.name) return false;
    }
    if (command.runs == Runs::Main) ++on_main;
    const bool listed = std::ranges::find(kCommandsNotBuiltYet, command.name) != kCommandsNotBuiltYet.end();
    if (listed != (command.handler == nullptr)) return false;
    if (command.handler == nullptr) ++without_handler;
  }
  return on_main == 29 && without_handler == kCommandsNotBuiltYet.size();
}
static_assert(table_is_consistent());

const Command* find_command(std::string_view name) {
  auto found = std::ranges::find(kCommands, name, &Command::name);
  return found == kCommands.end() ? nullptr : &*found;
}

// ---- dispatch ---------------------------------------------------------------

// The payload keys in the command's order; the first that is missing or does
// not read as its type ends the decoding.
std::expected<Args, std::string> decode_arguments(const Command& command, nlohmann::json& payload) {
  Args args;
  args.reserve(command.args.size());
  for (const ArgSpec& arg : command.args) {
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
std::optional<std::string_view> refusal(const Command& command, const CommandCall& call) {
  if (command.window == Window::Settings && call.window_label != kSettingsWindowLabel) {
    return commands::kUnauthorizedWindow;
  }
  if (command.window == Window::Sensitive && call.window_label != kSensitiveWindowLabel) {
    return commands::kUnauthorizedWindow;
  }
  if (command.decoy == Decoy::Refused && call.state->controller->active_role() == core::VaultRole::Decoy) {
    return commands::kUnavailable;
  }
  return std::nullopt;
}

IpcAnswer answer_command(const Command& command, CommandCall& call, nlohmann::json& payload) {
  auto args = decode_arguments(command, payload);
  if (!args) return IpcError{std::move(args.error())};
  if (auto refused = refusal(command, call)) return IpcError{std::string(*refused)};
  if (command.handler == nullptr) return IpcError{std::string(commands::kNotBuiltYet)};
  return command.handler(call, *args);
}

// The task owns the whole invocation: its arguments, its caller and its reply.
Task<void> answer_in_task(const Command& command, CommandCall call, nlohmann::json payload, shell::Reply reply) {
  reply.answer(answer_command(command, call, payload));
  co_return;
}

}  // namespace

void IpcRouter::register_state(std::shared_ptr<const DesktopState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

bool IpcRouter::handle(shell::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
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

  CommandCall call{shell_, state, std::move(invocation.window_label)};
  if (command->runs == Runs::Main) {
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
