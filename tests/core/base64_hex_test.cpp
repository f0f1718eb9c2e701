#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/hex.hpp"

namespace quorin::core {
namespace base64_hex_test {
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

// Bytes whose base64 holds every symbol, "/" included, in every position
// modulo four, at every length from 0 to 200.
Bytes varied_bytes(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 0x9E3779B9;
  for (auto& b : out) {
    x = x * 1664525 + 1013904223;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

std::string escape_slashes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

TEST(Base64Test, OnePassEncodersWriteWhatTheEncoderWrites) {
  for (std::size_t n = 0; n <= 200; ++n) {
    const Bytes data = varied_bytes(n);
    const std::string plain = base64_encode(data);
    ASSERT_EQ(plain.size(), base64_encoded_size(n));

    std::string escaped(base64_escaped_capacity(n), '#');
    char* end = base64_escaped_encode_to(data, escaped.data());
    escaped.resize(static_cast<std::size_t>(end - escaped.data()));
    EXPECT_EQ(escaped, escape_slashes(plain)) << n;

    std::string unpadded(base64_encoded_size(n, Base64Padding::Unpadded), '#');
    end = base64_encode_to(data, unpadded.data(), Base64Alphabet::UrlSafe, Base64Padding::Unpadded);
    EXPECT_EQ(static_cast<std::size_t>(end - unpadded.data()), unpadded.size()) << n;
    EXPECT_EQ(unpadded, base64_encode(data, Base64Alphabet::UrlSafe, Base64Padding::Unpadded)) << n;
  }
  // Every symbol a slash: the text doubles, up to the room it was given.
  for (std::size_t n : {std::size_t{3000}, std::size_t{3001}, std::size_t{3002}}) {
    const Bytes slashes(n, 0xFF);
    std::string escaped(base64_escaped_capacity(n), '#');
    escaped.resize(static_cast<std::size_t>(base64_escaped_encode_to(slashes, escaped.data()) - escaped.data()));
    EXPECT_EQ(escaped, escape_slashes(base64_encode(slashes))) << n;
  }
  // All 64 symbols, so the slash is met for certain.
  const Bytes every_symbol = *base64_decode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  std::string escaped(base64_escaped_capacity(every_symbol.size()), '#');
  escaped.resize(static_cast<std::size_t>(base64_escaped_encode_to(every_symbol, escaped.data()) - escaped.data()));
  EXPECT_EQ(escaped, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+\\/");
}

TEST(Base64Test, LongTextsDecodeAndFaultsAreFoundAnywhere) {
  const Bytes data = varied_bytes(3000);
  const std::string text = base64_encode(data);
  EXPECT_EQ(*base64_decode(text), data);
  // A fault at any position of a long text is found, whichever path of the
  // decoder reads that position.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1001},
                         std::size_t{2002}, text.size() - 5, text.size() - 1}) {
    for (char bad : {'*', ' ', '=', '\n', '\xc3'}) {
      std::string broken = text;
      broken[at] = bad;
      EXPECT_FALSE(base64_decode(broken)) << at << " " << int(bad);
    }
  }
}

TEST(Base64Test, DecodesBase64AsItStandsInJsonText) {
  struct Case {
    const char* raw;   // the characters between the quotes
    const char* text;  // the base64 it stands for; nullptr: refused
    Base64JsonText outcome = Base64JsonText::Decoded;
  };
  const Case kCases[] = {
      {"", ""},
      {"AAAA", "AAAA"},
      {"\\/w==", "/w=="},
      {"\\/\\/8=", "//8="},
      {"QUJD\\/\\/\\/\\/QUJD", "QUJD////QUJD"},
      {"QU JD\\nRE VG\\r\\n", "QUJDREVG"},
      {"QUI=\\t", "QUI="},
      {"\\/w== ", "/w=="},
      {"QU\\/=", nullptr},  // the last symbol has bits that carry no data
      {" Q U J D ", "QUJD"},
      {"QUJ\\u0044", nullptr, Base64JsonText::OtherEscapes},
      {"QUJD\\\\", nullptr, Base64JsonText::OtherEscapes},
      {"AA", nullptr},
      {"AB==", nullptr},
      {"AA=A", nullptr},
      {"AA==\\/", nullptr},
      {"/w==", "/w=="},  // an unescaped slash is a plain symbol
      {"A\\\"AA", nullptr, Base64JsonText::OtherEscapes},
  };
  for (const auto& c : kCases) {
    const std::string_view raw = c.raw;
    Bytes out(base64_decoded_capacity(raw.size()));
    auto decoded = base64_decode_json_text_to(raw, out.data());
    if (c.outcome == Base64JsonText::OtherEscapes) {
      ASSERT_TRUE(decoded) << raw;
      EXPECT_EQ(decoded->first, Base64JsonText::OtherEscapes) << raw;
      continue;
    }
    if (!c.text) {
      EXPECT_FALSE(decoded) << raw;
      continue;
    }
    ASSERT_TRUE(decoded) << raw << ": " << decoded.error();
    ASSERT_EQ(decoded->first, Base64JsonText::Decoded) << raw;
    out.resize(decoded->second);
    EXPECT_EQ(out, *base64_decode(c.text)) << raw;
  }
  // Long payloads as the vault file holds them: varied bytes, and bytes whose
  // every symbol is "/" (a backslash before every character of the text).
  for (const Bytes& data : {varied_bytes(30000), Bytes(3000, 0xFF), Bytes(3001, 0xFF)}) {
    const std::string raw = escape_slashes(base64_encode(data));
    Bytes out(base64_decoded_capacity(raw.size()));
    auto decoded = base64_decode_json_text_to(raw, out.data());
    ASSERT_TRUE(decoded) << data.size();
    out.resize(decoded->second);
    EXPECT_EQ(out, data);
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
}  // namespace base64_hex_test
}  // namespace quorin::core
