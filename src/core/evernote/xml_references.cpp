/*
 * Turns raw export text into clean UTF-8 and, separately, escapes text for HTML. append_unescaped
 * copies the stretches between references through append_utf8_replacing and decodes each reference
 * on its own, so a decoded "&" is not read again as the start of another. What was appended before
 * an error stays in `out`. The two HTML functions share one table of special characters and must
 * agree on what each of them becomes.
 */
#include "core/evernote/xml_references.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "core/evernote/xhtml_entities.hpp"
#include "core/text.hpp"

namespace quorin::core::evernote {
namespace {

std::optional<char32_t> predefined_entity(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  return std::nullopt;
}

// Leaves out zero, the surrogates 0xD800 to 0xDFFF and whatever lies above 0x10FFFF.
bool is_scalar_value(std::uint32_t value) {
  return value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// "#123" or "#x1F": the character, or nothing when the digits are bad.
std::optional<char32_t> numeric_character(std::string_view body) {
  // Only a small "x" marks hexadecimal, as in XML; "#X1F" is read as decimal and fails at the "X".
  // The digits themselves may be of either case.
  const bool hex = body.size() > 1 && body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits at most fit 32 bits even as FFFFFFFF, so the sum below cannot overflow. Leading
  // zeros count towards the eight.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (!is_scalar_value(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

bool is_valid_utf8_text(std::string_view text) {
  // Export text is mostly ASCII: skip it eight bytes at a time before the
  // full check of whatever follows.
  std::size_t ascii = 0;
  while (ascii + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + ascii, 8);
    // The mask holds the top bit of each byte, which is set only outside ASCII. Stopping here cuts
    // no character in two, since everything skipped so far was ASCII.
    if ((word & 0x8080808080808080ULL) != 0) break;
    ascii += 8;
  }
  return is_valid_utf8(text.substr(ascii));
}

void append_utf8_replacing(std::string& out, std::string_view text) {
  if (is_valid_utf8_text(text)) {
    out.append(text);
  } else {
    out.append(to_utf8_lossy(text));
  }
}

std::expected<void, std::string> append_unescaped(std::string& out, std::string_view raw, NamedReferences names,
                                                  std::size_t offset) {
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const void* found = std::memchr(raw.data() + pos, '&', raw.size() - pos);
    if (found == nullptr) {
      append_utf8_replacing(out, raw.substr(pos));
      return {};
    }
    const auto amp = static_cast<std::size_t>(static_cast<const char*>(found) - raw.data());
    append_utf8_replacing(out, raw.substr(pos, amp - pos));
    const auto semicolon = raw.find(';', amp + 1);
    const auto next_amp = raw.find('&', amp + 1);
    // With no further "&", next_amp is npos, the largest value, and the test is false. In "&a&lt;"
    // the next "&" at 2 comes before the ";" at 5, so the first reference is unclosed.
    if (semicolon == std::string_view::npos || next_amp < semicolon) {
      return std::unexpected("character reference without a closing ';' at byte " + std::to_string(offset + amp));
    }
    const std::string_view body = raw.substr(amp + 1, semicolon - amp - 1);
    std::optional<char32_t> character;
    if (body.starts_with('#')) {
      character = numeric_character(body);
      if (!character) {
        return std::unexpected("invalid character reference &" + to_utf8_lossy(body) + "; at byte " +
                               std::to_string(offset + amp));
      }
    } else {
      character = predefined_entity(body);
      // The five predefined names were tried first, so they decode even under DropOthers, which
      // never consults the XHTML names.
      if (!character && names != NamedReferences::DropOthers) character = xhtml_entity(body);
      if (!character && names == NamedReferences::DecodeXhtmlStrict) {
        return std::unexpected("unknown entity &" + to_utf8_lossy(body) + "; at byte " + std::to_string(offset + amp));
      }
    }
    // A name still unknown here adds nothing to the output, and reading goes on behind its ";".
    if (character) append_utf8(*character, out);
    pos = semicolon + 1;
  }
  return {};
}

namespace {

// The characters append_html_escaped writes as entities: one table look-up
// per character in place of four compares, since nearly all of a note's
// text is plain.
constexpr auto kSpecial = [] {
  std::array<bool, 256> special{};
  // Indexed as unsigned char, because a plain char may be signed and bytes from 0x80 up would then
  // be negative.
  for (const char c : {'&', '<', '>', '"'}) special[static_cast<unsigned char>(c)] = true;
  return special;
}();

}  // namespace

std::size_t html_escaped_size(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) {
    if (!kSpecial[static_cast<unsigned char>(c)]) continue;
    // What each entity adds to the one character it replaces: "a<b" is 3 + 3 = 6 long, as "a&lt;b"
    // is. Keep this in step with the table and the switch in append_html_escaped.
    size += c == '&' ? 4 : c == '"' ? 5 : 3;
  }
  return size;
}

void append_html_escaped(std::string& out, std::string_view text) {
  // Start of the plain stretch not yet copied; it goes out whole when a special character or the
  // end is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kSpecial[static_cast<unsigned char>(text[i])]) continue;
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace quorin::core::evernote
