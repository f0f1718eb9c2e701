/*
 * Reads JSON by pulling one value at a time, either from text (TextSource) or from a tree already
 * parsed (ValueSource). A caller peeks at the kind, then reads a scalar or enters a container and
 * loops on next_key or next_element, reading one value per turn until the call answers false,
 * which also closes the container. The first failure sticks: peek then answers Invalid and the
 * loops end, so one check of ok() at the end is enough. The typed helpers further down work on
 * either source.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/canonical_json.hpp"
#include "core/text.hpp"

namespace quorin::core {

// ---- JsonSource ----------------------------------------------------------

void JsonSource::fail(std::string message) {
  // Only the first failure is kept, as later ones tend to follow from it. The position is worked
  // out here, so pos_ of a TextSource must stand at the offending byte when fail is called.
  if (error_) return;
  error_ = JsonError{std::move(message) + position_suffix()};
}

// ---- TextSource ----------------------------------------------------------

namespace {

// Whether the number written in `text` (already checked against the JSON
// grammar) is at least 1 in magnitude. A value beyond the range of a double
// overflowed when it is, and underflowed when it is not; std::from_chars
// reports both alike and leaves its output untouched.
bool magnitude_at_least_one(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  // The power of ten of the first non-zero digit, before the written exponent.
  std::int64_t lead = 0;
  // Leading zeros do not count, and each integer digit after the first non-zero one raises the
  // power: "250" gives 2. After the point every digit lowers it until a non-zero one is met:
  // "0.004" gives -3.
  bool nonzero = false;
  for (; digit(i); ++i) {
    if (nonzero)
      ++lead;
    else
      nonzero = text[i] != '0';
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) {
      if (nonzero) continue;
      --lead;
      nonzero = text[i] != '0';
    }
  }
  // With zero digits only, the value is zero whatever the exponent says.
  if (!nonzero) return false;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Saturates: any exponent this large is out of range either way.
    for (; digit(i); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), std::int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  // "0.004e3" gives -3 + 3 = 0, so it is at least 1 (it is 4); "0.004e2" gives -1 and is not.
  return lead + exponent >= 0;
}

}  // namespace

TextSource::TextSource(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

std::string TextSource::position_suffix() const {
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// For errors found after the bad byte has been consumed: stepping back makes the position name
// that byte. The callers have all moved past at least one byte of an escape, so pos_ is never 0
// here.
void TextSource::fail_at_last_byte(std::string message) {
  --pos_;
  fail(std::move(message));
}

void TextSource::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Judges by the first byte alone and consumes nothing but whitespace, so it may be called
// repeatedly. A "t" answers Bool even in "tax"; the read that follows checks the rest.
JsonKind TextSource::peek() {
  if (!ok()) return JsonKind::Invalid;
  skip_whitespace();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing a value");
    return JsonKind::Invalid;
  }
  switch (text_[pos_]) {
    case 'n': return JsonKind::Null;
    case 't':
    case 'f': return JsonKind::Bool;
    case '"': return JsonKind::String;
    case '[': return JsonKind::Array;
    case '{': return JsonKind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return JsonKind::Number;
    default: fail("expected value"); return JsonKind::Invalid;
  }
}

bool TextSource::expect_literal(std::string_view literal) {
  if (text_.substr(pos_, literal.size()) != literal) {
    // Text that stops inside the literal is reported as ended early, other text as a wrong word:
    // "tr" at the end of the input gives the EOF message, "trx" gives "expected ident".
    if (text_.size() - pos_ < literal.size() && literal.starts_with(text_.substr(pos_))) {
      pos_ = text_.size();
      fail("EOF while parsing a value");
    } else {
      fail("expected ident");
    }
    return false;
  }
  pos_ += literal.size();
  return true;
}

void TextSource::read_null() {
  // If peek itself failed, fail_invalid_type returns at once and the first message stands. The
  // other readers rely on this too.
  if (peek() != JsonKind::Null) return fail_invalid_type(*this, "null");
  expect_literal("null");
}

bool TextSource::read_bool() {
  if (peek() != JsonKind::Bool) {
    fail_invalid_type(*this, "a boolean");
    return false;
  }
  if (text_[pos_] == 't') return expect_literal("true");
  expect_literal("false");
  return false;
}

JsonNumber TextSource::read_number() {
  JsonNumber number;
  if (peek() != JsonKind::Number) {
    fail_invalid_type(*this, "a number");
    return number;
  }
  const std::size_t start = pos_;
  auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (!digit(pos_)) {
    if (pos_ >= text_.size())
      fail("EOF while parsing a value");
    else
      fail("invalid number");
    return number;
  }
  // A leading zero must be the whole integer part: "0.5" goes on to the fraction, "01" is refused.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) {
      fail("invalid number");
      return number;
    }
  } else {
    while (digit(pos_)) ++pos_;
  }
  // Records how the number is written, not its value: "1e2" and "1.0" are read as doubles although
  // they are whole.
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (!digit(pos_)) {
      fail(pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number");
      return number;
    }
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) {
      fail(pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number");
      return number;
    }
    while (digit(pos_)) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Integers without a sign are tried as 64-bit unsigned and negative ones as 64-bit signed, so
  // both ranges are kept exactly. One that does not fit falls through to the double below:
  // 18446744073709551616 is one more than the unsigned maximum and becomes a Float.
  if (integral) {
    if (!negative) {
      std::uint64_t u = 0;
      auto [ptr, ec] = std::from_chars(first, last, u);
      if (ec == std::errc() && ptr == last) {
        number.kind = JsonNumber::Kind::Unsigned;
        number.u = u;
        return number;
      }
    } else {
      std::int64_t i = 0;
      auto [ptr, ec] = std::from_chars(first, last, i);
      if (ec == std::errc() && ptr == last) {
        // Keeps the rule that a Signed number is always negative, on which expect_integer_in
        // depends. "-0.0" does not come here and stays a negative zero double.
        if (i == 0) {  // "-0" is the integer zero
          number.kind = JsonNumber::Kind::Unsigned;
          number.u = 0;
        } else {
          number.kind = JsonNumber::Kind::Signed;
          number.i = i;
        }
        return number;
      }
    }
  }
  // A fraction, an exponent, or an integer beyond 64 bits: a double.
  double f = 0;
  auto [ptr, ec] = std::from_chars(first, last, f);
  // "1e-999" has leading power 0 and exponent -999, so it is below 1 and becomes zero; "1e999" is
  // at least 1 and falls to the failure branch.
  if (ec == std::errc::result_out_of_range && !magnitude_at_least_one(std::string_view(first, last))) {
    // Underflow: the nearest representable value is a (signed) zero.
    f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last || std::isinf(f)) {
    fail("number out of range");
    return number;
  }
  number.kind = JsonNumber::Kind::Float;
  number.f = f;
  return number;
}

// Reads exactly four hex digits from pos_ and leaves pos_ after them. At a bad digit pos_ stays on
// it, so the error names that byte.
bool TextSource::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a string");
      return false;
    }
    char c = text_[pos_];
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) {
      fail("invalid escape");
      return false;
    }
    // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 233.
    value = value << 4 | static_cast<std::uint32_t>(v);
    ++pos_;
  }
  return true;
}

namespace {

// Index of the first byte at or after `i` that ends a run of plain string
// characters: a quotation mark, a backslash, a control byte or any byte of
// 0x80 and above. Sixteen bytes are tested at a time while none of them ends it.
std::size_t plain_run_end(std::string_view text, std::size_t i) {
  const char* p = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // As signed bytes, both the control bytes and those of 0x80 and above
    // are below 0x20.
    const __m128i ends =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
    // Bit k of the mask belongs to byte i + k, so the lowest set bit is the first byte that ends
    // the run: a mask of 0x0040 gives i + 6.
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  // Takes the last bytes that do not fill a block, or the whole text where SSE2 is absent. It must
  // stop at the same bytes as the block test.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return i;
}

// Index of the first block of sixteen bytes, from `i` on, that holds a
// quotation mark, a control byte, a byte of 0x80 and above, or a backslash
// that does not stand before a "/" of the same block. Such blocks are plain
// string characters and "\/" escapes only, and need no closer look.
// `escaped` is set when a block passed holds an escape.
std::size_t escaped_slash_blocks_end(std::string_view text, std::size_t i, bool& escaped) {
#if defined(__SSE2__)
  const char* p = text.data();
  const std::size_t n = text.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i space = _mm_set1_epi8(0x20);
  // `i` must not lie inside an escape, or a block could begin with the second half of one and be
  // misjudged. The caller comes here only at the start of a string or after a complete character.
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto others =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmplt_epi8(x, space))));
    // Bit k stands for byte k. A backslash at byte 3 shifted by one gives bit 4, which must be set
    // among the slashes. A backslash at byte 15 shifts to bit 16, which the slashes never have, so
    // such a block is left to the closer look.
    const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
    const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, slash)));
    // Every backslash is followed by a slash within the block (so the last
    // byte is no backslash, and no backslash is itself escaped).
    if (others != 0 || ((backslashes << 1) & ~slashes) != 0) break;
    escaped = escaped || backslashes != 0;
  }
#else
  (void)text;
  (void)escaped;
#endif
  return i;
}

}  // namespace

// Expects pos_ on the opening quote and leaves it past the closing one. With a null `out` the
// string is checked by the same rules but not stored. The answer says whether an escape was met,
// not whether the read succeeded: after a failure `out` may hold part of the text, so callers test
// ok().
bool TextSource::read_string_into(std::string* out) {
  ++pos_;  // opening quote
  bool escaped = false;
  // Each turn takes a run of plain bytes, possibly empty, and then the one thing that ended it:
  // the closing quote, a control byte, a multi-byte character or an escape. Every branch moves
  // pos_ forward or returns, so the loop ends.
  while (true) {
    // Only checking: blocks whose escapes are all "\/" (base64 text as the
    // vault file holds it) pass whole.
    if (!out) {
      pos_ = escaped_slash_blocks_end(text_, pos_, escaped);
    }
    // Copy the run of plain ASCII bytes in one step.
    const std::size_t run = plain_run_end(text_, pos_);
    if (out) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a string");
      return escaped;
    }
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return escaped;
    }
    if (c < 0x20) {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
      return escaped;
    }
    if (c >= 0x80) {
      // A length of 0 means that the bytes here are not valid UTF-8. A valid sequence is copied
      // unchanged.
      std::size_t length = utf8_sequence_length(text_, pos_);
      if (length == 0) {
        fail("invalid unicode code point");
        return escaped;
      }
      if (out) out->append(text_.data() + pos_, length);
      pos_ += length;
      continue;
    }
    // A backslash escape.
    escaped = true;
    ++pos_;
    if (pos_ >= text_.size()) {
      fail("EOF while parsing a string");
      return escaped;
    }
    // Moves past the escape letter before judging it, which is why an unknown letter is reported
    // through fail_at_last_byte.
    char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return escaped;
        // A low surrogate is valid only as the second half of a pair, and that half is read
        // further down, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          fail_at_last_byte("lone leading surrogate in hex escape");
          return escaped;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= text_.size())
              fail("EOF while parsing a string");
            else
              fail_at_last_byte("unexpected end of hex escape");
            return escaped;
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!read_hex4(low)) return escaped;
          if (low < 0xDC00 || low > 0xDFFF) {
            fail_at_last_byte("lone leading surrogate in hex escape");
            return escaped;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(static_cast<char32_t>(cp), *out);
        continue;
      }
      default: fail_at_last_byte("invalid escape"); return escaped;
    }
    if (out) *out += plain;
  }
}

// Answers the text between the quotes with its escapes still undecoded, as a view into the source
// text, so it lives no longer than that text. The caller must decode it when `escaped` is set.
std::string_view TextSource::read_raw_string(bool& escaped) {
  escaped = false;
  if (peek() != JsonKind::String) {
    fail_invalid_type(*this, "a string");
    return {};
  }
  const std::size_t begin = pos_ + 1;
  // This shortcut only looks for the end. It does not check control bytes, escapes or UTF-8, so
  // the flag may be set only for text whose strings have been through the full check.
  if (strings_checked_) {
    // The end is the first quotation mark after an even number of backslashes.
    std::size_t end = begin;
    while (true) {
      end = text_.find('"', end);
      if (end == std::string_view::npos) {  // only if the text was not the one checked
        pos_ = text_.size();
        fail("EOF while parsing a string");
        return {};
      }
      // Backslashes pair up from the left, so an odd number before the quote means that the last
      // one escapes it. a\" has one and the search goes on; a\\" has two and the string ends
      // there. The bound at `begin` keeps the count inside this string.
      std::size_t backslashes = 0;
      while (end - backslashes > begin && text_[end - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
      ++end;
    }
    pos_ = end + 1;
    const std::string_view raw = text_.substr(begin, end - begin);
    escaped = raw.find('\\') != std::string_view::npos;
    return raw;
  }
  escaped = read_string_into(nullptr);
  if (!ok()) return {};
  // pos_ is past the closing quote: for "ab" with its quotes at the start of the text, begin is 1,
  // pos_ is 4 and the length is 2.
  return text_.substr(begin, pos_ - 1 - begin);
}

std::string TextSource::read_string() {
  std::string out;
  if (peek() != JsonKind::String) {
    fail_invalid_type(*this, "a string");
    return out;
  }
  // A string of one plain run is copied in one step. One with escapes or
  // multi-byte characters is built piece by piece: it is first followed to
  // its end (its text bounds its length) and given room for all of it, so
  // it never grows by doubling, which left a long body holding up to twice
  // its size, and a copy of it more while it grew.
  const std::size_t quote = pos_;
  // An unterminated plain run skips this extra pass, as the read below reports it.
  if (const std::size_t run = plain_run_end(text_, quote + 1); run < text_.size() && text_[run] != '"') {
    read_string_into(nullptr);
    if (!ok()) return out;
    out.reserve(pos_ - quote - 2);
    // Back to the opening quote, where read_string_into has to start again.
    pos_ = quote;
  }
  read_string_into(&out);
  // Callers never see the part that was read before a failure.
  if (!ok()) out.clear();
  return out;
}

bool TextSource::enter_container() {
  // first_ holds one flag per open container, so its size is the nesting depth. This limit also
  // bounds the recursion of skip_value and read_value, which go one call deeper for each
  // container.
  if (first_.size() >= max_depth_) {
    fail("recursion limit exceeded");
    return false;
  }
  ++pos_;
  // 1 means that no member or element has been passed yet, so no comma is expected before the next
  // one.
  first_.push_back(1);
  return true;
}

void TextSource::begin_object() {
  if (peek() != JsonKind::Object) return fail_invalid_type(*this, "a map");
  enter_container();
}

void TextSource::begin_array() {
  if (peek() != JsonKind::Array) return fail_invalid_type(*this, "a sequence");
  enter_container();
}

// Moves to the next member or element of the innermost container, or closes
// it. Answers whether a member or element follows.
bool TextSource::next_in_container(char close) {
  // After a failure the answer is false without closing anything, which ends the caller's loop.
  if (!ok() || first_.empty()) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) {
    fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
    return false;
  }
  // Tested before the comma, so "[]" and "[1]" both close here.
  if (text_[pos_] == close) {
    ++pos_;
    first_.pop_back();
    return false;
  }
  // In "[,1]" the comma is not taken, as nothing came before it, and the element read then fails
  // with "expected value". In "[1,]" the comma is taken and the bracket after it is refused below.
  if (!first_.back()) {
    if (text_[pos_] != ',') {
      fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      return false;
    }
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == close) {
      fail("trailing comma");
      return false;
    }
  }
  first_.back() = 0;
  return true;
}

// On true pos_ is just past the colon, and the caller must read or skip exactly one value before
// the next call. With the value left unread, the next call would find it where a comma or the
// closing brace belongs and fail.
bool TextSource::next_key(std::string& key) {
  key.clear();
  if (!next_in_container('}')) return false;
  // Reached when the text ends right after a comma, which next_in_container lets through.
  if (pos_ >= text_.size()) {
    fail("EOF while parsing an object");
    return false;
  }
  if (text_[pos_] != '"') {
    fail("key must be a string");
    return false;
  }
  read_string_into(&key);
  if (!ok()) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) {
    fail("EOF while parsing an object");
    return false;
  }
  if (text_[pos_] != ':') {
    fail("expected `:`");
    return false;
  }
  ++pos_;
  return true;
}

bool TextSource::next_element() {
  return next_in_container(']');
}

// Skipping goes through the same readers as reading, so a malformed value fails here as well. If a
// container cannot be entered, its loop ends at once because ok() is false.
void TextSource::skip_value() {
  switch (peek()) {
    case JsonKind::Null: read_null(); break;
    case JsonKind::Bool: (void)read_bool(); break;
    case JsonKind::Number: (void)read_number(); break;
    case JsonKind::String: read_string_into(nullptr); break;
    case JsonKind::Array:
      begin_array();
      while (next_element()) skip_value();
      break;
    case JsonKind::Object: {
      begin_object();
      std::string key;
      while (next_key(key)) skip_value();
      break;
    }
    case JsonKind::Invalid: break;
  }
}

// After a failure this may answer a partly filled tree, so the result counts only when ok() still
// holds.
nlohmann::json TextSource::read_value() {
  switch (peek()) {
    case JsonKind::Null: read_null(); return nullptr;
    case JsonKind::Bool: return read_bool();
    case JsonKind::Number: {
      JsonNumber n = read_number();
      switch (n.kind) {
        case JsonNumber::Kind::Unsigned: return n.u;
        case JsonNumber::Kind::Signed: return n.i;
        case JsonNumber::Kind::Float: return n.f;
      }
      return nullptr;
    }
    case JsonKind::String: return read_string();
    case JsonKind::Array: {
      nlohmann::json array = nlohmann::json::array();
      begin_array();
      while (next_element()) array.push_back(read_value());
      return array;
    }
    // For a repeated name the later value replaces the earlier one: {"a":1,"a":2} gives 2.
    // read_value_refusing_repeats is the strict form.
    case JsonKind::Object: {
      nlohmann::json object = nlohmann::json::object();
      begin_object();
      std::string key;
      while (next_key(key)) object[key] = read_value();
      return object;
    }
    case JsonKind::Invalid: break;
  }
  return nullptr;
}

// To be called after the outermost value: only whitespace may remain, so "1 2" fails at the 2.
void TextSource::finish() {
  if (!ok()) return;
  skip_whitespace();
  if (pos_ < text_.size()) fail("trailing characters");
}

// ---- ValueSource ---------------------------------------------------------

namespace {

// The three number types share one kind, and read_number tells them apart. The default takes in
// values that JSON text cannot express, such as nlohmann's binary type.
JsonKind kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return JsonKind::Null;
    case nlohmann::json::value_t::boolean: return JsonKind::Bool;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return JsonKind::Number;
    case nlohmann::json::value_t::string: return JsonKind::String;
    case nlohmann::json::value_t::array: return JsonKind::Array;
    case nlohmann::json::value_t::object: return JsonKind::Object;
    default: return JsonKind::Invalid;
  }
}

}  // namespace

JsonKind ValueSource::peek() {
  if (!ok()) return JsonKind::Invalid;
  // pending_ is the one value that may be read next. next_key and next_element set it and a read
  // clears it, so reading twice for one member ends here.
  if (!pending_) {
    fail("no value to read");
    return JsonKind::Invalid;
  }
  JsonKind kind = kind_of(*pending_);
  if (kind == JsonKind::Invalid) fail("unsupported value");
  return kind;
}

// Hands over the pending value only when it has the wanted kind. Otherwise it stays pending,
// because fail_invalid_type still has to read it to describe it.
const nlohmann::json* ValueSource::take(JsonKind kind) {
  if (peek() != kind) return nullptr;
  const nlohmann::json* value = pending_;
  pending_ = nullptr;
  return value;
}

void ValueSource::read_null() {
  if (!take(JsonKind::Null)) fail_invalid_type(*this, "null");
}

bool ValueSource::read_bool() {
  const nlohmann::json* value = take(JsonKind::Bool);
  if (!value) {
    fail_invalid_type(*this, "a boolean");
    return false;
  }
  return value->get<bool>();
}

JsonNumber ValueSource::read_number() {
  JsonNumber number;
  const nlohmann::json* value = take(JsonKind::Number);
  if (!value) {
    fail_invalid_type(*this, "a number");
    return number;
  }
  // Tested first because is_number_integer is also true for unsigned values. The kind is not set
  // for non-negative numbers, so these branches depend on a new JsonNumber being Unsigned.
  if (value->is_number_unsigned()) {
    number.u = value->get<std::uint64_t>();
  } else if (value->is_number_integer()) {
    auto i = value->get<std::int64_t>();
    // The tree may hold a non-negative number as signed, for example one stored from an int. It is
    // turned into Unsigned so that Signed always means negative, as it does from text.
    if (i >= 0) {
      number.u = static_cast<std::uint64_t>(i);
    } else {
      number.kind = JsonNumber::Kind::Signed;
      number.i = i;
    }
  } else {
    number.kind = JsonNumber::Kind::Float;
    number.f = value->get<double>();
  }
  return number;
}

std::string ValueSource::read_string() {
  const nlohmann::json* value = take(JsonKind::String);
  if (!value) {
    fail_invalid_type(*this, "a string");
    return {};
  }
  return value->get<std::string>();
}

std::string_view ValueSource::read_raw_string(bool& escaped) {
  escaped = false;
  const nlohmann::json* value = take(JsonKind::String);
  if (!value) {
    fail_invalid_type(*this, "a string");
    return {};
  }
  // The view points at the string inside the tree and is good only while that tree is alive and
  // unchanged. `escaped` stays false because strings in the tree are already decoded.
  return value->get_ref<const std::string&>();
}

void ValueSource::begin_object() {
  const nlohmann::json* value = take(JsonKind::Object);
  if (!value) return fail_invalid_type(*this, "a map");
  // The frame holds the container and the child to hand out next; next_key and next_element
  // advance it and remove it at the end.
  frames_.push_back({value, value->cbegin()});
}

void ValueSource::begin_array() {
  const nlohmann::json* value = take(JsonKind::Array);
  if (!value) return fail_invalid_type(*this, "a sequence");
  frames_.push_back({value, value->cbegin()});
}

bool ValueSource::next_key(std::string& key) {
  key.clear();
  if (!ok() || frames_.empty()) return false;
  Frame& frame = frames_.back();
  if (frame.next == frame.container->cend()) {
    frames_.pop_back();
    return false;
  }
  key = frame.next.key();
  // Replaces a value that was never read, so an ignored member is passed over silently here, while
  // TextSource would fail.
  pending_ = &frame.next.value();
  // Moved on before the value is read, so the frame already stands at the following member once
  // any nested frames have come and gone.
  ++frame.next;
  return true;
}

bool ValueSource::next_element() {
  if (!ok() || frames_.empty()) return false;
  Frame& frame = frames_.back();
  if (frame.next == frame.container->cend()) {
    frames_.pop_back();
    return false;
  }
  pending_ = &*frame.next;
  ++frame.next;
  return true;
}

void ValueSource::skip_value() {
  // Dropping the pointer skips a whole subtree without walking it. An Invalid kind has already
  // been recorded as a failure by peek.
  if (peek() != JsonKind::Invalid) pending_ = nullptr;
}

nlohmann::json ValueSource::read_value() {
  if (peek() == JsonKind::Invalid) return nullptr;
  const nlohmann::json* value = pending_;
  pending_ = nullptr;
  // The whole subtree is copied, and the source tree stays as it was.
  return *value;
}

void ValueSource::fail_extra_elements() {
  // This is the full size of the innermost open container, not the number of elements read. It
  // must be asked before next_element answers false, since that removes the frame and the length
  // would be 0.
  std::size_t length = frames_.empty() ? 0 : frames_.back().container->size();
  fail(invalid_length(length, "fewer elements in array"));
}

// ---- typed reads ---------------------------------------------------------

void fail_invalid_type(JsonSource& source, std::string_view expected) {
  // An earlier failure says more than a wrong kind would, so callers may come here after a failed
  // peek without checking first.
  if (!source.ok()) return;
  std::string found;
  // Describing a scalar consumes it, so the failure is recorded afterwards;
  // for text input the position then points just past the offending value.
  switch (source.peek()) {
    case JsonKind::Null:
      source.skip_value();
      found = "null";
      break;
    case JsonKind::Bool: {
      // read_bool would recurse into this function for a wrong kind; the kind is right here.
      bool b = source.read_bool();
      found = std::string("boolean `") + (b ? "true" : "false") + "`";
      break;
    }
    case JsonKind::Number: {
      JsonNumber n = source.read_number();
      if (n.kind == JsonNumber::Kind::Float) {
        std::string digits;
        append_json_float(n.f, digits);
        found = "floating point `" + digits + "`";
      } else {
        found = "integer `" + (n.kind == JsonNumber::Kind::Unsigned ? std::to_string(n.u) : std::to_string(n.i)) + "`";
      }
      break;
    }
    case JsonKind::String: {
      std::string text = source.read_string();
      found = "string \"";
      for (char c : text) {
        if (c == '"' || c == '\\') found += '\\';
        found += c;
      }
      found += '"';
      break;
    }
    // Containers are named without being entered, so for text the position is that of the opening
    // bracket.
    case JsonKind::Array: found = "sequence"; break;
    case JsonKind::Object: found = "map"; break;
    case JsonKind::Invalid: return;
  }
  // Reading the scalar may have failed by itself, as "tru" does; that error is the one to keep.
  if (!source.ok()) return;
  source.fail("invalid type: " + found + ", expected " + std::string(expected));
}

std::string expect_string(JsonSource& source) {
  if (source.peek() != JsonKind::String) {
    fail_invalid_type(source, "a string");
    return {};
  }
  return source.read_string();
}

// `max` bounds the non-negative numbers and `min` only the negative ones, which works because
// Signed is always negative. For -128 to 127, 200 is refused by `max` and -129 by `min`; a `min`
// above 0 would not refuse 0. The mixed types let one call cover the whole signed or unsigned
// 64-bit range.
JsonNumber expect_integer_in(JsonSource& source, std::int64_t min, std::uint64_t max, std::string_view expected) {
  if (source.peek() != JsonKind::Number) {
    fail_invalid_type(source, expected);
    return {};
  }
  const JsonNumber n = source.read_number();
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      if (n.u <= max) return n;
      source.fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
      return {};
    case JsonNumber::Kind::Signed:  // always negative
      if (n.i >= min) return n;
      source.fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
      return {};
    // Whole numbers written as 1.0 or 1e2 are refused here, as are integers beyond 64 bits,
    // because read_number gives them as Float.
    case JsonNumber::Kind::Float: {
      std::string digits;
      append_json_float(n.f, digits);
      source.fail("invalid type: floating point `" + digits + "`, expected " + std::string(expected));
      return {};
    }
  }
  return {};
}

bool expect_bool(JsonSource& source) {
  if (source.peek() != JsonKind::Bool) {
    fail_invalid_type(source, "a boolean");
    return false;
  }
  return source.read_bool();
}

// Consumes the value only when it is null; anything else is left for the next read. If peek fails
// the answer is false, so the caller's next read runs into the recorded error and changes nothing.
bool take_null(JsonSource& source) {
  if (source.peek() != JsonKind::Null) return false;
  source.read_null();
  return true;
}

// These three only build the text; passing it to fail records it.
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}
std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

namespace {

// read_value with every object's member names checked for repeats.
nlohmann::json read_value_refusing_repeats(TextSource& source) {
  switch (source.peek()) {
    case JsonKind::Array: {
      nlohmann::json array = nlohmann::json::array();
      source.begin_array();
      while (source.next_element()) array.push_back(read_value_refusing_repeats(source));
      return array;
    }
    case JsonKind::Object: {
      nlohmann::json object = nlohmann::json::object();
      source.begin_object();
      std::string key;
      while (source.next_key(key)) {
        if (object.contains(key)) {
          source.fail(duplicate_field(key));
          return nullptr;
        }
        object[key] = read_value_refusing_repeats(source);
      }
      return object;
    }
    // Containers are handled above, so read_value gets scalars only and no nested object escapes
    // the check.
    default: return source.read_value();
  }
}

}  // namespace

std::expected<nlohmann::json, JsonError> parse_json_text(std::string_view text, RepeatedNames names) {
  TextSource source(text);
  nlohmann::json value = names == RepeatedNames::Refuse ? read_value_refusing_repeats(source) : source.read_value();
  source.finish();
  // One check covers the value and the text after it, since finish does nothing once a failure is
  // recorded. A partly built tree is dropped here.
  if (!source.ok()) return std::unexpected(*source.error());
  return value;
}

}  // namespace quorin::core
