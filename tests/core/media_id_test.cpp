/*
 * Checks the text form and the file name of media ids. Thirty-two lower-case hex digits parse into
 * sixteen bytes and print as the same text, and the file name is those digits followed by
 * ".quorinmedia". Generated ids go through the same parse and print, so a change to the text form
 * touches all three tests.
 */
#include "core/media_id.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorin::core {
namespace media_id_test {
namespace {

constexpr std::string_view kHex = "00112233445566778899aabbccddeeff";

TEST(MediaIdTest, ParsesOnlyThirtyTwoLowerCaseDigits) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case kCases[] = {
      {std::string(kHex), true},
      {"0123456789abcdef0123456789abcdef", true},
      {std::string(kHex.substr(1)), false},         // 31 characters
      {std::string(kHex) + "0", false},             // 33 characters
      {"00112233445566778899AABBCCDDEEFF", false},  // upper-case digits
      {"00112233445566778899aabbccddeefF", false},  // one upper-case digit
      {"00112233445566778899aabbccddeefg", false},
      {"0011223344556677-899aabbccddeeff", false},
      {" 0112233445566778899aabbccddeeff", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    auto id = MediaId::parse(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      EXPECT_EQ(id->to_hex(), c.text);
    }
  }
  // Each pair of digits is one byte, in reading order: "00" is byte 0, "11" byte 1 and the final
  // "ff" byte 15.
  auto id = MediaId::parse(kHex);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->bytes()[0], 0x00);
  EXPECT_EQ(id->bytes()[1], 0x11);
  EXPECT_EQ(id->bytes()[15], 0xff);
}

TEST(MediaIdTest, FileNamesRoundTripAndOthersAreRefused) {
  const MediaId id = *MediaId::parse(kHex);
  EXPECT_EQ(id.file_name(), std::string(kHex) + ".quorinmedia");
  EXPECT_EQ(MediaId::from_file_name(id.file_name()), id);

  // The name must match as a whole: a further suffix, a missing dot, other letter case or 30
  // digits in place of 32 is enough to refuse it.
  const std::string refused[] = {
      std::string(kHex) + ".partial",
      std::string(kHex) + ".quorinmedia.tmp",
      "00112233445566778899AABBCCDDEEFF.quorinmedia",
      std::string(kHex) + "quorinmedia",
      std::string(kHex) + ".QUORINMEDIA",
      std::string(kHex.substr(2)) + ".quorinmedia",
      ".quorinmedia",
      "media-index.json",
      "quorinmedia",
  };
  for (const auto& name : refused) EXPECT_FALSE(MediaId::from_file_name(name)) << name;
}

TEST(MediaIdTest, GeneratedIdsAreDistinctAndReadBack) {
  std::set<MediaId> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = MediaId::generate();
    ASSERT_TRUE(id);
    EXPECT_EQ(MediaId::parse(id->to_hex()), *id);
    seen.insert(*id);
  }
  // A set drops duplicates, so 64 entries mean that no two draws were equal.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace media_id_test
}  // namespace quorin::core
