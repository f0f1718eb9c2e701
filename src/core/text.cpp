/*
 * Decodes, checks, trims and re-cases UTF-8 text. One function, step_utf8, judges the bytes at a
 * position, and validation, lossy conversion and code point decoding all build on it, so they
 * agree on where an ill-formed sequence ends. Trimming and splitting in turn go through
 * next_code_point. Case mapping works byte by byte for ASCII and calls ICU for other text. No
 * state is kept between calls.
 */
#include "core/text.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace quorin::core {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The bytes at `pos`: a well-formed sequence of `length` bytes, or an
// ill-formed one, `length` being the longest start of a well-formed sequence
// there (at least one byte).
struct Utf8Step {
  std::size_t length;
  bool well_formed;
};

// `pos` must lie inside the text, because the lead byte is read unchecked. For "\xE2\x82" the lead
// asks for two more bytes, the second fits and the text ends, so the result is length 2,
// ill-formed.
Utf8Step step_utf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  std::size_t trail_count = 0;
  // The second byte's range; the later ones are always 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    // A continuation byte without a lead, 0xC0, 0xC1 or anything above 0xF4: no sequence starts
    // so, and the one byte is stepped over alone.
    return {1, false};
  }
  // `k` ends as the number of bytes accepted, lead included.
  std::size_t k = 1;
  for (; k <= trail_count && pos + k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
  }
  // `k` passes trail_count only if every trailing byte was there and in range. For "\xE0\x80" the
  // second byte is below 0xA0, so `k` stays 1 and the 0x80 is judged on its own next.
  return k > trail_count ? Utf8Step{trail_count + 1, true} : Utf8Step{k, false};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const Utf8Step step = step_utf8(text, pos);
  return step.well_formed ? step.length : 0;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A shortcut for ASCII bytes, with the same outcome as step_utf8 would give.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = step_utf8(text, pos);
    if (!step.well_formed) return false;
    pos += step.length;
  }
  return true;
}

// The end of the text counts as a boundary, so `pos` equal to the size comes back unchanged. In
// "a\xE2\x82\xAC" a cut at 3 moves back over two continuation bytes to 1, in front of the whole
// character.
std::size_t utf8_cut_before(std::string_view text, std::size_t pos) {
  const auto continuation = [&text](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  for (std::size_t back = 0; back <= 3 && back <= pos; ++back) {
    if (!continuation(pos - back)) return pos - back;
  }
  return pos;
}

// Does not check `c`; a surrogate would be written as three ill-formed bytes. U+20AC takes the
// third branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single bad byte grows to three, so the result can be longer than the
  // input.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Step step = step_utf8(bytes, pos);
    if (step.well_formed) {
      out.append(bytes.substr(pos, step.length));
    } else {
      out += kReplacementCharacter;
    }
    pos += step.length;
  }
  return out;
}

// `pos` must be inside the text. It moves on by at least one byte whatever is found, which is what
// lets the loops of the callers end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Utf8Step step = step_utf8(text, pos);
  const auto* b = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  pos += step.length;
  if (!step.well_formed) return U'\uFFFD';
  switch (step.length) {
    case 1: return b[0];
    // The masks drop the marker bits and keep the payload: C3 A9 gives 3 << 6 | 0x29, which is
    // U+00E9.
    case 2: return char32_t{b[0] & 0x1Fu} << 6 | (b[1] & 0x3Fu);
    case 3: return char32_t{b[0] & 0x0Fu} << 12 | char32_t{b[1] & 0x3Fu} << 6 | (b[2] & 0x3Fu);
    default:
      return char32_t{b[0] & 0x07u} << 18 | char32_t{b[1] & 0x3Fu} << 12 | char32_t{b[2] & 0x3Fu} << 6 | (b[3] & 0x3Fu);
  }
}

// Zero-width characters such as U+200B are not in the set, so trimming leaves them in place.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // A copy is advanced, so that `start` moves only past characters found to be white space.
    std::size_t next = start;
    if (!is_unicode_whitespace(next_code_point(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the previous code point.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    char32_t c = next_code_point(text, probe);
    // The decoded character must end exactly at `end`. In "a \x80" the step back passes the stray
    // byte and lands on the space, which ends one byte short; without this test the stray byte
    // would be cut off together with the space.
    if (probe != end || !is_unicode_whitespace(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // npos means that no piece is open, so a run of several white space characters adds no empty
  // pieces.
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t here = pos;
    char32_t c = next_code_point(text, pos);
    if (is_unicode_whitespace(c)) {
      if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, here - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = here;
    }
  }
  // Closes a piece that reaches the end of the text, where no white space follows to close it.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

// If ICU reports a failure, the text comes back unchanged, and the caller gets no sign of it.
std::string to_lower_unicode(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen UTF-8 text, hence the spare room. Should it still not suffice, ICU
  // reports an overflow as a failure and the original text is returned.
  std::string out(text.size() * 3 + 4, '\0');
  // ICU calls do nothing when the status they are given is already a failure, so it starts afresh
  // here.
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  // Cuts off the unused zero bytes of the oversized buffer.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, UTF-8 bytes are negative and would pass as below 0x20; the cast
        // lets them through unescaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xF];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace quorin::core
