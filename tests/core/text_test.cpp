#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin::core {
namespace text_test {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string replacements(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kReplacement;
  return out;
}

// Each input once through the validator, the lossy decoder and the stepper,
// which must agree on where every ill-formed sequence ends.
TEST(Utf8Test, ValidatorLossyDecoderAndStepperAgree) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string lossy;
    std::vector<char32_t> code_points;
  };
  const Case kCases[] = {
      {"empty", "", true, "", {}},
      {"ascii", "ab", true, "ab", {U'a', U'b'}},
      {"two bytes", "\xC3\xA9", true, "\xC3\xA9", {U'\u00E9'}},
      {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC", {U'\u20AC'}},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"a genuine replacement character", "\xEF\xBF\xBD", true, "\xEF\xBF\xBD", {U'\uFFFD'}},
      {"highest scalar value", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", {U'\U0010FFFF'}},
      // A truncated sequence is one replacement, however many bytes it had.
      {"truncated three-byte sequence", "\xE2\x82", false, replacements(1), {U'\uFFFD'}},
      {"truncated four-byte sequence before text",
       "\xF0\x9F\x98"
       "A",
       false,
       replacements(1) + "A",
       {U'\uFFFD', U'A'}},
      // A byte that can start nothing is one replacement on its own.
      {"lone continuation byte", "\x80", false, replacements(1), {U'\uFFFD'}},
      {"invalid byte between letters",
       "a\xFF"
       "b",
       false,
       "a" + replacements(1) + "b",
       {U'a', U'\uFFFD', U'b'}},
      {"overlong two-byte form", "\xC0\xAF", false, replacements(2), {U'\uFFFD', U'\uFFFD'}},
      {"overlong three-byte form", "\xE0\x80\x80", false, replacements(3), {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
      {"surrogate", "\xED\xA0\x80", false, replacements(3), {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, replacements(4), {U'\uFFFD', U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
      {"good sequence cut by a new lead",
       "\xE2\x82\xE2\x82\xAC",
       false,
       replacements(1) + "\xE2\x82\xAC",
       {U'\uFFFD', U'\u20AC'}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.input), c.lossy);
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.input)));
    std::vector<char32_t> stepped;
    std::size_t pos = 0;
    while (pos < c.input.size()) {
      const std::size_t before = pos;
      stepped.push_back(next_code_point(c.input, pos));
      ASSERT_GT(pos, before) << "the stepper must always advance";
      ASSERT_LE(pos, c.input.size());
    }
    EXPECT_EQ(stepped, c.code_points);
  }
}

TEST(Utf8Test, SequenceLengthAtEveryKindOfLead) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t length;
  };
  const Case kCases[] = {
      {"a", 0, 1},
      {"x\xC3\xA9", 1, 2},
      {"\xE2\x82\xAC", 0, 3},
      {"\xF0\x9F\x98\x80", 0, 4},
      {"\xF0\x9F\x98\x80", 1, 0},  // a continuation byte starts nothing
      {"\xE2\x82", 0, 0},
      {"\xED\x9F\xBF", 0, 3},  // U+D7FF, just below the surrogates
      {"\xED\xA0\x80", 0, 0},
      {"abc", 3, 0},  // past the end
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " at " + std::to_string(c.pos));
    EXPECT_EQ(utf8_sequence_length(c.text, c.pos), c.length);
  }
}

TEST(Utf8Test, EncoderWritesTheShortestFormAtEveryBoundary) {
  struct Case {
    char32_t c;
    std::string utf8;
  };
  const Case kCases[] = {
      {U'\0', std::string(1, '\0')},
      {U'\u007F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    std::string out = "<";
    append_utf8(c.c, out);
    EXPECT_EQ(out, "<" + c.utf8);
    std::size_t pos = 1;
    EXPECT_EQ(next_code_point(out, pos), c.c);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(AsciiCaseTest, MapsOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const Case kCases[] = {
      {"", "", ""},
      {"HTTPS://Quorin.Localhost", "https://quorin.localhost", "HTTPS://QUORIN.LOCALHOST"},
      {"az@[`{AZ09", "az@[`{az09", "AZ@[`{AZ09"},  // the neighbours of the letter ranges stay
      // Letters beyond ASCII are not touched, not even their UTF-8 bytes.
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(ascii_lower(c.text), c.lower);
    EXPECT_EQ(ascii_upper(c.text), c.upper);
    EXPECT_TRUE(ascii_iequals(c.text, c.lower));
    EXPECT_TRUE(ascii_iequals(c.upper, c.text));
  }
  EXPECT_FALSE(ascii_iequals("urn:uuid:", "urn:uuid"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_TRUE(is_ascii_letter('a') && is_ascii_letter('Z'));
  EXPECT_FALSE(is_ascii_letter('@') || is_ascii_letter('[') || is_ascii_letter('`') || is_ascii_letter('{') ||
               is_ascii_letter('\xC3'));
}

}  // namespace
}  // namespace text_test
}  // namespace quorin::core
