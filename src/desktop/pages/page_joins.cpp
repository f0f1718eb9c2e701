/*
 * Expands include lines in one pass: join_page_source cuts the text into lines, included_path
 * recognises a directive, and included_text checks the path, reads the file through the caller's
 * callback and vets its content. The path check comes first, so the callback is given only paths
 * that passed it. The first failing include ends the join with its error, and no partly joined
 * text is returned.
 */
#include "desktop/pages/page_joins.hpp"

namespace quorin::desktop::pages {
namespace {

constexpr std::string_view kDirective = "// @include ";

// The path an include line names, or nothing when `line` (without its line
// break) is not one.
std::optional<std::string_view> included_path(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  if (!line.starts_with(kDirective)) return std::nullopt;
  // The whole rest of the line is the path: a trailing space or carriage return stays in it, and
  // is_web_relative then refuses it.
  line.remove_prefix(kDirective.size());
  return line;
}

// Only plain relative paths below the web folder: lower-case names, digits,
// '_', '-', '.' and '/' between names.
bool is_web_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  for (char c : path) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/';
    if (!allowed) return false;
  }
  std::size_t begin = 0;
  // Checks each name between slashes: "a/../b" yields "a", then ".." and fails; "a//b" fails on
  // the empty name.
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return false;
    begin = end + 1;
  }
  return true;
}

bool has_include_line(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    if (included_path(text.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

std::expected<std::string, std::string> included_text(std::string_view path, const ReadPageSource& read) {
  const std::string name(path);
  if (!is_web_relative(path)) return std::unexpected(name + ": not a file of the web folder");
  std::optional<std::string> text = read(path);
  if (!text) return std::unexpected(name + ": cannot read");
  if (text->empty() || text->back() != '\n') return std::unexpected(name + ": does not end with a line break");
  // Refusing nested includes keeps the join free of recursion, so files naming each other cannot
  // loop.
  if (has_include_line(*text)) return std::unexpected(name + ": an included file includes another");
  return std::move(*text);
}

}  // namespace

std::expected<std::string, std::string> join_page_source(std::string_view text, const ReadPageSource& read) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // `end` leaves the line break out for matching, `next` keeps it for copying: in "a\nb" the
    // first line has end 1 and next 2.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::optional<std::string_view> path = included_path(text.substr(begin, end - begin));
    if (path) {
      auto included = included_text(*path, read);
      if (!included) return std::unexpected(std::move(included.error()));
      // The include line's own break is dropped; the included file's last break replaces it.
      joined += *included;
    } else {
      joined.append(text.substr(begin, next - begin));
    }
    begin = next;
  }
  return joined;
}

}  // namespace quorin::desktop::pages
