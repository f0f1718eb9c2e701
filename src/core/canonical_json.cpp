/*
 * Writes JSON values as text in one fixed form, and checks stored JSON for depth and repeated
 * names without building a value from it. The writer walks a value recursively; strings go through
 * next_escape, which finds the next byte that needs escaping, so the plain runs between are copied
 * whole. write_escaped_prefix and escaped_string_size use the same search, which keeps slices and
 * sizes in step with the full text. The check drives a TextSource through DepthChecker, whose
 * failures travel as marker texts that map_depth_error turns back into error kinds.
 */
#include "core/canonical_json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace quorin::core {
namespace {

// Reader failures of the envelope walk; never shown to users.
constexpr std::string_view kDepthLimit = "DEPTH_LIMIT";
// DepthChecker::walk fails with this marker or the one above, and map_depth_error searches the
// message for them, so neither may occur in the reader's own messages.
constexpr std::string_view kDuplicateKey = "DUP_KEY";

void append(SecretBytes& out, std::string_view text) {
  out.append(text);
}

}  // namespace

namespace {

// Index of the first byte at or after `i` that write_escaped_string must
// escape: a quotation mark, a backslash, a control byte, or "/" when
// `escape_slash`. Sixteen bytes are tested at a time while none of them is one.
std::size_t next_escape(std::string_view text, std::size_t i, bool escape_slash) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Without the flag the slash test looks for quotation marks once more.
  const __m128i slash = _mm_set1_epi8(escape_slash ? '/' : '"');
  const __m128i highest_control = _mm_set1_epi8(0x1F);
  // The load needs no alignment, but it reads sixteen bytes, so the loop stops when fewer are left
  // and the plain loop below tests the rest.
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, highest_control), x);  // x <= 0x1F, unsigned
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, slash), control));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit: a mask of
    // 0b101000 gives i + 3.
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\' || c < 0x20 || (c == '/' && escape_slash)) break;
  }
  return i;
}

// The escaped form of the byte `c`, which next_escape stopped at, written
// into `unicode` when it takes the \u form.
std::string_view escape_sequence(unsigned char c, char (&unicode)[6]) {
  static const char* const kHex = "0123456789abcdef";
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '/': return "\\/";
    case 0x08: return "\\b";
    case 0x0C: return "\\f";
    case 0x0A: return "\\n";
    case 0x0D: return "\\r";
    case 0x09: return "\\t";
    default: {
      const char form[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::copy(form, form + 6, unicode);
      return std::string_view(unicode, 6);
    }
  }
}

}  // namespace

void write_escaped_string(std::string_view text, bool escape_slash, SecretBytes& out) {
  out.push_back('"');
  std::size_t run_start = 0;
  // Each turn copies the plain run up to the next escape, then the escape itself. A text that ends
  // in an escaped byte gets one more turn with an empty run, which ends the loop.
  while (true) {
    const std::size_t i = next_escape(text, run_start, escape_slash);
    append(out, text.substr(run_start, i - run_start));
    if (i == text.size()) break;
    char unicode[6];
    append(out, escape_sequence(static_cast<unsigned char>(text[i]), unicode));
    run_start = i + 1;
  }
  out.push_back('"');
}

std::size_t write_escaped_prefix(std::string_view text, bool escape_slash, std::size_t room, SecretBytes& out) {
  std::size_t taken = 0;
  while (taken < text.size()) {
    // Nothing past the room can be written: the search for the next escape
    // stops there, so a text written in many slices is scanned once.
    const std::size_t limit = taken + std::min(room, text.size() - taken);
    const std::size_t i = next_escape(text.substr(0, limit), taken, escape_slash);
    // The room ends inside a plain run with more text to come, so the cut moves back to a UTF-8
    // boundary. The max keeps it from falling behind what was already written.
    if (i == limit && limit < text.size()) {
      const std::size_t cut = std::max(taken, utf8_cut_before(text, limit));
      append(out, text.substr(taken, cut - taken));
      return cut;
    }
    append(out, text.substr(taken, i - taken));
    room -= i - taken;
    taken = i;
    if (taken == text.size()) break;
    char unicode[6];
    const std::string_view escaped = escape_sequence(static_cast<unsigned char>(text[taken]), unicode);
    // An escape is written whole or not at all. For the four bytes ab"c and a room of 3, the run
    // ab leaves room for 1, the escaped quotation mark needs 2, and the result is 2.
    if (escaped.size() > room) break;
    append(out, escaped);
    room -= escaped.size();
    ++taken;
  }
  return taken;
}

std::size_t escaped_string_size(std::string_view text, bool escape_slash) {
  // Each byte is counted once and the two quotes are added; the loop adds only what escaping costs
  // beyond that. The letter a, a quotation mark and the byte 0x01 give 3 + 2 + 1 + 5 = 11.
  std::size_t size = text.size() + 2;
  for (std::size_t i = next_escape(text, 0, escape_slash); i < text.size();
       i = next_escape(text, i + 1, escape_slash)) {
    // These cases must name the same bytes as the two-character forms in escape_sequence, or the
    // size no longer matches the text written.
    switch (static_cast<unsigned char>(text[i])) {
      case '"':
      case '\\':
      case '/':
      case 0x08:
      case 0x0C:
      case 0x0A:
      case 0x0D:
      case 0x09: size += 1; break;
      default: size += 5;  // \u00XX
    }
  }
  return size;
}

void append_json_float(double value, std::string& out) {
  if (!std::isfinite(value)) {  // not representable in JSON; never produced by our readers
    out += "null";
    return;
  }
  if (value == 0) {
    // Both zeros compare equal to 0, so only the sign bit tells them apart.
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
  // from_chars accepts a leading minus but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (negative) out += '-';
  // Plain notation moves the point through the digits. 0.0015 has digits 15 and exponent -3: "0.",
  // two zeros, then 15. 1200 has digits 12 and exponent 3, so int_len is 4 and two zeros and ".0"
  // follow. 123.45 has exponent 2 and is split after three digits.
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
  // The exponent is written from the parsed number, without the leading zero that to_chars puts
  // in: 1.5e-07 comes out as 1.5e-7.
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

void write_canonical_value(const nlohmann::json& value, bool escape_slash, SecretBytes& out) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: append(out, "null"); return;
    case T::boolean: append(out, value.get<bool>() ? "true" : "false"); return;
    case T::number_integer: append(out, std::to_string(value.get<std::int64_t>())); return;
    // Unsigned values have their own case because those above the int64 maximum would not survive
    // the signed one.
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

  // `depth` is the number of containers around the value. With max_depth 2, [[[1]]] passes, since
  // its innermost array is at depth 2, and one more level fails. A failure is left in the source
  // for the caller to read, not returned.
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
        // One set for each object: a name may come again in a nested or neighbouring object, but
        // not in the same one.
        std::unordered_set<std::string> names;
        std::string name;
        while (source_.next_key(name)) {
          // With refuse_duplicates off the insert is skipped too, so no names are stored.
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
