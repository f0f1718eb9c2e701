// The wire form of core.invoke: the page POSTs the command's arguments as
// JSON text to "ipc://localhost/<command>" and reads the answer from the
// response (200 with JSON or raw bytes, 400 with the error text as a JSON
// string). These functions turn a request into a command and its arguments
// and an answer into a response; they touch neither GTK nor WebKit.
//
// Pure functions without state; call them from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "desktop/shell/ipc_reply.hpp"

namespace quorin::desktop::shell::ipc {

// The scheme and host that core.invoke posts to.
inline constexpr std::string_view kScheme = "ipc";
inline constexpr std::string_view kHost = "localhost";
// The body limit of a command that has none of its own (the shell's default
// when the program gives no per-command limits): the biggest argument a page
// sends is an image as a JSON array of byte values, a few times the 24 MB
// attachment limit at most.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{128} << 20;
// Nesting allowed in arguments; the tree is built recursively on the main thread.
inline constexpr std::size_t kMaxArgumentDepth = 128;

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kBytesContentType = "application/octet-stream";

// The command named by an invocation URI: the percent-decoded single path
// segment after "ipc://localhost/". Fails for another scheme or host, an empty
// or multi-segment path, a query or fragment, or a broken escape.
[[nodiscard]] std::expected<std::string, std::string> command_from_uri(std::string_view uri);

// The argument object of a request body: empty text means {}; anything but a
// JSON object, or text deeper than kMaxArgumentDepth, is refused.
[[nodiscard]] std::expected<nlohmann::json, std::string> arguments_from_body(std::string_view body);

// The arguments of a body that is exactly one object holding one list of byte
// values under `key`, such as {"bytes":[137,80,78,71]} (white space allowed
// between tokens), read in one pass with the list as a binary JSON value: an
// image of megabytes then costs its own size, not a JSON value per byte.
// None for a body of any other shape, which the general reader then reads
// (and words its errors).
[[nodiscard]] std::optional<nlohmann::json> byte_list_arguments_from_body(std::string_view body, std::string_view key);

// The shell's own rejections.
[[nodiscard]] std::string unknown_command_error(std::string_view command);
[[nodiscard]] std::string invalid_arguments_error(std::string_view command, std::string_view reason);
// One argument of a command that is missing or does not read as its type.
[[nodiscard]] std::string invalid_argument_error(std::string_view command, std::string_view key,
                                                 std::string_view reason);
[[nodiscard]] std::string invalid_request_error(std::string_view reason);
// A body larger than its command's limit, refused before it is parsed.
[[nodiscard]] std::string body_too_large_error(std::string_view command, std::size_t limit);

struct HttpAnswer {
  int status = 200;
  std::string_view content_type;
  core::Bytes body;
};

// 200 with the JSON text (invalid UTF-8 in strings replaced, never thrown), 200
// with the raw bytes, or 400 with the error text as a JSON string.
[[nodiscard]] HttpAnswer encode_answer(IpcAnswer answer);

}  // namespace quorin::desktop::shell::ipc
