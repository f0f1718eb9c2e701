#include "core/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "core/json_reader.hpp"

namespace quorin::core {
namespace {

// Reader failures of the envelope walk; never shown to users.
constexpr std::string_view kDepthLimit = "DEPTH_LIMIT";
constexpr std::string_view kDuplicateKey = "DUP_KEY";

void append(SecretBytes& out, std::string_view text) {
  out.append(text);
}

}  // namespace

void write_escaped_string(std::string_view text, bool escape_slash, SecretBytes& out) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicode[7];
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '/': escape = escape_slash ? "\\/" : nullptr; break;
      case 0x08: escape = "\\b"; break;
      case 0x0C: escape = "\\f"; break;
      case 0x0A: escape = "\\n"; break;
      case 0x0D: escape = "\\r"; break;
      case 0x09: escape = "\\t"; break;
      default:
        if (c < 0x20) {
          unicode[0] = '\\';
          unicode[1] = 'u';
          unicode[2] = '0';
          unicode[3] = '0';
          unicode[4] = kHex[c >> 4];
          unicode[5] = kHex[c & 0xF];
          unicode[6] = '\0';
          escape = unicode;
        }
    }
    if (!escape) continue;
    append(out, text.substr(run_start, i - run_start));
    append(out, escape);
    run_start = i + 1;
  }
  append(out, text.substr(run_start));
  out.push_back('"');
}

void append_json_float(double value, std::string& out) {
  if (!std::isfinite(value)) {  // not representable in JSON; never produced by our readers
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)xx
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (negative) out += '-';
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

void write_canonical_value(const nlohmann::json& value, bool escape_slash, SecretBytes& out) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: append(out, "null"); return;
    case T::boolean: append(out, value.get<bool>() ? "true" : "false"); return;
    case T::number_integer: append(out, std::to_string(value.get<std::int64_t>())); return;
    case T::number_unsigned: append(out, std::to_string(value.get<std::uint64_t>())); return;
    case T::number_float: {
      std::string digits;
      append_json_float(value.get<double>(), digits);
      append(out, digits);
      return;
    }
    case T::string: write_escaped_string(value.get_ref<const std::string&>(), escape_slash, out); return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical_value(element, escape_slash, out);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_escaped_string(name, escape_slash, out);
        out.push_back(':');
        write_canonical_value(member, escape_slash, out);
      }
      out.push_back('}');
      return;
    }
    default: append(out, "null"); return;  // binary and discarded values never reach the writer
  }
}

SecretBytes canonical_json(const nlohmann::json& value, bool escape_slash) {
  SecretBytes out;
  out.reserve(kCanonicalInitialCapacity);
  write_canonical_value(value, escape_slash, out);
  return out;
}

namespace {

// Walks one value of the envelope. The depth of a container is checked before
// any of its contents are read; names are checked before their values.
class DepthChecker {
 public:
  DepthChecker(TextSource& source, std::size_t max_depth, bool refuse_duplicates)
      : source_(source), max_depth_(max_depth), refuse_duplicates_(refuse_duplicates) {}

  void walk(std::size_t depth) {
    switch (source_.peek()) {
      case JsonKind::Array:
        if (depth > max_depth_) return source_.fail(std::string(kDepthLimit));
        source_.begin_array();
        while (source_.next_element()) walk(depth + 1);
        return;
      case JsonKind::Object: {
        if (depth > max_depth_) return source_.fail(std::string(kDepthLimit));
        source_.begin_object();
        std::unordered_set<std::string> names;
        std::string name;
        while (source_.next_key(name)) {
          if (refuse_duplicates_ && !names.insert(name).second) return source_.fail(std::string(kDuplicateKey));
          walk(depth + 1);
        }
        return;
      }
      case JsonKind::Invalid: return;
      default: source_.skip_value(); return;
    }
  }

 private:
  TextSource& source_;
  std::size_t max_depth_;
  bool refuse_duplicates_;
};

}  // namespace

CoreResult<void> validate_json_envelope(std::span<const std::uint8_t> bytes, std::size_t max_depth,
                                        bool refuse_duplicates) {
  // The reader's own depth limit must never fire first.
  TextSource source(bytes, max_depth + 2);
  DepthChecker(source, max_depth, refuse_duplicates).walk(0);
  source.finish();
  if (!source.ok()) return std::unexpected(map_depth_error(*source.error()));
  return {};
}

CoreError map_depth_error(const JsonError& error) {
  if (error.message.find(kDepthLimit) != std::string::npos) return CoreError::Kind::JsonTooDeep;
  if (error.message.find(kDuplicateKey) != std::string::npos) return CoreError::Kind::DuplicateVaultMetadata;
  return CoreError::json(error);
}

}  // namespace quorin::core
