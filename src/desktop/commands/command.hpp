// What an application command is: the payload keys it takes and their types,
// the window and vault role it demands, where it runs, and the handler that
// answers it. The table of all commands is in ipc/command_table.hpp; each
// feature's handlers are in that feature's folder (controller/editor_commands.hpp
// for the editor page's, dialogs/dialog_commands.hpp,
// settings/settings_commands.hpp, ...) and are named in the table's row of
// their command. A row without a handler is a
// command this build does not have yet; the router answers it kNotBuiltYet.
//
// Threads: the table is immutable. A handler runs on the main thread when its
// command runs on Main, else in a task; an inline handler may keep nothing of
// its call, a task handler owns its call and arguments until it answers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/unlock_config.hpp"
#include "desktop/commands/ipc_arguments.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "desktop/shell/ipc_reply.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {
struct DesktopState;
}

namespace quorin::desktop::commands {

// A settings or sensitive-material command called from another window.
inline constexpr std::string_view kUnauthorizedWindow = "Unauthorized window.";
// A settings command that the decoy vault must not reach.
inline constexpr std::string_view kUnavailable = "Unavailable.";
// A command whose functionality this build does not have yet.
inline constexpr std::string_view kNotBuiltYet = "This feature is not available in this build yet.";

// Which window may call the command; the shell knows the caller's label from
// its web view, so a page cannot claim another window's.
enum class Window : std::uint8_t { Any, Settings, Sensitive };
// Whether the command is refused ("Unavailable.") while the decoy vault is open.
enum class Decoy : std::uint8_t { Allowed, Refused };
// Answered inline on the main thread, or by a task on the controller's runtime.
enum class Runs : std::uint8_t { Main, Task };

// What a handler sees of its invocation.
struct Call {
  shell::Shell& shell;
  std::shared_ptr<const DesktopState> state;
  std::string window_label;
  // The controller's runtime: a task handler runs on its task pool and hands
  // blocking work to its blocking pool.
  Runtime& runtime;
};

// Runs after the arguments are decoded and the guards passed, and answers at
// once (a command that runs on Main, or a task that need not wait) ...
using InlineHandler = shell::IpcAnswer (*)(Call& call, Args& args);
// ... or, for a command that runs as a task, when the flow it awaits has ended.
using TaskHandler = Task<shell::IpcAnswer> (*)(Call call, Args args);

// A command's handler of either kind, or none: the command is not in this build yet.
struct Handler {
  constexpr Handler(std::nullptr_t) {}                                   // NOLINT(google-explicit-constructor)
  constexpr Handler(InlineHandler handler) : inline_handler(handler) {}  // NOLINT(google-explicit-constructor)
  constexpr Handler(TaskHandler handler) : task_handler(handler) {}      // NOLINT(google-explicit-constructor)

  [[nodiscard]] constexpr bool built() const { return inline_handler != nullptr || task_handler != nullptr; }
  constexpr bool operator==(std::nullptr_t) const { return !built(); }

  InlineHandler inline_handler = nullptr;
  TaskHandler task_handler = nullptr;
};

struct Command {
  std::string_view name;
  std::span<const ArgDecl> args;  // payload keys, in decoding order
  Window window;
  Decoy decoy;
  Runs runs;
  Handler handler;  // none: the functionality is not in this build yet
};

// The answer of a command that answers nothing.
[[nodiscard]] inline shell::IpcAnswer null_answer() {
  return nlohmann::json(nullptr);
}

// Nothing, or the error text the page shows unchanged.
[[nodiscard]] inline shell::IpcAnswer answer_of(const std::expected<void, std::string>& outcome) {
  if (!outcome) return shell::IpcError{outcome.error()};
  return null_answer();
}

}  // namespace quorin::desktop::commands
