#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace quorin::core {
namespace crypto_test {
namespace {

constexpr std::array<std::uint8_t, 32> kKey{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The plaintext between room for the nonce and room for the tag.
Bytes blob_around(const Bytes& plaintext) {
  Bytes blob(kSealedOverhead + plaintext.size(), 0xEE);
  if (!plaintext.empty()) std::memcpy(blob.data() + kGcmNonceSize, plaintext.data(), plaintext.size());
  return blob;
}

// Sealing where the plaintext lies must give a blob that opens as any other
// sealed blob does, for sizes around the cipher's block and large ones.
TEST(SealInPlaceTest, OpensToThePlaintextUnderItsAssociatedDataOnly) {
  const Aes256Gcm cipher(kKey);
  const auto aad = as_bytes(std::string_view("quorin payload"));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                 std::size_t{4096}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    Bytes plaintext(size);
    for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Bytes blob = blob_around(plaintext);
    ASSERT_TRUE(seal_in_place(cipher, aad, blob));
    if (size >= 16) {
      EXPECT_NE(Bytes(blob.begin() + kGcmNonceSize, blob.begin() + kGcmNonceSize + 16),
                Bytes(plaintext.begin(), plaintext.begin() + 16));
    }
    auto opened = open_sealed(cipher, blob, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->span().begin(), opened->span().end()), plaintext);
    EXPECT_FALSE(open_sealed(cipher, blob, as_bytes(std::string_view("other"))));
    // A fresh nonce each time: the same plaintext never seals the same way.
    Bytes again = blob_around(plaintext);
    ASSERT_TRUE(seal_in_place(cipher, aad, again));
    EXPECT_NE(again, blob);
  }
}

TEST(SealInPlaceTest, RefusesABlobWithoutRoomForNonceAndTag) {
  const Aes256Gcm cipher(kKey);
  Bytes blob(kSealedOverhead - 1, 0);
  auto sealed = seal_in_place(cipher, {}, blob);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().kind(), CoreError::Kind::Crypto);
}

}  // namespace
}  // namespace crypto_test
}  // namespace quorin::core
