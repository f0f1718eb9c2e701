/*
 * Runs JSON texts through the reader, the canonical writer and the envelope check, and compares
 * the exact bytes or the kind of error that comes out. The helper canonical does the
 * parse-and-write round, while nested_arrays builds deep inputs for the envelope tests. Numbers
 * beyond range and malformed strings are put to both the value reader and the envelope check, so
 * the two cannot come to disagree about what is valid. The tests share no state and can run in any
 * order.
 */
#include "core/canonical_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.hpp"
#include "core/json_reader.hpp"

namespace quorin::core {
namespace canonical_json_test {
namespace {

// A failed parse is recorded as a test failure and gives an empty text, so a table goes on with
// its next row. The result is copied into a std::string because view() points into a temporary
// that dies at the end of the return statement.
std::string canonical(std::string_view input, bool escape_slash = true) {
  auto value = parse_json_text(input);
  EXPECT_TRUE(value) << input << ": " << (value ? "" : value.error().message);
  if (!value) return {};
  return std::string(canonical_json(*value, escape_slash).view());
}

// Blanks between tokens go, members are sorted by the bytes of their names, and the slash flag
// acts on names as well as on values.
TEST(CanonicalJsonTest, WritesTheCanonicalForm) {
  struct Case {
    const char* input;
    const char* slash_escaped;
    const char* slash_plain;
  };
  const Case kCases[] = {
      {R"({ "b" : 1, "a" : [ true, null ] })", R"({"a":[true,null],"b":1})", R"({"a":[true,null],"b":1})"},
      {R"("a/b")", R"("a\/b")", R"("a/b")"},
      {R"({"x/y":"/"})", R"({"x\/y":"\/"})", R"({"x/y":"/"})"},
      {R"({"ab":1,"a":2,"_":3,"B":4,"\u00e9":5,"z":6})", "{\"B\":4,\"_\":3,\"a\":2,\"ab\":1,\"z\":6,\"\xC3\xA9\":5}",
       "{\"B\":4,\"_\":3,\"a\":2,\"ab\":1,\"z\":6,\"\xC3\xA9\":5}"},
      {R"("\u0001\u001f\u007f\u00e9")", "\"\\u0001\\u001f\x7F\xC3\xA9\"", "\"\\u0001\\u001f\x7F\xC3\xA9\""},
      {R"("\"\\\b\f\n\r\t\u0000")", R"("\"\\\b\f\n\r\t\u0000")", R"("\"\\\b\f\n\r\t\u0000")"},
      {"{}", "{}", "{}"},
      {"[]", "[]", "[]"},
      {R"([{},[],""])", R"([{},[],""])", R"([{},[],""])"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(canonical(c.input, true), c.slash_escaped) << c.input;
    EXPECT_EQ(canonical(c.input, false), c.slash_plain) << c.input;
  }
}

// Integers and doubles stay apart: 5 is written without a fraction, while 1.0 and 2e0 keep one.
TEST(CanonicalJsonTest, NumbersKeepTheirKindAndShortestDigits) {
  struct Case {
    const char* input;
    const char* output;
  };
  // The rows sit on the edges. 18446744073709551615 is the largest unsigned 64-bit integer, and
  // one more turns into a double with an exponent. The integer -0 loses its sign but the double
  // -0.0 keeps it. Doubles use plain digits from 1e-5 up to 1.5e15, and an exponent at 1e-6 and at
  // 1e16.
  const Case kCases[] = {
      {"5", "5"},
      {"-1", "-1"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1.0", "1.0"},
      {"2e0", "2.0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"123.5", "123.5"},
      {"-1.5", "-1.5"},
      {"0.1", "0.1"},
      {"1e-5", "0.00001"},
      {"1.5e-5", "0.000015"},
      {"1e-6", "1e-6"},
      {"2.5e-7", "2.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"1.5e15", "1500000000000000.0"},
      {"1e16", "1e+16"},
      {"1.2345678901234568e20", "1.2345678901234568e+20"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"12345.678", "12345.678"},
      {"1e-400", "0.0"},
  };
  for (const auto& c : kCases) EXPECT_EQ(canonical(c.input), c.output) << c.input;
}

// A number beyond a double's range must never read as some other number (0,
// say) and slip through as a valid document; one below the smallest double
// is the nearest value, a signed zero.
TEST(CanonicalJsonTest, NumbersBeyondADoubleAreRefused) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: refused as out of range
  };
  // The size of the whole number counts, not its exponent alone: 0.0000001e316 is 1e309 and is
  // refused, while 0.0000001e315 is 1e308 and passes. In the same way 0e99999 is plain zero, and
  // 1000e-330 is 1e-327, too small for a double, so it reads as 0.0.
  const Case kCases[] = {
      {"1e400", nullptr},
      {"-1e400", nullptr},
      {"1.8e308", nullptr},
      {"[1,{\"a\":1E+309}]", nullptr},
      {"0.0000001e316", nullptr},
      {"0.0000001e315", "1e+308"},
      {"123456789012345678901234567890e300", nullptr},
      {"1e99999999999999999999999", nullptr},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"1000e-330", "0.0"},
      {"0e99999", "0.0"},
      {"1e-99999999999999999999999", "0.0"},
  };
  for (const auto& c : kCases) {
    auto value = parse_json_text(c.input);
    // The envelope check reads the same text on its own, and both must give the same verdict.
    auto checked = validate_json_envelope(as_bytes(c.input), kEnvelopeMaxDepth, true);
    if (c.output) {
      ASSERT_TRUE(value) << c.input << ": " << value.error().message;
      EXPECT_EQ(std::string(canonical_json(*value, true).view()), c.output) << c.input;
      EXPECT_TRUE(checked) << c.input;
    } else {
      ASSERT_FALSE(value) << c.input;
      // Just the start of the message is compared, so whatever follows it is free to change.
      EXPECT_TRUE(value.error().message.starts_with("number out of range")) << value.error().message;
      ASSERT_FALSE(checked) << c.input;
      EXPECT_EQ(checked.error().kind(), CoreError::Kind::Json) << c.input;
    }
  }
}

// Strings are scanned several bytes at a time; a byte to escape must be
// found wherever it stands in such a block.
TEST(CanonicalJsonTest, EscapesAreFoundAtEveryPosition) {
  struct Case {
    std::string byte;
    const char* with_slash_flag;
    const char* without_slash_flag;
  };
  // The zero byte is built with std::string(1, '\0') because a literal "\0" would convert to an
  // empty string.
  const Case kCases[] = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"/", "\\/", "/"},
      {"\n", "\\n", "\\n"},
      {"\t", "\\t", "\\t"},
      {std::string(1, '\0'), "\\u0000", "\\u0000"},
      {"\x01", "\\u0001", "\\u0001"},
      {"\x1f", "\\u001f", "\\u001f"},
      {" ", " ", " "},
      {"\x7f", "\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : kCases) {
    // The element stands after `at` plain bytes and before 39 - at more, so it moves through all
    // 40 positions while the plain part stays 39 bytes long.
    for (std::size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'a');
      const std::string after(39 - at, 'b');
      for (bool slash : {true, false}) {
        SecretBytes out;
        write_escaped_string(before + c.byte + after, slash, out);
        EXPECT_EQ(out.view(), "\"" + before + (slash ? c.with_slash_flag : c.without_slash_flag) + after + "\"")
            << static_cast<int>(static_cast<unsigned char>(c.byte[0])) << " at " << at;
      }
    }
  }
}

// The same for the reader: each kind of byte that ends a plain run, at every
// position of a block, is read (or refused) as it would be on its own.
TEST(JsonReaderTest, StringBytesAreCheckedAtEveryPosition) {
  struct Case {
    std::string text;     // inside the quotes
    const char* decoded;  // nullptr: refused
    bool escaped;
  };
  // Refused are raw control bytes, 0xFF, a lone 0xC3 without its second byte, and the unknown
  // escape \x.
  const Case kCases[] = {
      {"\\\"", "\"", true},     {"\\\\", "\\", true},          {"\\/", "/", true},
      {"\\\\/", "\\/", true},  // an escaped backslash, then a plain slash
      {"\\/\\/", "//", true},   {"\\u00e9", "\xc3\xa9", true}, {"\xc3\xa9", "\xc3\xa9", false},
      {"\x7f", "\x7f", false},  {"\x01", nullptr, false},      {"\x1f", nullptr, false},
      {"\xff", nullptr, false}, {"\xc3", nullptr, false},      {"\\x", nullptr, false},
  };
  for (const auto& c : kCases) {
    for (std::size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'a');
      const std::string after(39 - at, 'b');
      const std::string json = "\"" + before + c.text + after + "\"";
      TextSource source(json);
      const std::string read = source.read_string();
      // A second source is needed because the first has already read past the string.
      TextSource raw_source(json);
      bool escaped = false;
      const std::string_view raw = raw_source.read_raw_string(escaped);
      if (!c.decoded) {
        EXPECT_FALSE(source.ok()) << json;
        EXPECT_FALSE(raw_source.ok()) << json;
        EXPECT_FALSE(validate_json_envelope(as_bytes(json), kEnvelopeMaxDepth, true)) << json;
        // The comparisons below would build a string from a null pointer for a refused row.
        continue;
      }
      EXPECT_EQ(read, before + c.decoded + after) << json;
      ASSERT_TRUE(raw_source.ok()) << json;
      EXPECT_EQ(raw, before + c.text + after);
      EXPECT_EQ(escaped, c.escaped) << json;
      EXPECT_TRUE(validate_json_envelope(as_bytes(json), kEnvelopeMaxDepth, true)) << json;
    }
  }
}

// Writing what was written must change nothing. The first pass sorts the names and turns a/b into
// a\/b; the second has to decode that escape before writing it again, or the backslash would
// double.
TEST(CanonicalJsonTest, OutputIsStableUnderRereading) {
  const char* input = R"({"z":[1,1.0,-0.0,"a/b\u0001"],"a":{"y":1e300,"x":null}})";
  std::string once = canonical(input);
  EXPECT_EQ(canonical(once), once);
}

// With an empty tail the brackets are closed, so depth 3 gives [[[]]]. A given tail takes the
// place of the closing brackets, which lets a caller leave the text unfinished or broken at that
// depth.
std::string nested_arrays(int depth, std::string_view tail = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(tail) +
         (tail.empty() ? std::string(static_cast<std::size_t>(depth), ']') : "");
}

TEST(EnvelopeTest, ChecksDepthDuplicatesAndTrailingBytes) {
  using K = CoreError::Kind;
  struct Case {
    std::string input;
    std::optional<K> error;  // none: passes
  };
  const std::string deep_dup_object = nested_arrays(33, R"({"a":1,"a":2}]]])");
  const Case kCases[] = {
      {nested_arrays(33), std::nullopt},
      {nested_arrays(34), K::JsonTooDeep},
      {nested_arrays(34, "this is not JSON"), K::JsonTooDeep},
      {R"({"a":1,"a":2})", K::DuplicateVaultMetadata},
      {R"({"a":1,"\u0061":2})", K::DuplicateVaultMetadata},
      {R"([{"x":1},{"x":2}])", std::nullopt},
      {R"({"x":{"a":1},"a":{"a":2}})", std::nullopt},
      {deep_dup_object, K::JsonTooDeep},
      {R"({"a":1,"a":)" + nested_arrays(40), K::DuplicateVaultMetadata},
      {"{}\n", std::nullopt},
      {"{} \t\r\n", std::nullopt},
      {"{}{}", K::Json},
      {"{} x", K::Json},
      {"{}\f", K::Json},
      {"", K::Json},
      {"{\"a\":}", K::Json},
      {"[1,]", K::Json},
      {"\"\\ud800\"", K::Json},
      {"\"\xff\"", K::Json},
  };
  for (const auto& c : kCases) {
    auto result = validate_json_envelope(as_bytes(c.input), kEnvelopeMaxDepth, true);
    if (!c.error) {
      EXPECT_TRUE(result) << c.input << ": " << result.error().debug();
    } else {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error().kind(), *c.error) << c.input << ": " << result.error().debug();
    }
  }
}

// The last argument turns the check for repeated names off.
TEST(EnvelopeTest, RepeatedNamesPassWhenAllowed) {
  EXPECT_TRUE(validate_json_envelope(as_bytes(R"({"a":1,"a":2})"), kEnvelopeMaxDepth, false));
}

// Positions count from one: the second line holds two blanks, "a" in columns 3 to 5, a blank, and
// then the 1 in column 7 where the colon should stand.
TEST(EnvelopeTest, SyntaxErrorsKeepTheReaderMessage) {
  auto result = validate_json_envelope(as_bytes("{\n  \"a\" 1}"), kEnvelopeMaxDepth, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "JSON error: expected `:` at line 2 column 7");
}

}  // namespace
}  // namespace canonical_json_test
}  // namespace quorin::core
