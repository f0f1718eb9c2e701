#include "core/html_entities.hpp"

#include <cstdint>
#include <optional>

#include "core/text.hpp"

namespace quorin::core {
namespace {

int digit_value(char c, unsigned radix) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
}

// An optional "+" and at least one digit, the whole fitting 32 bits. Stops at
// the first bad digit, so a long run costs only up to the first mistake.
std::optional<std::uint32_t> parse_u32(std::string_view digits, unsigned radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = digit_value(c, radix);
    if (d < 0) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.empty() || name.front() != '#') return std::nullopt;
  name.remove_prefix(1);
  unsigned radix = 10;
  if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) {
    radix = 16;
    name.remove_prefix(1);
  }
  auto value = parse_u32(name, radix);
  if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*value);
}

std::optional<char32_t> entity_character(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U'\u00A0';
  return numeric_reference(name);
}

std::string_view entity_for(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '<': return "&lt;";
    default: return "&gt;";
  }
}

// Copies `text` to `out`, replacing the quotation mark (when `quote` is set)
// and & < > by their entities; runs between them are copied whole.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '&' && c != '<' && c != '>' && (c != '"' || !quote)) continue;
    out.append(text.substr(run, i - run));
    out.append(entity_for(c));
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The first ";" at or after the last search start. Ampersands only move
  // forward, so the text is searched for semicolons once in all: a run of
  // ampersands without any semicolon stays linear.
  std::size_t semicolon = 0;
  bool semicolon_known = false;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    if (!semicolon_known || semicolon <= amp) {
      semicolon = text.find(';', amp + 1);
      semicolon_known = true;
    }
    if (semicolon == std::string_view::npos) {
      // No later ampersand can be closed either.
      pos = amp;
      break;
    }
    if (auto c = entity_character(text.substr(amp + 1, semicolon - amp - 1))) {
      append_utf8(*c, out);
      pos = semicolon + 1;
    } else {
      out += '&';
      pos = amp + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

void append_escaped_attr(std::string& out, std::string_view text) {
  append_escaped(out, text, true);
}

void append_escaped_text(std::string& out, std::string_view text) {
  append_escaped(out, text, false);
}

std::string escape_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_attr(out, text);
  return out;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_text(out, text);
  return out;
}

}  // namespace quorin::core
