/*
 * Wraps one vault's key under another's and checks that unwrapping works just with the same main
 * key and the same two ids in the same order. The tests alter one input at a time, then build
 * blobs by hand from the wrapping key and the associated data to reach checks that a normal wrap
 * cannot.
 */
#include "core/decoy_wrap.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace quorin::core {
namespace decoy_wrap_test {
namespace {

const Uuid kMainId = *Uuid::parse("3b241101-e2bb-4255-8caf-4136c566a962");
const Uuid kDecoyId = *Uuid::parse("9c5b94b1-35ad-49bb-b118-8e8fc24abf80");

// Repeats one hex digit 64 times for a 32-byte key, so '1' gives 32 bytes of 0x11. The digit must
// be valid hex, since both results are dereferenced without a check.
VaultKey key_of(char digit) {
  return *VaultKey::from_bytes(*hex_decode(std::string(64, digit)));
}

TEST(DecoyWrapTest, OnlyTheMainKeyAndBothIdsOpenTheWrap) {
  const VaultKey main_key = key_of('1');
  const VaultKey decoy_key = key_of('2');
  auto wrapped = admin_wrap_decoy_key(kMainId, main_key, kDecoyId, decoy_key);
  ASSERT_TRUE(wrapped) << wrapped.error().debug();
  // 12 bytes of nonce, 32 of encrypted key and 16 of tag.
  EXPECT_EQ(wrapped->size(), 60u);
  auto opened = admin_unwrap_decoy_key(kMainId, main_key, kDecoyId, *wrapped);
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_TRUE(*opened == decoy_key);

  // Flips the lowest bit of one byte in a copy, leaving the wrapped blob whole for the other rows.
  auto altered = [&](std::size_t at) {
    Bytes bytes = *wrapped;
    bytes[at] ^= 1;
    return bytes;
  };
  struct Case {
    const char* what;
    Uuid main_id;
    VaultKey main_key;
    Uuid decoy_id;
    Bytes blob;
  };
  // Offsets 0, 30 and 59 fall in the nonce (0 to 11), the ciphertext (12 to 43) and the tag (44 to
  // 59). 27 bytes is one less than nonce and tag need together. Each row must fail with the same
  // error kind, so the caller cannot tell a wrong key from a damaged blob.
  const Case kCases[] = {
      {"another main key", kMainId, key_of('3'), kDecoyId, *wrapped},
      {"ids swapped", kDecoyId, main_key, kMainId, *wrapped},
      {"another decoy id", kMainId, main_key, kMainId, *wrapped},
      {"altered nonce", kMainId, main_key, kDecoyId, altered(0)},
      {"altered ciphertext", kMainId, main_key, kDecoyId, altered(30)},
      {"altered tag", kMainId, main_key, kDecoyId, altered(59)},
      {"27 bytes", kMainId, main_key, kDecoyId, Bytes(wrapped->begin(), wrapped->begin() + 27)},
      {"empty", kMainId, main_key, kDecoyId, Bytes()},
  };
  for (const auto& c : kCases) {
    auto result = admin_unwrap_decoy_key(c.main_id, c.main_key, c.decoy_id, c.blob);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Crypto) << c.what;
  }
}

TEST(DecoyWrapTest, RefusesPlaintextsThatAreNotKeysAndOddNonces) {
  const VaultKey main_key = key_of('1');
  // Sealed under the right key and associated data, but 31 bytes long.
  SecretBytes admin_key = admin_wrapping_key(kMainId, main_key);
  const Bytes nonce(12, 9);
  auto short_secret = seal_with_nonce(Aes256Gcm(std::span<const std::uint8_t, 32>(admin_key.data(), 32)),
                                      std::span<const std::uint8_t, 12>(nonce.data(), 12), Bytes(31, 4),
                                      as_bytes(admin_aad(kMainId, kDecoyId)));
  ASSERT_TRUE(short_secret);
  // The blob authenticates, so the refusal has to come from the length of the plaintext.
  auto result = admin_unwrap_decoy_key(kMainId, main_key, kDecoyId, *short_secret);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Crypto);

  for (std::size_t size : {0u, 11u, 13u, 16u}) {
    auto wrapped = admin_wrap_decoy_key_with_nonce(kMainId, main_key, kDecoyId, key_of('2'), Bytes(size, 1));
    ASSERT_FALSE(wrapped) << size;
    EXPECT_EQ(wrapped.error().kind(), CoreError::Kind::Crypto) << size;
  }
  // A nonce of 12 bytes is accepted and stands unchanged at the front of the blob.
  auto fixed = admin_wrap_decoy_key_with_nonce(kMainId, main_key, kDecoyId, key_of('2'), nonce);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(Bytes(fixed->begin(), fixed->begin() + 12), nonce);
}

TEST(DecoyWrapTest, AdminTextsNameBothVaults) {
  const std::string aad = admin_aad(kMainId, kDecoyId);
  // A fixed 31-character label, the main id, one separator, the decoy id.
  EXPECT_EQ(aad.size(), 104u);
  // The main id takes offsets 31 to 66 and the separator 67, so the decoy id starts at 68 and runs
  // to the end at 104.
  EXPECT_EQ(aad.substr(31, 36), kMainId.lower());
  EXPECT_EQ(aad.substr(68), kDecoyId.lower());
  EXPECT_NE(admin_aad(kDecoyId, kMainId), aad);

  const VaultKey main_key = key_of('1');
  EXPECT_EQ(admin_wrapping_key(kMainId, main_key).size(), 32u);
  // The wrapping key depends on both the main id and the main key; changing either gives another
  // key.
  EXPECT_FALSE(admin_wrapping_key(kMainId, main_key).equals(admin_wrapping_key(kDecoyId, main_key).span()));
  EXPECT_FALSE(admin_wrapping_key(kMainId, main_key).equals(admin_wrapping_key(kMainId, key_of('4')).span()));
}

}  // namespace
}  // namespace decoy_wrap_test
}  // namespace quorin::core
