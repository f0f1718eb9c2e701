// The table of every application command the pages may call: one row per
// command with its payload keys, guards, where it runs and its handler. A
// feature answers a command by naming its handler in the command's row; the
// router answers the rows without one "not available in this build yet".
//
// Immutable; call from any thread.
#pragma once

#include <span>
#include <string_view>

#include "desktop/ipc/command.hpp"

namespace quorin::desktop::commands {

// Every command, in the table's order; names are unique.
[[nodiscard]] std::span<const Command> command_table();

// The command named exactly `name`, or nullptr.
[[nodiscard]] const Command* find_command(std::string_view name);

}  // namespace quorin::desktop::commands
