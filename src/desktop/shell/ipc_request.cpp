/*
 * Turns an invocation request into a command name and arguments, and an answer into an HTTP
 * status, content type and body. The URI is checked part by part before its last segment is
 * decoded. The body can be read two ways: a narrow single-pass scanner for one list of byte
 * values, which returns nothing on the first mismatch, and the general JSON reader, which gives
 * the error texts. Neither path keeps state between calls, so a body the scanner declines can be
 * handed whole to the general reader.
 */
#include "desktop/shell/ipc_request.hpp"

#include <optional>
#include <utility>

#include "core/json_reader.hpp"
#include "core/url.hpp"

namespace quorin::desktop::shell::ipc {
namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must lie inside the text: for "a%4" the escape starts at 1, and 1 + 2
    // reaches the size 3, so it is refused before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    auto high = hex_value(text[i + 1]);
    auto low = hex_value(text[i + 2]);
    if (!high || !low) return std::nullopt;
    // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, the character "/".
    out += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  return out;
}

std::string dump_json(const nlohmann::json& value) {
  // A handler may put bytes that are not UTF-8 into a string; replacing them
  // keeps the answer deliverable instead of throwing out of the reply path.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<std::string, std::string> command_from_uri(std::string_view uri) {
  auto parsed = core::parse_url(uri);
  if (!parsed) return std::unexpected(invalid_request_error(parsed.error()));
  if (parsed->scheme != kScheme || parsed->host != kHost || parsed->port) {
    return std::unexpected(invalid_request_error("not an invocation address"));
  }
  std::string_view path = parsed->rest;
  if (path.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(invalid_request_error("unexpected query or fragment"));
  }
  // A path of just "/" has size 1 and is refused here, so the segment left after removing the
  // slash holds at least one character.
  if (path.size() < 2 || path.front() != '/') return std::unexpected(invalid_request_error("no command name"));
  path.remove_prefix(1);
  if (path.find('/') != std::string_view::npos) return std::unexpected(invalid_request_error("nested path"));
  auto command = percent_decode_strict(path);
  if (!command) return std::unexpected(invalid_request_error("broken escape in the command name"));
  // The slash is looked for again because decoding can produce one: "a%2Fb" passes the nested path
  // check above but decodes to "a/b".
  if (command->empty() || command->find('/') != std::string::npos) {
    return std::unexpected(invalid_request_error("invalid command name"));
  }
  return std::move(*command);
}

std::expected<nlohmann::json, std::string> arguments_from_body(std::string_view body) {
  if (body.empty()) return nlohmann::json::object();
  core::TextSource source(body, kMaxArgumentDepth);
  // When peek() itself has failed the source, this branch is skipped so that the reader's own
  // message is returned at the end instead of this general one.
  if (source.peek() != core::JsonKind::Object && source.ok()) {
    return std::unexpected(std::string("the arguments are not a JSON object"));
  }
  nlohmann::json args = source.read_value();
  source.finish();
  if (!source.ok()) return std::unexpected(source.error()->message);
  return args;
}

std::optional<nlohmann::json> byte_list_arguments_from_body(std::string_view body, std::string_view key) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r')) ++at;
  };
  // Skips white space, then consumes the token if it comes next. A failed take may already have
  // moved past the white space, which does no harm because a mismatch ends the scan.
  auto take = [&](std::string_view token) {
    skip_space();
    if (body.substr(at, token.size()) != token) return false;
    at += token.size();
    return true;
  };
  // The key is compared byte for byte with the raw text, with no white space skipped inside the
  // quotes. A key spelled with JSON escapes therefore does not match and is left to the general
  // reader.
  if (!take("{") || !take("\"") || body.substr(at, key.size()) != key) return std::nullopt;
  at += key.size();
  if (body.substr(at, 1) != "\"") return std::nullopt;
  ++at;
  if (!take(":") || !take("[")) return std::nullopt;
  nlohmann::json::binary_t bytes;
  // Every byte takes at least two characters ("0,"), which bounds the list.
  bytes.reserve((body.size() - at) / 2 + 1);
  skip_space();
  if (at < body.size() && body[at] == ']') {
    ++at;
  } else {
    for (;;) {
      skip_space();
      // 0, or 1 to 255 without leading zeros, as JSON writes them.
      const std::size_t start = at;
      unsigned value = 0;
      // Up to four digits are read, one more than a byte can need, so that "1234" is seen as too
      // long by the check below while the value stays far from overflow.
      while (at < body.size() && at - start < 4 && body[at] >= '0' && body[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(body[at] - '0');
        ++at;
      }
      const std::size_t digits = at - start;
      // Zero digits covers a sign, a nested value and the gap after a trailing comma as in "[1,]";
      // "256" fails on value and "07" on its leading zero.
      if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && body[start] == '0')) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(value));
      skip_space();
      if (at >= body.size()) return std::nullopt;
      if (body[at] == ']') {
        ++at;
        break;
      }
      if (body[at] != ',') return std::nullopt;
      ++at;
    }
  }
  if (!take("}")) return std::nullopt;
  skip_space();
  // Text after the closing brace makes the body something other than one object, so the fast path
  // declines it.
  if (at != body.size()) return std::nullopt;
  nlohmann::json args = nlohmann::json::object();
  args[std::string(key)] = nlohmann::json::binary(std::move(bytes));
  return args;
}

std::string unknown_command_error(std::string_view command) {
  return "Unknown command: " + std::string(command);
}

std::string invalid_arguments_error(std::string_view command, std::string_view reason) {
  return "Invalid arguments for command " + std::string(command) + ": " + std::string(reason);
}

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "Invalid argument `" + std::string(key) + "` for command " + std::string(command) + ": " + std::string(reason);
}

std::string body_too_large_error(std::string_view command, std::size_t limit) {
  return invalid_arguments_error(
      command, "the request is larger than the command's limit of " + std::to_string(limit) + " bytes");
}

std::string invalid_request_error(std::string_view reason) {
  return "Invalid invocation: " + std::string(reason);
}

HttpAnswer encode_answer(IpcAnswer answer) {
  if (auto* value = std::get_if<nlohmann::json>(&answer)) {
    return {200, kJsonContentType, core::to_bytes(dump_json(*value))};
  }
  // JSON text goes out as written, without being parsed or dumped again, which is what preserves
  // its key order.
  if (auto* text = std::get_if<IpcJsonText>(&answer)) return {200, kJsonContentType, core::to_bytes(text->text)};
  if (auto* bytes = std::get_if<core::Bytes>(&answer)) return {200, kBytesContentType, std::move(*bytes)};
  const auto& error = std::get<IpcError>(answer);
  return {400, kJsonContentType, core::to_bytes(dump_json(nlohmann::json(error.text)))};
}

}  // namespace quorin::desktop::shell::ipc
