/*
 * Turns a command's JSON payload into typed values, one for each declared key and in the declared
 * order, so that handlers can index them by position. decode_arguments looks up each key and hands
 * its value to decode_value, which either moves strings and binary data out directly or runs a
 * pull reader over the value. The first error ends the decoding and is worded with the command and
 * key. The payload is consumed on the way, so it cannot be decoded a second time.
 */
#include "desktop/commands/ipc_arguments.hpp"

#include <utility>

#include "core/json_reader.hpp"
#include "desktop/shell/ipc_request.hpp"

namespace quorin::desktop::commands {
namespace {

// Reads one value with a pull reader over it; the reader's message on failure.
template <typename Read>
std::expected<ArgValue, std::string> read_with_source(const nlohmann::json& value, Read read) {
  core::ValueSource source(value);
  ArgValue decoded = read(source);
  // A reader reports failure through its source, not its return value, so whatever it returned is
  // dropped unless the source is still ok.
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
  // A value that is not an array stops here, before any memory is reserved.
  if (!source.ok()) return bytes;
  bytes.reserve(size_hint);
  while (source.next_element()) {
    // Each element must fit a byte: 255 is accepted, while 256 or -1 fails the whole list.
    bytes.push_back(core::expect_integer<std::uint8_t>(source, "u8"));
  }
  return bytes;
}

// Decodes one argument. Values that are only handed on (Any) are moved out of
// the argument object, and secret texts are wiped there once copied.
std::expected<ArgValue, std::string> decode_value(ArgType type, nlohmann::json& value) {
  // A case that breaks out of the switch has met the wrong JSON type and falls to the string
  // reader at the end, which yields the error; the number 5 for a Text key takes that path.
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
        // The copy must come before the wipe, because text refers to the string inside the
        // payload.
        core::SecretString secret(text);
        core::wipe_string(text);
        return secret;
      }
      break;
    case ArgType::Any: return std::exchange(value, nullptr);
    case ArgType::TextList:
      return read_with_source(value, [](core::JsonSource& source) -> ArgValue { return read_text_list(source); });
    case ArgType::ByteList:
      // Read by the shell's byte-list reader already.
      if (value.is_binary()) return core::Bytes(std::move(static_cast<core::Bytes&>(value.get_binary())));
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

}  // namespace

std::expected<Args, std::string> decode_arguments(std::string_view command, std::span<const ArgDecl> decls,
                                                  nlohmann::json& payload) {
  Args args;
  args.reserve(decls.size());
  for (const ArgDecl& arg : decls) {
    // For a payload that is not an object, found is only a placeholder; the check below returns
    // before it is dereferenced.
    auto found = payload.is_object() ? payload.find(arg.key) : payload.end();
    // A text that may be null may also be left out.
    if (payload.is_object() && found == payload.end() && arg.type == ArgType::TextOrNull) {
      // An empty optional still takes its place in the list, so later arguments keep their
      // positions.
      args.emplace_back(std::optional<std::string>());
      continue;
    }
    // A payload that is not an object is refused at the first declared key, even a TextOrNull one;
    // a command without keys never gets here and accepts it.
    if (!payload.is_object() || found == payload.end()) {
      return std::unexpected(shell::ipc::invalid_argument_error(command, arg.key, "missing required key"));
    }
    auto value = decode_value(arg.type, *found);
    if (!value) return std::unexpected(shell::ipc::invalid_argument_error(command, arg.key, value.error()));
    args.push_back(std::move(*value));
  }
  return args;
}

}  // namespace quorin::desktop::commands
