// The table of every application command the pages may call: one row per
// command with its payload keys, guards, where it runs and its handler. A
// feature answers a command by naming its handler in the command's row; the
// router answers the rows without one "not available in this build yet".
//
// Immutable; call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/commands/command.hpp"
#include "platform/qr_image_reader.hpp"

namespace quorin::desktop::commands {

// Every command, in the table's order; names are unique.
[[nodiscard]] std::span<const Command> command_table();

// The command named exactly `name`, or nullptr.
[[nodiscard]] const Command* find_command(std::string_view name);

// The largest request body the shell reads for the command `name`: the
// largest vault file read from the program's own data folder for the editor's
// commands that carry notes (the saves, the launch draft, an RPC reply holding
// the open edits, an attachment of a note), whose notes travel with every
// version whole and so may outgrow the vault that holds them,
// kPairingImageBodyBytes for a dropped or pasted pairing image,
// kSmallBodyBytes for every other name, known or not.
inline constexpr std::size_t kSmallBodyBytes = std::size_t{1} << 20;
// The largest pairing image a page may hand over (a phone photo of a code).
inline constexpr std::size_t kPairingImageMaxBytes = platform::kQrImageMaxBytes;
// That image as the page sends it: {"bytes":[...]} with up to four characters
// ("255,") per byte, and room for the wrapping.
inline constexpr std::size_t kPairingImageBodyBytes = 4 * kPairingImageMaxBytes + 64;
[[nodiscard]] std::size_t request_body_limit(std::string_view name);

// The payload key of a command whose one argument is a list of byte values
// (the shell reads such bodies in one pass); nothing for every other name.
[[nodiscard]] std::optional<std::string_view> byte_list_key(std::string_view name);

}  // namespace quorin::desktop::commands
