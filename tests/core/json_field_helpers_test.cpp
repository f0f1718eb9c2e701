/*
 * Checks the readers of JSON fields that hold a UUID or base64 bytes. The field readers take a
 * TextSource and report failure through it, so ok() tells whether a read succeeded;
 * decode_b64_tolerant works on bare text and answers with an optional instead.
 */
#include "core/json_field_helpers.hpp"

#include <gtest/gtest.h>

namespace quorin::core {
namespace json_field_helpers_test {
namespace {

TEST(UuidFieldTest, ReadsEveryAcceptedForm) {
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const char* kAccepted[] = {
      "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"",          "\"  0F8FAD5B-D9CB-469F-A165-70867728950E \\u00a0\"",
      "\"0f8fad5b-d9cb-469f-a165-70867728950e\"",          "\"0f8fad5bd9cb469fa16570867728950e\"",
      "\"{0f8fad5b-d9cb-469f-a165-70867728950e}\"",        "\"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e\"",
      "\"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E\"",
  };
  for (const char* text : kAccepted) {
    // Braces are needed: with parentheses this would declare a function taking a string_view named
    // text.
    TextSource source{std::string_view(text)};
    Uuid id = read_uuid_field(source);
    ASSERT_TRUE(source.ok()) << text << ": " << source.error()->message;
    EXPECT_EQ(id.lower(), lower);
    EXPECT_EQ(id.upper(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  }
  // Braces around the form without hyphens are refused, though each is accepted without the other.
  // 17 fails because it is not a string.
  const char* kRefused[] = {
      "\"0f8fad5b-d9cb-469f-a165-70867728950\"",    // one short
      "\"0f8fad5b-d9cb-469f-a165-70867728950ee\"",  // one long
      "\"0f8fad5b_d9cb-469f-a165-70867728950e\"",  "\"{0f8fad5bd9cb469fa16570867728950e}\"",
      "\"g f8fad5bd9cb469fa16570867728950e\"",     "17",
  };
  for (const char* text : kRefused) {
    TextSource source{std::string_view(text)};
    (void)read_uuid_field(source);
    EXPECT_FALSE(source.ok()) << text;
  }
}

TEST(Base64FieldTest, ToleratesWhitespaceButNotBadPadding) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t size;
  };
  // Each A stands for six zero bits, so AAAA gives three zero bytes. AA lacks its padding; AB==
  // has it, but B leaves 0001 in the four bits past the first byte, and those must be zero.
  const Case kCases[] = {
      {"AAAA", true, 3}, {"AA\nAA", true, 3}, {" A A A A\r\n\t\f", true, 3},
      {"", true, 0},     {"AA", false, 0},    {"AB==", false, 0},
  };
  for (const auto& c : kCases) {
    auto decoded = decode_b64_tolerant(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
    if (decoded) {
      EXPECT_EQ(decoded->size(), c.size);
      for (auto b : *decoded) EXPECT_EQ(b, 0);
    }
  }
}

TEST(Base64FieldTest, OptionalFieldReadsNullAsAbsent) {
  TextSource null_source{std::string_view(" null")};
  // An absent value is not a failure: null leaves ok() true, while the number 3 below makes it
  // false.
  EXPECT_FALSE(read_base64_field_opt(null_source).has_value());
  EXPECT_TRUE(null_source.ok());
  TextSource text_source{std::string_view("\"AAAA\"")};
  EXPECT_EQ(read_base64_field_opt(text_source)->size(), 3u);
  TextSource number_source{std::string_view("3")};
  (void)read_base64_field_opt(number_source);
  EXPECT_FALSE(number_source.ok());
}

}  // namespace
}  // namespace json_field_helpers_test
}  // namespace quorin::core
