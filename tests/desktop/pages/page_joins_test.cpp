/*
 * Pins how join_page_source replaces include lines by the files they name, and which of those
 * lines it refuses. The function reaches files only through the reader it is given, so read_folder
 * can answer from a map in memory. One table holds the exact joined text, the other the exact
 * error, which begins with the path as written.
 */
#include "desktop/pages/page_joins.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorin::desktop::pages {
namespace {

// A small web folder: two modules, a file without a final line break and one
// that includes another.
const std::map<std::string, std::string, std::less<>> kFolder = {
    {"helpers.js", "const H = 1;\n"},
    {"editor/keys.js", "  // ---- keys ----\n  keys();\n"},
    {"unterminated.js", "x();"},
    {"nested.js", "// @include helpers.js\n"},
};

std::optional<std::string> read_folder(std::string_view path) {
  auto found = kFolder.find(path);
  if (found == kFolder.end()) return std::nullopt;
  return found->second;
}

TEST(PageJoinsTest, ReplacesEachIncludeLineByItsFileAndLeavesTheRestByteForByte) {
  struct Case {
    const char* name;
    const char* text;
    const char* joined;
  };
  // The included file's own line break takes the place of the one on the include line, so no blank
  // line is left and a last line without a break gains one. The indent before the marker goes too;
  // the file's own indent stands. Repeats are not merged.
  const Case kCases[] = {
      {"no include line", "a();\r\n\n// @includes x\n", "a();\r\n\n// @includes x\n"},
      {"at the head", "// @include helpers.js\n\"use strict\";\n", "const H = 1;\n\"use strict\";\n"},
      {"indented, in a function", "(function () {\n  // @include editor/keys.js\n})();\n",
       "(function () {\n  // ---- keys ----\n  keys();\n})();\n"},
      {"last line without a break", "a();\n// @include helpers.js", "a();\nconst H = 1;\n"},
      {"not alone on its line", "a(); // @include helpers.js\n", "a(); // @include helpers.js\n"},
      {"twice", "// @include helpers.js\n// @include helpers.js\n", "const H = 1;\nconst H = 1;\n"},
  };
  for (const auto& c : kCases) {
    auto joined = join_page_source(c.text, read_folder);
    ASSERT_TRUE(joined) << c.name << ": " << joined.error();
    EXPECT_EQ(*joined, c.joined) << c.name;
  }
}

TEST(PageJoinsTest, RefusesWhatWouldServeSomethingElseThanTheSources) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A file without a final break would run into the line after it. The path is the untrimmed rest
  // of the line, so a trailing blank is part of the name.
  const Case kCases[] = {
      {"// @include missing.js\n", "missing.js: cannot read"},
      {"// @include unterminated.js\n", "unterminated.js: does not end with a line break"},
      {"// @include nested.js\n", "nested.js: an included file includes another"},
      {"// @include ../secret.js\n", "../secret.js: not a file of the web folder"},
      {"// @include /etc/passwd\n", "/etc/passwd: not a file of the web folder"},
      {"// @include editor//keys.js\n", "editor//keys.js: not a file of the web folder"},
      {"// @include helpers.js \n", "helpers.js : not a file of the web folder"},
      {"// @include \n", ": not a file of the web folder"},
  };
  for (const auto& c : kCases) {
    auto joined = join_page_source(c.text, read_folder);
    ASSERT_FALSE(joined) << c.text;
    EXPECT_EQ(joined.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorin::desktop::pages
