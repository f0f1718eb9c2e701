// The arguments of an application command: the payload keys a command
// takes and the type each is decoded as, the decoded values, and the
// decoding itself, which the router runs before any handler sees a call.
// The payload comes from a page and is untrusted: every JSON value gives
// either the decoded arguments or the error text that refuses the call.
//
// Pure functions without state; call them from any thread.
#pragma once

#include <cstdint>
#include <expected>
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
#include "desktop/dialogs/dialog_records.hpp"

namespace quorin::desktop::commands {

// How the router decodes one payload key before the handler runs.
enum class ArgType : std::uint8_t {
  U64,         // a JSON integer from 0 to 2^64 - 1
  Bool,        // true or false
  Text,        // a string
  SecretText,  // a string that carries a PIN, recovery words or a bucket secret
  Any,         // any JSON value, read later by the handler
  TextList,    // an array of strings
  ByteList,    // an array of integers from 0 to 255
  TextOrNull,  // a string or null; a missing key reads as null
  Response,    // a DialogResponse
  S3Config,    // an S3SyncConfig
  Target,      // a BiometricTarget
};

// One payload key of a command and the type it is decoded as.
struct ArgDecl {
  std::string_view key;
  ArgType type;
};

// A decoded argument; the alternative follows the ArgType, in its order:
// U64 std::uint64_t, Bool bool, Text std::string, SecretText SecretString,
// Any nlohmann::json, TextList std::vector<std::string>, ByteList Bytes,
// TextOrNull std::optional<std::string>, Response DialogResponse, S3Config
// S3SyncConfig, Target BiometricTarget.
using ArgValue = std::variant<std::uint64_t, bool, std::string, core::SecretString, nlohmann::json,
                              std::vector<std::string>, core::Bytes, std::optional<std::string>, DialogResponse,
                              core::sync::S3SyncConfig, core::BiometricTarget>;
// The decoded arguments, in the order of the command's ArgDecls.
using Args = std::vector<ArgValue>;

// Decodes the payload keys of `decls` in their order; the first that is
// missing or does not read as its type ends the decoding with the shell's
// invalid-argument text naming `command` and the key. Values that are only
// handed on (Any) are moved out of `payload`, and secret texts are wiped
// there once copied.
[[nodiscard]] std::expected<Args, std::string> decode_arguments(std::string_view command,
                                                                std::span<const ArgDecl> decls,
                                                                nlohmann::json& payload);

}  // namespace quorin::desktop::commands
