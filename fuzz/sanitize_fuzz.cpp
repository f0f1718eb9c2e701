// The note sanitizer on arbitrary bytes: it must answer without crashing,
// give output that a second pass leaves unchanged, and write no markup but
// the allowed elements with double-quoted, escaped values. The same bytes,
// when they parse as JSON, go through the video filter, whose result must
// pass it again unchanged.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/sanitize.hpp"

namespace {

bool is_written_element(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "a",    "b",     "blockquote", "br",     "caption", "code", "col", "colgroup", "dd",    "del", "div",
      "dl",   "dt",    "em",         "font",   "h1",      "h2",   "h3",  "h4",       "h5",    "h6",  "hr",
      "i",    "img",   "ins",        "kbd",    "li",      "mark", "ol",  "p",        "pre",   "q",   "s",
      "samp", "small", "span",       "strike", "strong",  "sub",  "sup", "table",    "tbody", "td",  "tfoot",
      "th",   "thead", "tr",         "u",      "ul",      "var",  "wbr", "video"};
  for (std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Every "<" opens "</name>" or "<name( attr=\"value\")*>" with a written
// element; values hold no quote or angle bracket; handlers never appear;
// URL-valued attributes use a safe scheme.
bool only_written_markup(std::string_view html) {
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    std::size_t p = pos + 1;
    const bool end = p < html.size() && html[p] == '/';
    if (end) ++p;
    const std::size_t name_begin = p;
    while (p < html.size() && ((html[p] >= 'a' && html[p] <= 'z') || (html[p] >= '0' && html[p] <= '9'))) ++p;
    if (!is_written_element(html.substr(name_begin, p - name_begin))) return false;
    while (!end && p < html.size() && html[p] == ' ') {
      const std::size_t attr_begin = ++p;
      while (p < html.size() && html[p] != '=') ++p;
      const std::string_view attribute = html.substr(attr_begin, p - attr_begin);
      if (attribute.starts_with("on") || html.substr(p, 2) != "=\"") return false;
      p += 2;
      const std::size_t value_begin = p;
      while (p < html.size() && html[p] != '"') {
        if (html[p] == '<' || html[p] == '>') return false;
        ++p;
      }
      if (p >= html.size()) return false;
      const std::string_view value = html.substr(value_begin, p - value_begin);
      ++p;
      if (attribute == "href" || attribute == "src" || attribute == "poster") {
        if (!starts_with_ascii_ci(value, "http") && !starts_with_ascii_ci(value, "mailto:") &&
            !starts_with_ascii_ci(value, "tel:") && !starts_with_ascii_ci(value, "data:")) {
          return false;
        }
      }
    }
    if (p >= html.size() || html[p] != '>') return false;
    pos = p + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string once = sanitize_note_html(input);
  if (sanitize_note_html(once) != once) __builtin_trap();
  if (!only_written_markup(once)) __builtin_trap();

  if (decode_html_entities(escape_attr(input)) != input) __builtin_trap();

  const nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
  if (!value.is_discarded()) {
    if (auto video = sanitize_note_video(value)) {
      if (sanitize_note_video(*video) != video) __builtin_trap();
    }
  }
  return 0;
}
