/*
 * Checks how JSON is read from text and from an already parsed value. TextSource and ValueSource
 * are both read through JsonSource, so the same expect functions serve both; parse_json_text turns
 * a whole text into a tree. A source keeps its first error, and reads after it give empty results,
 * so a caller may read on and ask ok() at the end. Lists are read by begin_array, then
 * next_element before each element, and finish closes the reading. Error texts are compared word
 * for word, so changing a message or a column breaks these tests.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quorin::core {
namespace json_reader_test {
namespace {

using nlohmann::json;

// The text reader's grammar, through parse_json_text: what it accepts, and for
// what it refuses, the exact message and the position it points at (line from
// 1, column of the offending byte from 1; at the end, the last column).
TEST(JsonReaderTest, TextErrorsNameTheFaultAndItsPosition) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted, giving `value`
    // Stays JSON null for refused texts, where it is not compared.
    json value = nullptr;
  };
  const Case kCases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", " \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"not a value", "x", "expected value at line 1 column 1"},
      {"cut literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"wrong literal", "nulx", "expected ident at line 1 column 1"},
      {"value after value", "1 2", "trailing characters at line 1 column 3"},
      {"trailing text lines below", "[1]\n\n x", "trailing characters at line 3 column 2"},
      {"white space around", " \n[ 1 , true ]\r\n", nullptr, json::array({1, true})},
      // Containers.
      {"trailing comma in a list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in an object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing comma between members", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"unclosed list", "[1", "EOF while parsing a list at line 1 column 2"},
      {"unclosed object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"object cut after its key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      // A parsed tree keeps the last of repeated names; record readers see them all.
      {"repeated name", "{\"a\":1,\"a\":2}", nullptr, json{{"a", 2}}},
      // Numbers.
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus before a letter", "-a", "invalid number at line 1 column 2"},
      {"fraction without digits", "1.", "EOF while parsing a value at line 1 column 2"},
      {"fraction with a letter", "1.x", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e+", "EOF while parsing a value at line 1 column 3"},
      // Beyond a double's range: too large is refused, too small is zero.
      {"overflowing double", "1e999", "number out of range at line 1 column 5"},
      {"overflowing negative double", "-1.5e309", "number out of range at line 1 column 8"},
      {"overflow by the integer digits", "123456789e301", "number out of range at line 1 column 13"},
      {"overflow despite fraction zeros", "0.0001e313", "number out of range at line 1 column 10"},
      {"overflowing huge exponent", "1e99999999999999999999", "number out of range at line 1 column 22"},
      {"underflowing double is zero", "1e-999", nullptr, 0.0},
      {"underflow by the fraction zeros", "0.0001e-321", nullptr, 0.0},
      {"underflow despite integer digits", "1234e-330", nullptr, 0.0},
      {"underflowing huge exponent", "-1e-99999999999999999999", nullptr, -0.0},
      {"largest double", "1.7976931348623157e308", nullptr, std::numeric_limits<double>::max()},
      {"largest u64", "18446744073709551615", nullptr, std::numeric_limits<std::uint64_t>::max()},
      {"beyond u64 is a double", "18446744073709551616", nullptr, 18446744073709551616.0},
      {"smallest i64", "-9223372036854775808", nullptr, std::numeric_limits<std::int64_t>::min()},
      {"below i64 is a double", "-9223372036854775809", nullptr, -9223372036854775809.0},
      {"minus zero is the integer zero", "-0", nullptr, 0u},
      // Strings.
      {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"raw line feed", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"unknown escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"short hex escape", "\"\\u12\"", "invalid escape at line 1 column 6"},
      {"trailing surrogate alone", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\uD83D\"", "unexpected end of hex escape at line 1 column 7"},
      {"leading surrogate before a letter", "\"\\uD83Dx\"", "unexpected end of hex escape at line 1 column 7"},
      {"leading surrogate before another", "\"\\uD83D\\uD83D\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"leading surrogate at the end", "\"\\uD83D", "EOF while parsing a string at line 1 column 7"},
      {"surrogate pair", "\"\\uD83D\\uDE00\"", nullptr, "\xF0\x9F\x98\x80"},
      {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"", nullptr, "\"\\/\b\f\n\r\t\xC3\xA9"},
      {"ill-formed UTF-8", "\"a\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"surrogate written in UTF-8", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"well-formed UTF-8", "\"\xE2\x82\xAC\"", nullptr, "\xE2\x82\xAC"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto value = parse_json_text(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(value) << value.error().message;
      EXPECT_EQ(*value, c.value);
      // The json type compares numbers by value across its integer and floating types, so 0 equals
      // 0.0; checking the type as well tells them apart.
      EXPECT_EQ(value->type(), c.value.type());
    } else {
      // The dump after << is evaluated only when the assertion fails, that is, when there is a
      // value to print.
      ASSERT_FALSE(value) << value->dump();
      EXPECT_EQ(value.error().message, c.error);
    }
  }
}

// Nesting is counted per open container; the limit refuses the first one too many.
TEST(JsonReaderTest, DepthLimitRefusesTheFirstContainerTooMany) {
  // Depth 3 gives [[[]]], where the third bracket, at column 3, is the first beyond a limit of 2.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    std::size_t max_depth;
    const char* error;  // nullptr: read
  };
  // In [{"a":[1]}] the outer list, the object and the inner list make three levels; with a limit
  // of 2 the error points at the inner bracket, column 7. The refusal at column 129 means that the
  // default limit is 128.
  const Case kCases[] = {
      {nested(2), 2, nullptr},
      {nested(3), 2, "recursion limit exceeded at line 1 column 3"},
      {"[{\"a\":[1]}]", 3, nullptr},
      {"[{\"a\":[1]}]", 2, "recursion limit exceeded at line 1 column 7"},
      {"[[],[],[]]", 2, nullptr},  // siblings do not add up
      {nested(TextSource::kDefaultMaxDepth), TextSource::kDefaultMaxDepth, nullptr},
      {nested(TextSource::kDefaultMaxDepth + 1), TextSource::kDefaultMaxDepth,
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " within " + std::to_string(c.max_depth));
    TextSource source(c.text, c.max_depth);
    // The limit must hold for skipped values too, not just for those handed to the caller;
    // finish() then leaves the earlier error in place.
    source.skip_value();
    source.finish();
    if (c.error == nullptr) {
      EXPECT_TRUE(source.ok()) << source.error()->message;
    } else {
      ASSERT_FALSE(source.ok());
      EXPECT_EQ(source.error()->message, c.error);
    }
  }
  // parse_json_text keeps to the same default limit, so building a tree goes no deeper than
  // skipping.
  EXPECT_EQ(parse_json_text(nested(TextSource::kDefaultMaxDepth + 1)).error().message,
            "recursion limit exceeded at line 1 column 129");
}

// Integers are read within the range of their type, with the same texts from
// text (which adds the position) and from a parsed value.
TEST(JsonReaderTest, IntegersAreReadWithinTheirType) {
  enum class Type { U8, U32, U64, I32, I64 };
  struct Case {
    const char* text;
    Type type;
    const char* error;  // nullptr: read as `value`
    json value = nullptr;
    // Where the text reader points: past a refused scalar (0: the text's
    // end), at the start of a refused container, which it does not read.
    std::size_t column = 0;
  };
  // The pairs at the edge of a range matter most: 255 fits u8 and 256 does not. The written form
  // decides as well as the value: 1.0 is refused although it is whole, while -0 is read as 0 even
  // for an unsigned type.
  const Case kCases[] = {
      {"0", Type::U8, nullptr, 0},
      {"255", Type::U8, nullptr, 255},
      {"256", Type::U8, "invalid value: integer `256`, expected u8"},
      {"-1", Type::U8, "invalid value: integer `-1`, expected u8"},
      {"-0", Type::U8, nullptr, 0},
      {"1.5", Type::U8, "invalid type: floating point `1.5`, expected u8"},
      {"1.0", Type::U8, "invalid type: floating point `1.0`, expected u8"},
      {"\"1\"", Type::U8, "invalid type: string \"1\", expected u8"},
      {"true", Type::U8, "invalid type: boolean `true`, expected u8"},
      {"null", Type::U8, "invalid type: null, expected u8"},
      {"[1]", Type::U8, "invalid type: sequence, expected u8", nullptr, 1},
      {"{}", Type::U8, "invalid type: map, expected u8", nullptr, 1},
      {"4294967295", Type::U32, nullptr, 4294967295u},
      {"4294967296", Type::U32, "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551615", Type::U64, nullptr, std::numeric_limits<std::uint64_t>::max()},
      {"-9223372036854775808", Type::U64, "invalid value: integer `-9223372036854775808`, expected u64"},
      {"2147483647", Type::I32, nullptr, 2147483647},
      {"-2147483648", Type::I32, nullptr, -2147483648LL},
      {"2147483648", Type::I32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", Type::I32, "invalid value: integer `-2147483649`, expected i32"},
      {"9223372036854775807", Type::I64, nullptr, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", Type::I64, nullptr, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", Type::I64, "invalid value: integer `9223372036854775808`, expected i64"},
  };
  // Taking the JsonSource base lets one function read from both text and a parsed value. A json
  // result can hold each integer type used here, u64 included.
  auto read = [](JsonSource& source, Type type) -> json {
    switch (type) {
      case Type::U8: return expect_integer<std::uint8_t>(source, "u8");
      case Type::U32: return expect_integer<std::uint32_t>(source, "u32");
      case Type::U64: return expect_integer<std::uint64_t>(source, "u64");
      case Type::I32: return expect_i32(source);
      case Type::I64: return expect_i64(source);
    }
    return nullptr;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // For 256 the column is 3, the length of the text; [1] sets 1 itself, because the reader stops
    // at the opening bracket.
    const std::size_t column = c.column != 0 ? c.column : std::string_view(c.text).size();
    const std::string suffix = " at line 1 column " + std::to_string(column);
    TextSource text(std::string_view{c.text});
    const json from_text = read(text, c.type);
    // The library's own parser builds this tree, so the ValueSource checks do not depend on the
    // text reader.
    const json parsed = json::parse(c.text);
    ValueSource value(parsed);
    const json from_value = read(value, c.type);
    if (c.error == nullptr) {
      ASSERT_TRUE(text.ok()) << text.error()->message;
      ASSERT_TRUE(value.ok()) << value.error()->message;
      EXPECT_EQ(from_text, c.value);
      EXPECT_EQ(from_value, c.value);
    } else {
      ASSERT_FALSE(text.ok());
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(from_text, 0) << "a failed read answers zero";
      EXPECT_EQ(text.error()->message, c.error + suffix);
      // A parsed tree keeps no positions, so this message must come without the suffix.
      EXPECT_EQ(value.error()->message, c.error);
    }
  }
}

// The first failure sticks: later reads do nothing, answer empty values and
// leave the message as it was.
TEST(JsonReaderTest, FirstFailureSticks) {
  TextSource source(std::string_view("[\"a\", 7, \"c\"]"));
  source.begin_array();
  // next_element must come before each read; its answer tells whether there is an element to read.
  ASSERT_TRUE(source.next_element());
  EXPECT_EQ(expect_string(source), "a");
  ASSERT_TRUE(source.next_element());
  EXPECT_EQ(expect_string(source), "");
  // This is a copy, so the last check compares with the text as it stands now, whatever the source
  // does to its own message later.
  const std::string first = source.error()->message;
  // The 7 stands at column 7 and the reader points past it, to the comma at column 8.
  EXPECT_EQ(first, "invalid type: integer `7`, expected a string at line 1 column 8");
  // The answer is false although "c" has not been read, so a loop over the elements ends after a
  // failure.
  EXPECT_FALSE(source.next_element());
  EXPECT_EQ(expect_string(source), "");
  EXPECT_EQ(source.peek(), JsonKind::Invalid);
  source.finish();
  EXPECT_EQ(source.error()->message, first);
}

// A long string built piece by piece (escapes, multi-byte characters) takes
// no more room than its text: the notes decoded from a notebook hold their
// bodies without the slack of a buffer grown by doubling. A fault at its end
// is still found, with its position, and gives nothing.
TEST(JsonReaderTest, LongStringsAreReadIntoRoomForTheirText) {
  std::string plain, with_escapes, with_characters, with_unicode_escapes;
  std::string escapes_text, characters_text, unicode_escapes_text;
  // The texts shrink by different amounts: escapes_text takes 7 bytes for 5 decoded ones and
  // unicode_escapes_text 9 for 4, while characters_text keeps its length. In the unicode piece the
  // c after 0009 is itself a hex digit, so the escape must end after exactly four digits.
  for (int i = 0; i < 20000; ++i) {
    plain += "abcdef";
    with_escapes += "ab\"c/";
    escapes_text += "ab\\\"c\\/";
    with_characters += "ab\u00e9c";
    characters_text += "ab\u00e9c";
    with_unicode_escapes += "ab\tc";
    unicode_escapes_text += "ab\\u0009c";
  }
  struct Case {
    const char* name;
    std::string text;  // the string's JSON text, quotes included
    std::string value;
  };
  const Case kCases[] = {
      {"one plain run", "\"" + plain + "\"", plain},
      {"escaped quotes and slashes", "\"" + escapes_text + "\"", with_escapes},
      {"multi-byte characters", "\"" + characters_text + "\"", with_characters},
      {"unicode escapes", "\"" + unicode_escapes_text + "\"", with_unicode_escapes},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TextSource source{std::string_view(c.text)};
    const std::string read = expect_string(source);
    ASSERT_TRUE(source.ok()) << source.error()->message;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which are 80000
    // bytes or longer.
    EXPECT_TRUE(read == c.value);
    // For the plain run the bound is 120002 bytes, the value and its quotes; a buffer of 131072
    // bytes, the next power of two, would exceed it.
    EXPECT_LE(read.capacity(), c.text.size());
  }
  // This text is 140004 bytes long: a quote, 140000 bytes of valid pieces, the bad escape of two
  // bytes and the closing quote. The x is the last byte but one, column 140003. The 100000
  // characters that come before it must not be returned as a partial result.
  const std::string bad = "\"" + escapes_text + "\\x\"";
  TextSource source{std::string_view(bad)};
  EXPECT_EQ(expect_string(source), "");
  EXPECT_EQ(source.error()->message, "invalid escape at line 1 column " + std::to_string(bad.size() - 1));
}

}  // namespace
}  // namespace json_reader_test
}  // namespace quorin::core
