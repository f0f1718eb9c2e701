/*
 * Exercises sealing a vault key under a PIN and opening it again. A PIN is trimmed and validated,
 * stretched with the slot's salt into a wrapping key, and that key seals the vault key together
 * with a text naming role and vault. RecordingDeriver is passed in as the derivation step and
 * counts its calls, so tests can tell a refusal made before the costly derivation from one made
 * after it. Fixed salts and nonces make slots repeatable where two must be compared or one is
 * altered.
 */
#include "core/pin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "support/pin_derivations.hpp"

namespace quorin::core {
namespace pin_test {
namespace {

using testing::RecordingDeriver;

const Uuid kVaultId = *Uuid::parse("3b241101-e2bb-4255-8caf-4136c566a962");
const Uuid kOtherId = *Uuid::parse("9c5b94b1-35ad-49bb-b118-8e8fc24abf80");
// 16 and 12 bytes are the lengths that wrapping accepts; other lengths are refused in the
// bad-input test below.
const Bytes kSalt(16, 0x5a);
const Bytes kNonce(12, 0x07);

VaultKey test_key() {
  // 64 hex digits decode to the 32 bytes a vault key needs, each 0xaa.
  return *VaultKey::from_bytes(*hex_decode(std::string(64, 'a')));
}

TEST(PinTest, ValidatesAndTrimsPins) {
  struct Case {
    const char* input;
    const char* trimmed;  // null: refused
  };
  // Trimming comes before the length check, and Unicode spaces are trimmed too. What is left must
  // be 4 to 16 ASCII digits: 3 and 17 digits fail, and so do digits from other scripts, inner
  // spaces and signs. Six spaces trim to an empty text and are refused.
  const Case kCases[] = {
      {"1234", "1234"},
      {" 1234\n", "1234"},
      {"\t\r\n2468  ", "2468"},
      {"\u00A0\u30001234\u2029", "1234"},  // no-break space, ideographic space, paragraph separator
      {"0000000000000000", "0000000000000000"},
      {"123", nullptr},
      {"12345678901234567", nullptr},
      {"12a4", nullptr},
      {"12 34", nullptr},
      {"+1234", nullptr},
      {"", nullptr},
      {"      ", nullptr},
      {"\uFF11\uFF12\uFF13\uFF14", nullptr},  // full-width digits
      {"\u0661\u0662\u0663\u0664", nullptr},  // Arabic-Indic digits
      {"12\u00B334", nullptr},                // superscript three
  };
  for (const auto& c : kCases) {
    auto pin = validate_pin(c.input);
    if (c.trimmed) {
      ASSERT_TRUE(pin) << c.input;
      EXPECT_EQ(pin->view(), c.trimmed);
    } else {
      ASSERT_FALSE(pin) << c.input;
      EXPECT_EQ(pin.error().kind(), CoreError::Kind::InvalidPin) << c.input;
    }
  }
}

TEST(PinTest, WrapsAndUnwrapsWithTheRealDerivation) {
  // Real speed matters here: the slot is opened below through the default deriver, which must
  // reach the same wrapping key.
  RecordingDeriver derivations(RecordingDeriver::Speed::Real);
  const VaultKey key = test_key();
  auto slot = wrap_key_with_pin(VaultRole::Main, kVaultId, key, "2468", derivations.deriver());
  ASSERT_TRUE(slot) << slot.error().debug();
  EXPECT_EQ(slot->iter, 200'000u);
  EXPECT_EQ(slot->salt.size(), 16u);
  // 60 bytes are a 12-byte nonce, the 32-byte key encrypted to the same length, and a 16-byte tag,
  // in that order.
  EXPECT_EQ(slot->wrapped_key.size(), 60u);
  ASSERT_EQ(derivations.count(), 1u);
  EXPECT_EQ(derivations.calls()[0].iterations, 200'000u);

  auto opened = unwrap_key_with_pin(VaultRole::Main, kVaultId, *slot, " 2468\n");
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_TRUE(*opened == key);
  auto wrong = unwrap_key_with_pin(VaultRole::Main, kVaultId, *slot, "2469");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), CoreError::Kind::WrongPin);

  // Two wraps of one key never share salt or nonce.
  auto again = wrap_key_with_pin(VaultRole::Main, kVaultId, key, "2468");
  ASSERT_TRUE(again);
  EXPECT_NE(again->salt, slot->salt);
  // The nonce is the first 12 bytes of the blob. Comparing whole blobs would prove less, as a new
  // salt alone already changes the ciphertext.
  EXPECT_NE(Bytes(again->wrapped_key.begin(), again->wrapped_key.begin() + 12),
            Bytes(slot->wrapped_key.begin(), slot->wrapped_key.begin() + 12));
}

TEST(PinTest, SurroundingWhitespaceDoesNotChangeTheSlot) {
  RecordingDeriver derivations;
  const VaultKey key = test_key();
  // With salt and nonce fixed, sealing is deterministic, so equal slots mean that both spellings
  // reached the derivation as the same PIN. Random values would make the slots differ anyway.
  auto plain = wrap_key_with_pin_random(VaultRole::Decoy, kVaultId, key, "0042", kSalt, kNonce, derivations.deriver());
  auto padded =
      wrap_key_with_pin_random(VaultRole::Decoy, kVaultId, key, "  0042\r\n", kSalt, kNonce, derivations.deriver());
  ASSERT_TRUE(plain && padded);
  EXPECT_EQ(*plain, *padded);
}

TEST(PinTest, SlotOpensOnlyForItsRoleAndVault) {
  RecordingDeriver derivations;
  const VaultKey key = test_key();
  auto slot = wrap_key_with_pin_random(VaultRole::Main, kVaultId, key, "2468", kSalt, kNonce, derivations.deriver());
  ASSERT_TRUE(slot);
  struct Case {
    VaultRole role;
    Uuid id;
    const char* pin;
    bool opens;
  };
  // One good case, then one change at a time. Role and vault id are authenticated with the blob,
  // so a wrong one fails like a wrong PIN, even though the PIN is right. The last case extends the
  // right PIN by a digit, which must not match as a prefix.
  const Case kCases[] = {
      {VaultRole::Main, kVaultId, "2468", true},
      {VaultRole::Decoy, kVaultId, "2468", false},
      {VaultRole::Main, kOtherId, "2468", false},
      {VaultRole::Main, kVaultId, "24680", false},
  };
  for (const auto& c : kCases) {
    auto opened = unwrap_key_with_pin(c.role, c.id, *slot, c.pin, derivations.deriver());
    EXPECT_EQ(opened.has_value(), c.opens) << c.pin << " " << role_word(c.role) << " " << c.id.lower();
    if (!opened) {
      EXPECT_EQ(opened.error().kind(), CoreError::Kind::WrongPin);
    }
  }
}

TEST(PinTest, UnwrapChecksTheSlotBeforeDeriving) {
  RecordingDeriver derivations;
  const VaultKey key = test_key();
  auto made = wrap_key_with_pin_random(VaultRole::Main, kVaultId, key, "2468", kSalt, kNonce, derivations.deriver());
  ASSERT_TRUE(made);
  const PinSlot good = *made;

  // A 31-byte secret sealed exactly like a key: authentic, but not a key.
  auto cipher_key = derive_pin_wrapping_key("2468", kSalt, 1);
  ASSERT_TRUE(cipher_key);
  auto short_plain = seal_with_nonce(Aes256Gcm(std::span<const std::uint8_t, 32>(cipher_key->data(), 32)),
                                     std::span<const std::uint8_t, 12>(kNonce.data(), 12), Bytes(31, 1),
                                     as_bytes(pin_wrap_text(VaultRole::Main, kVaultId)));
  ASSERT_TRUE(short_plain);

  struct Case {
    const char* what;
    std::function<void(PinSlot&)> change;
    const char* pin;
    std::size_t derivations;
  };
  // The last column separates two stages. PIN, iteration count (10,000 to 1,000,000 inclusive) and
  // salt length are checked first and cost 0 derivations; faults in the blob surface after 1. A
  // blob of 27 bytes is one short of nonce plus tag (12 + 16), index 20 lies in the ciphertext,
  // and the last byte belongs to the tag. The altered salt keeps its length, so it passes the
  // checks and yields another key.
  const std::vector<Case> kCases = {
      {"malformed pin", [](PinSlot&) {}, "123", 0},
      {"pin with a letter", [](PinSlot&) {}, "12a45", 0},
      {"iterations below the range", [](PinSlot& s) { s.iter = 9'999; }, "2468", 0},
      {"iterations above the range", [](PinSlot& s) { s.iter = 1'000'001; }, "2468", 0},
      {"no iterations", [](PinSlot& s) { s.iter = 0; }, "2468", 0},
      {"salt of 15 bytes", [](PinSlot& s) { s.salt.pop_back(); }, "2468", 0},
      {"salt of 17 bytes", [](PinSlot& s) { s.salt.push_back(0); }, "2468", 0},
      {"lowest iteration count", [](PinSlot& s) { s.iter = 10'000; }, "2468", 1},
      {"highest iteration count", [](PinSlot& s) { s.iter = 1'000'000; }, "2468", 1},
      {"blob of 27 bytes", [](PinSlot& s) { s.wrapped_key.resize(27); }, "2468", 1},
      {"empty blob", [](PinSlot& s) { s.wrapped_key.clear(); }, "2468", 1},
      {"altered ciphertext", [](PinSlot& s) { s.wrapped_key[20] ^= 1; }, "2468", 1},
      {"altered tag", [](PinSlot& s) { s.wrapped_key.back() ^= 0x80; }, "2468", 1},
      {"altered salt", [](PinSlot& s) { s.salt[0] ^= 1; }, "2468", 1},
      {"secret that is not a key", [&](PinSlot& s) { s.wrapped_key = *short_plain; }, "2468", 1},
  };
  for (const auto& c : kCases) {
    // A fresh copy per case, so that one alteration does not carry over into the next.
    PinSlot slot = good;
    c.change(slot);
    // Clears the calls made while building the slot and in earlier cases; the count below must
    // cover this unwrap alone.
    derivations.reset();
    auto opened = unwrap_key_with_pin(VaultRole::Main, kVaultId, slot, c.pin, derivations.deriver());
    // The fast stand-in ignores the iteration count, so the two boundary
    // cases still open: what they show is that they are derived from.
    const bool boundary = slot.iter == 10'000 || slot.iter == 1'000'000;
    EXPECT_EQ(opened.has_value(), boundary) << c.what;
    if (!opened) {
      // One error kind for malformed PINs, damaged slots and wrong keys alike, so callers cannot
      // tell them apart by kind. Wrapping differs: there a malformed PIN is InvalidPin.
      EXPECT_EQ(opened.error().kind(), CoreError::Kind::WrongPin) << c.what;
    }
    // Since the error kind is the same at both stages, the count is what shows where the refusal
    // happened.
    EXPECT_EQ(derivations.count(), c.derivations) << c.what;
  }
}

TEST(PinTest, WrapRefusesBadInputsWithoutDeriving) {
  RecordingDeriver derivations;
  const VaultKey key = test_key();
  struct Case {
    const char* pin;
    Bytes salt;
    Bytes nonce;
    CoreError::Kind kind;
  };
  // Salt and nonce lengths must match exactly, so longer values are refused as well as shorter
  // ones. When PIN and salt are both bad, InvalidPin is reported, which fixes the order of the
  // checks.
  const Case kCases[] = {
      {"12", kSalt, kNonce, CoreError::Kind::InvalidPin},
      {"\uFF11\uFF12\uFF13\uFF14", kSalt, kNonce, CoreError::Kind::InvalidPin},
      {"1234", Bytes(15, 1), kNonce, CoreError::Kind::Crypto},
      {"1234", Bytes(32, 1), kNonce, CoreError::Kind::Crypto},
      {"1234", kSalt, Bytes(11, 1), CoreError::Kind::Crypto},
      {"1234", kSalt, Bytes(16, 1), CoreError::Kind::Crypto},
      {"12", Bytes(15, 1), kNonce, CoreError::Kind::InvalidPin},  // the PIN is checked first
  };
  for (const auto& c : kCases) {
    derivations.reset();
    auto slot = wrap_key_with_pin_random(VaultRole::Main, kVaultId, key, c.pin, c.salt, c.nonce, derivations.deriver());
    ASSERT_FALSE(slot) << c.pin;
    EXPECT_EQ(slot.error().kind(), c.kind) << c.pin << " salt " << c.salt.size() << " nonce " << c.nonce.size();
    EXPECT_EQ(derivations.count(), 0u) << c.pin;
  }
}

TEST(PinTest, WrapTextsNameRoleAndVault) {
  // This text is authenticated along with each sealed key, so changing its wording, separator or
  // letter case would stop existing slots from opening.
  const std::string main = pin_wrap_text(VaultRole::Main, kVaultId);
  const std::string decoy = pin_wrap_text(VaultRole::Decoy, kVaultId);
  // A fixed 18-character prefix, the role word, one separator, the lower-case id.
  EXPECT_EQ(main.size(), 18u + 4 + 1 + 36);
  // The role word makes the lengths differ: 18 + 4 + 1 + 36 = 59 for main, and 60 for decoy.
  EXPECT_EQ(decoy.size(), 18u + 5 + 1 + 36);
  EXPECT_EQ(main.substr(0, 18), decoy.substr(0, 18));
  EXPECT_EQ(main.substr(18, 4), "main");
  EXPECT_EQ(decoy.substr(18, 5), "decoy");
  EXPECT_TRUE(main.ends_with(kVaultId.lower()));
  // Same role, other vault: the id alone must change the text, or a slot could be moved between
  // vaults.
  EXPECT_NE(pin_wrap_text(VaultRole::Main, kOtherId), main);
}

}  // namespace
}  // namespace pin_test
}  // namespace quorin::core
