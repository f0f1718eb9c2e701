#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/hex.hpp"

namespace quorin::core {
namespace {

TEST(Base64Test, RoundTripsEveryLength) {
  Bytes data;
  for (int n = 0; n < 40; ++n) {
    auto decoded = base64_decode(base64_encode(data));
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, data);
    auto url = base64_decode(base64_encode(data, Base64Alphabet::UrlSafe, Base64Padding::Unpadded),
                             Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
    ASSERT_TRUE(url) << n;
    EXPECT_EQ(*url, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

TEST(Base64Test, StrictDecoding) {
  struct Case {
    const char* text;
    bool ok;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"", true, {}},      {"AAAA", true, {0, 0, 0}}, {"/w==", true, {0xFF}}, {"//8=", true, {0xFF, 0xFF}},
      {"AA", false, {}},    // padding missing
      {"AA=", false, {}},   // length not a multiple of four
      {"AB==", false, {}},  // non-zero unused bits
      {"AAB=", false, {}},  // non-zero unused bits
      {"A===", false, {}},  // one data symbol cannot encode a byte
      {"AA A", false, {}},  // whitespace is not base64
      {"-_8=", false, {}},  // URL-safe symbols in the standard alphabet
      {"AA=A", false, {}},  // padding in the middle
  };
  for (const auto& c : kCases) {
    auto decoded = base64_decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
    if (c.ok && decoded) {
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
  }
}

TEST(HexTest, EncodesAndDecodes) {
  Bytes data{0x00, 0x1f, 0xab, 0xff};
  EXPECT_EQ(hex_lower(data), "001fabff");
  EXPECT_EQ(hex_upper(data), "001FABFF");
  EXPECT_EQ(*hex_decode("001FabfF"), data);
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

}  // namespace
}  // namespace quorin::core
