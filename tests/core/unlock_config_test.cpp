/*
 * Checks how an unlock configuration turns a PIN into a vault key, and how it is written to and
 * read from JSON. The unlock tests wrap fixed keys under fixed PINs, hand the configuration to
 * unlock_with_pin or pin_matches_role and compare the outcome with what was wrapped. They pass a
 * RecordingDeriver, which logs the derivations a PIN costs; wrapping derives through it as well,
 * so tests that count calls reset it between building and unlocking. The file tests go through
 * from_json_bytes and to_json_bytes, and the golden tests hold both the format and the default
 * derivation to a committed file.
 */
#include "core/unlock_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/decoy_wrap.hpp"
#include "core/hex.hpp"
#include "core/vault.hpp"
#include "support/pin_derivations.hpp"

namespace quorin::core {
namespace unlock_config_test {
namespace {

using testing::RecordingDeriver;
using Kind = CoreError::Kind;

// Parsed during static initialisation and dereferenced without a check, so the literal has to be a
// valid UUID: no test could report a bad one.
const Uuid kMainId = *Uuid::parse("3b241101-e2bb-4255-8caf-4136c566a962");
const Uuid kDecoyId = *Uuid::parse("9c5b94b1-35ad-49bb-b118-8e8fc24abf80");
// The two PINs must differ, because several cases expect one role's PIN to be refused by the other
// role's slot. The test for equal PINs wraps the decoy slot again for itself.
constexpr const char* kMainPin = "2468";
constexpr const char* kDecoyPin = "13579";

// Repeats one digit 64 times to get a recognisable 32-byte key: '1' gives 32 bytes of 0x11 and '2'
// gives 32 bytes of 0x22. The argument must be a hex digit, since both results are dereferenced
// unchecked.
VaultKey key_of(char digit) {
  return *VaultKey::from_bytes(*hex_decode(std::string(64, digit)));
}

// A failed serialisation becomes a text that no expected JSON equals, so the comparison fails with
// a readable difference instead of dereferencing an error.
std::string text_of(const CoreResult<SecretBytes>& bytes) {
  return bytes ? std::string(bytes->view()) : "<error>";
}

// A configuration with the slots it is asked for, wrapped with `deriver`.
UnlockConfig make_config(bool main_slot, bool decoy_entry, const PinKeyDeriver& deriver,
                         std::uint32_t main_iterations = kPinIterations) {
  UnlockConfig config;
  // The main entry is present in every configuration and only its slot is optional, whereas the
  // decoy is absent as a whole.
  config.main.vault_id = kMainId;
  if (main_slot) {
    config.main.pin_slot = *wrap_key_with_pin(VaultRole::Main, kMainId, key_of('1'), kMainPin, deriver);
    // The count is replaced after wrapping, so the wrapped key is not made anew for it. Tests that
    // pass a different count therefore try a wrong PIN and look only at the refusal and the
    // derivation calls.
    config.main.pin_slot->iter = main_iterations;
  }
  if (decoy_entry) {
    // The decoy key is wrapped twice: under the decoy PIN, and under the main key so that a holder
    // of the main key can recover it. The main key takes part here even when the configuration has
    // no main slot.
    config.decoy =
        DecoyUnlockEntry{kDecoyId, *wrap_key_with_pin(VaultRole::Decoy, kDecoyId, key_of('2'), kDecoyPin, deriver),
                         *admin_wrap_decoy_key(kMainId, key_of('1'), kDecoyId, key_of('2'))};
  }
  return config;
}

// ---- unlocking ---------------------------------------------------------------

// Every well-formed PIN costs two derivations, whatever it opens and whatever
// slots exist: a watch on the unlock's duration must not tell the main PIN
// from the decoy PIN, nor a configuration with a decoy from one without.
TEST(UnlockConfigTest, EveryPinCostsTheSameWhateverItOpens) {
  enum class Opens { Main, Decoy, Nothing };
  struct Case {
    const char* what;
    bool main_slot;
    bool decoy;
    const char* pin;
    Opens opens;
    // Calls made by the unlock alone; 0 means that the PIN was refused before any derivation.
    std::size_t derivations;
  };
  // The rows with fewer slots still expect 2 derivations, down to the one with no slot at all. The
  // malformed PINs have 3 digits, 17 digits and letters, and cost nothing because their form is
  // judged first. The padded one shows that surrounding whitespace is trimmed before that check,
  // so it opens the main vault like "2468".
  const Case kCases[] = {
      {"both, main pin", true, true, kMainPin, Opens::Main, 2},
      {"both, decoy pin", true, true, kDecoyPin, Opens::Decoy, 2},
      {"both, wrong pin", true, true, "0000", Opens::Nothing, 2},
      {"main only, main pin", true, false, kMainPin, Opens::Main, 2},
      {"main only, wrong pin", true, false, "0000", Opens::Nothing, 2},
      {"main only, decoy pin", true, false, kDecoyPin, Opens::Nothing, 2},
      {"decoy only, decoy pin", false, true, kDecoyPin, Opens::Decoy, 2},
      {"decoy only, wrong pin", false, true, "0000", Opens::Nothing, 2},
      {"neither, any pin", false, false, kMainPin, Opens::Nothing, 2},
      {"both, malformed pin", true, true, "123", Opens::Nothing, 0},
      {"main only, malformed pin", true, false, "12345678901234567", Opens::Nothing, 0},
      {"neither, letters", false, false, "abcd", Opens::Nothing, 0},
      {"both, padded main pin", true, true, "\t2468 \n", Opens::Main, 2},
  };
  for (const auto& c : kCases) {
    RecordingDeriver derivations;
    const UnlockConfig config = make_config(c.main_slot, c.decoy, derivations.deriver());
    // make_config wrapped the slots through this same recorder, so its calls must be dropped or
    // they would be counted as part of the unlock.
    derivations.reset();
    auto unlocked = config.unlock_with_pin(c.pin, derivations.deriver());
    EXPECT_EQ(derivations.count(), c.derivations) << c.what;
    switch (c.opens) {
      case Opens::Main:
        // Ends the whole test and not just this row, since the lines below dereference the result.
        ASSERT_TRUE(unlocked) << c.what;
        EXPECT_EQ(unlocked->role, VaultRole::Main) << c.what;
        EXPECT_EQ(unlocked->vault_id, kMainId) << c.what;
        EXPECT_TRUE(unlocked->key == key_of('1')) << c.what;
        break;
      case Opens::Decoy:
        ASSERT_TRUE(unlocked) << c.what;
        EXPECT_EQ(unlocked->role, VaultRole::Decoy) << c.what;
        EXPECT_EQ(unlocked->vault_id, kDecoyId) << c.what;
        EXPECT_TRUE(unlocked->key == key_of('2')) << c.what;
        break;
      case Opens::Nothing:
        ASSERT_FALSE(unlocked) << c.what;
        // Malformed and wrong PINs give the same error kind, so a caller cannot tell them apart by
        // it.
        EXPECT_EQ(unlocked.error().kind(), Kind::WrongPin) << c.what;
        break;
    }
  }
}

// A slot that is missing, or can never be derived from, is replaced by a
// throw-away derivation of a comparable cost.
TEST(UnlockConfigTest, ThrowAwayDerivationsStandInForUnusableSlots) {
  struct Case {
    const char* what;
    bool main_slot;
    // Has no effect when main_slot is false; those rows hold 0.
    std::uint32_t main_iterations;
    bool decoy;
    // Has no effect when decoy is false; those rows hold 0.
    std::uint32_t decoy_iterations;
    std::vector<RecordingDeriver::Call> calls;  // the salt of a real slot is shown as "slot"
  };
  const std::string blank = "QuorinKeyBlank77";
  const Case kCases[] = {
      {"main only", true, 200'000, false, 0, {{"slot", 200'000}, {blank, 200'000}}},
      {"main only, fewer iterations", true, 150'000, false, 0, {{"slot", 150'000}, {blank, 150'000}}},
      // The slot is refused, the throw-aways raised into the range...
      {"main too few iterations", true, 9'999, false, 0, {{blank, 10'000}, {blank, 10'000}}},
      // ...or lowered into it.
      {"main too many iterations", true, 2'000'000, false, 0, {{blank, 1'000'000}, {blank, 1'000'000}}},
      {"neither", false, 0, false, 0, {{blank, 200'000}, {blank, 200'000}}},
      {"decoy only", false, 0, true, 200'000, {{blank, 200'000}, {"slot", 200'000}}},
      {"decoy too many iterations", true, 200'000, true, 2'000'000, {{"slot", 200'000}, {blank, 1'000'000}}},
  };
  for (const auto& c : kCases) {
    RecordingDeriver derivations;
    UnlockConfig config = make_config(c.main_slot, c.decoy, derivations.deriver(), c.main_iterations);
    // make_config takes a count for the main slot only, so the decoy's is set here, before the
    // recorder is reset.
    if (c.decoy) config.decoy->pin_slot.iter = c.decoy_iterations;
    derivations.reset();
    // Well formed, so the derivations do run, yet it is the PIN of neither slot, so each row ends
    // in the same refusal.
    auto unlocked = config.unlock_with_pin("0000", derivations.deriver());
    ASSERT_FALSE(unlocked) << c.what;
    EXPECT_EQ(unlocked.error().kind(), Kind::WrongPin) << c.what;
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(derivations.count(), c.calls.size()) << c.what;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const auto& call = derivations.calls()[i];
      // The table cannot know the salts of real slots, so any salt other than the blank one is
      // reduced to "slot" before the comparison.
      EXPECT_EQ(call.salt == blank ? blank : "slot", c.calls[i].salt) << c.what << " #" << i;
      EXPECT_EQ(call.iterations, c.calls[i].iterations) << c.what << " #" << i;
    }
  }
}

TEST(UnlockConfigTest, MainSlotWinsWhenBothPinsAreEqual) {
  RecordingDeriver derivations;
  UnlockConfig config = make_config(true, true, derivations.deriver());
  // Wraps the decoy key again under the main PIN, so that both slots accept kMainPin and only
  // precedence decides. If the decoy won, the main vault could no longer be reached by its PIN.
  config.decoy->pin_slot = *wrap_key_with_pin(VaultRole::Decoy, kDecoyId, key_of('2'), kMainPin, derivations.deriver());
  auto unlocked = config.unlock_with_pin(kMainPin, derivations.deriver());
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->role, VaultRole::Main);
}

// Asks about one role at a time. The other role's correct PIN does not match, and a missing slot,
// a missing decoy entry or a malformed PIN gives false rather than an error. Padding is trimmed
// just as it is when unlocking.
TEST(UnlockConfigTest, PinMatchesRole) {
  RecordingDeriver derivations;
  const UnlockConfig both = make_config(true, true, derivations.deriver());
  const UnlockConfig none = make_config(false, false, derivations.deriver());
  struct Case {
    const UnlockConfig* config;
    VaultRole role;
    const char* pin;
    bool matches;
  };
  const Case kCases[] = {
      {&both, VaultRole::Main, kMainPin, true},   {&both, VaultRole::Main, kDecoyPin, false},
      {&both, VaultRole::Decoy, kDecoyPin, true}, {&both, VaultRole::Decoy, kMainPin, false},
      {&both, VaultRole::Main, " 2468 ", true},   {&both, VaultRole::Main, "24", false},
      {&none, VaultRole::Main, kMainPin, false},  {&none, VaultRole::Decoy, kDecoyPin, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.config->pin_matches_role(c.role, c.pin, derivations.deriver()), c.matches)
        << role_word(c.role) << " " << c.pin;
  }
}

// ---- the file ------------------------------------------------------------------

TEST(UnlockConfigTest, WritesCanonicalJsonInSortedKeyOrder) {
  // Only the vault id is set. The absent slot and decoy are left out of the text instead of being
  // written as null, while the biometric target and the fallback flag appear with their default
  // values.
  UnlockConfig fresh;
  fresh.main.vault_id = kMainId;
  EXPECT_EQ(text_of(fresh.to_json_bytes()),
            R"({"biometricTarget":"none","macAllowPasswordFallback":false,)"
            R"("main":{"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962"},"version":1})");

  UnlockConfig full = fresh;
  // The bytes are picked for their base64: ff ff ff gives "////" and fb ef gives "++8=", which
  // shows the standard alphabet with padding. Each slash is then written as "\/" in the JSON text.
  full.main.pin_slot = PinSlot{200'000, Bytes{0xff, 0xff, 0xff}, Bytes{0xfb, 0xef}};
  // An empty wrapped key becomes an empty string and the count 123 is written as it stands,
  // although unlocking would refuse it: writing does not apply the limits on slots.
  full.decoy = DecoyUnlockEntry{kDecoyId, PinSlot{123, Bytes{1}, Bytes{}}, Bytes{0x3f, 0xff}};
  full.biometric_target = BiometricTarget::Decoy;
  full.mac_allow_password_fallback = true;
  EXPECT_EQ(
      text_of(full.to_json_bytes()),
      R"({"biometricTarget":"decoy","decoy":{"adminWrappedKey":"P\/8=",)"
      R"("pinSlot":{"iter":123,"salt":"AQ==","wrappedKey":""},"vaultID":"9c5b94b1-35ad-49bb-b118-8e8fc24abf80"},)"
      R"("macAllowPasswordFallback":true,"main":{"pinSlot":{"iter":200000,"salt":"\/\/\/\/","wrappedKey":"++8="},)"
      R"("vaultID":"3b241101-e2bb-4255-8caf-4136c566a962"},"version":1})");

  // The written bytes are a temporary that is gone after this statement, so the configuration
  // compared below has to own its data. Comparing whole values catches a member that is written
  // but dropped on reading.
  auto again = UnlockConfig::from_json_bytes(full.to_json_bytes()->span());
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(*again, full);
}

// The rows differ in the form of the text but name the same main vault. Many use forms the writer
// does not produce, and these have to stay readable too.
TEST(UnlockConfigTest, ReadsEveryAcceptedForm) {
  const std::string main = R"({"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962"})";
  // Decodes to a 16-byte salt and a wrapped key of just 3 bytes, 01 02 03. That is enough here,
  // since nothing in this test unlocks.
  const std::string slot = R"({"iter":200000,"salt":"AAAAAAAAAAAAAAAAAAAAAA==","wrappedKey":"AQID"})";
  const std::string decoy =
      R"({"vaultID":"9c5b94b1-35ad-49bb-b118-8e8fc24abf80","pinSlot":)" + slot + R"(,"adminWrappedKey":"BAUG"})";
  struct Case {
    std::string input;
    bool main_slot;
    bool has_decoy;
    BiometricTarget target;
    bool fallback;
  };
  // Objects may list their members in any order, and unknown members are skipped. Arrays give
  // members by position: version, main, decoy, biometric target, fallback; the optional ones at
  // the end may be left off, as in the row with only 1 and the main entry. A null decoy or pinSlot
  // means the same as an absent one. A biometric target may be a plain string or an object with
  // one null member, so {"decoy":null} equals "decoy". Vault ids may be upper case and padded with
  // whitespace.
  const Case kCases[] = {
      {R"({"version":1,"main":)" + main + "}", false, false, BiometricTarget::None, false},
      {R"({"main":)" + main + R"(,"version":1,"decoy":null,"biometricTarget":"main","macAllowPasswordFallback":true})",
       false, false, BiometricTarget::Main, true},
      {R"({"version":1,"main":{"vaultID":" 3B241101-E2BB-4255-8CAF-4136C566A962\n","pinSlot":null}})", false, false,
       BiometricTarget::None, false},
      {R"({"version":1,"main":{"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962","pinSlot":)" + slot + "}}", true, false,
       BiometricTarget::None, false},
      {R"({"version":1,"main":)" + main + R"(,"decoy":)" + decoy + R"(,"biometricTarget":{"decoy":null}})", false, true,
       BiometricTarget::Decoy, false},
      {R"({"version":1,"unknown":[[{"x":1}]],"main":)" + main + "}\n", false, false, BiometricTarget::None, false},
      // 33 nested levels: the deepest the envelope check lets through.
      {R"({"version":1,"unknown":)" + std::string(32, '[') + std::string(32, ']') + R"(,"main":)" + main + "}", false,
       false, BiometricTarget::None, false},
      {"[1," + main + "]", false, false, BiometricTarget::None, false},
      {R"([1,["3b241101-e2bb-4255-8caf-4136c566a962",[200000,"AAAAAAAAAAAAAAAAAAAAAA==","AQID"]],)" + decoy +
           R"(,"decoy",true])",
       true, true, BiometricTarget::Decoy, true},
      // Slot sizes and counts are not checked on reading: such a slot simply never opens.
      {R"({"version":1,"main":{"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962","pinSlot":{"iter":9999,"salt":"AA==","wrappedKey":""}}})",
       true, false, BiometricTarget::None, false},
  };
  for (const auto& c : kCases) {
    auto config = UnlockConfig::from_json_bytes(as_bytes(c.input));
    ASSERT_TRUE(config) << c.input << "\n" << config.error().debug();
    EXPECT_EQ(config->main.vault_id, kMainId) << c.input;
    EXPECT_EQ(config->main.pin_slot.has_value(), c.main_slot) << c.input;
    EXPECT_EQ(config->decoy.has_value(), c.has_decoy) << c.input;
    EXPECT_EQ(config->biometric_target, c.target) << c.input;
    EXPECT_EQ(config->mac_allow_password_fallback, c.fallback) << c.input;
    // Writing back gives every member, canonically.
    auto rewritten = config->to_json_bytes();
    ASSERT_TRUE(rewritten);
    EXPECT_NE(rewritten->view().find("\"biometricTarget\""), std::string_view::npos);
    EXPECT_NE(rewritten->view().find("\"macAllowPasswordFallback\""), std::string_view::npos);
    // Compares values, not texts: the rewritten text may differ from the input but must read as
    // the same configuration.
    EXPECT_EQ(*UnlockConfig::from_json_bytes(rewritten->span()), *config) << c.input;
  }
}

// A single fault refuses the whole file. An unsupported version, a repeated member and too deep a
// nesting have error kinds of their own; the remaining faults are reported as Json.
TEST(UnlockConfigTest, RefusesDamagedOrForeignFiles) {
  const std::string main = R"({"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962"})";
  const std::string slot = R"({"iter":200000,"salt":"AAAAAAAAAAAAAAAAAAAAAA==","wrappedKey":"AQID"})";
  // This helper and with_slot build an otherwise complete file around one entry, so that a refusal
  // comes from the entry under test.
  auto with_main = [&](const std::string& main_entry) { return R"({"version":1,"main":)" + main_entry + "}"; };
  auto with_slot = [&](const std::string& pin_slot) {
    return with_main(R"({"vaultID":"3b241101-e2bb-4255-8caf-4136c566a962","pinSlot":)" + pin_slot + "}");
  };
  // The object around these arrays counts as a level too, so nested(33) inside it makes 34.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string input;
    Kind kind;
    const char* message;  // a part of the reader's message, or null
  };
  // The counts sit just outside u32: -1, a fraction, and 4294967296, which is one above the
  // largest value. A biometric target is case sensitive, and its object form needs exactly one
  // known member holding null; unlike a decoy, the target itself may not be null. The long array
  // has 6 elements where 5 are defined. Text after the closing brace, a byte order mark and an
  // empty input are refused as well, and the last row is well-formed JSON with neither required
  // member.
  const Case kCases[] = {
      {R"({"version":2,"main":)" + main + "}", Kind::UnsupportedVaultVersion, nullptr},
      {R"({"version":0,"main":)" + main + "}", Kind::UnsupportedVaultVersion, nullptr},
      {R"({"version":1})", Kind::Json, "missing field `main`"},
      {R"({"main":)" + main + "}", Kind::Json, "missing field `version`"},
      {R"({"version":1,"main":)" + main + R"(,"main":)" + main + "}", Kind::DuplicateVaultMetadata, nullptr},
      {with_slot(R"({"iter":1,"iter":2,"salt":"","wrappedKey":""})"), Kind::DuplicateVaultMetadata, nullptr},
      // 34 nested levels (33 pass: see ReadsEveryAcceptedForm).
      {R"({"version":1,"x":)" + nested(33) + R"(,"main":)" + main + "}", Kind::JsonTooDeep, nullptr},
      {"5", Kind::Json, "expected struct UnlockConfig"},
      {with_main("5"), Kind::Json, "expected struct MainUnlockEntry"},
      {with_slot("\"x\""), Kind::Json, "expected struct PinSlot"},
      {R"({"version":1,"main":)" + main + R"(,"decoy":true})", Kind::Json, "expected struct DecoyUnlockEntry"},
      {R"({"version":1,"main":)" + main + R"(,"decoy":{"vaultID":"9c5b94b1-35ad-49bb-b118-8e8fc24abf80","pinSlot":)" +
           slot + "}}",
       Kind::Json, "missing field `adminWrappedKey`"},
      {R"({"version":1,"main":)" + main +
           R"(,"decoy":{"vaultID":"9c5b94b1-35ad-49bb-b118-8e8fc24abf80","pinSlot":null,"adminWrappedKey":""}})",
       Kind::Json, "expected struct PinSlot"},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":"Main"})", Kind::Json,
       "unknown variant `Main`, expected one of `none`, `main`, `decoy`"},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":{"face":null}})", Kind::Json, "unknown variant `face`"},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":{"main":1}})", Kind::Json, nullptr},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":{"main":null,"decoy":null}})", Kind::Json, nullptr},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":{}})", Kind::Json, nullptr},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":null})", Kind::Json, nullptr},
      {R"({"version":1,"main":)" + main + R"(,"biometricTarget":2})", Kind::Json, "expected enum BiometricTarget"},
      {R"({"version":1,"main":)" + main + R"(,"macAllowPasswordFallback":"yes"})", Kind::Json, "expected a boolean"},
      {with_slot(R"({"iter":-1,"salt":"","wrappedKey":""})"), Kind::Json, "expected u32"},
      {with_slot(R"({"iter":4294967296,"salt":"","wrappedKey":""})"), Kind::Json, "expected u32"},
      {with_slot(R"({"iter":1.5,"salt":"","wrappedKey":""})"), Kind::Json, "expected u32"},
      {with_slot(R"({"iter":1,"salt":"not base64!","wrappedKey":""})"), Kind::Json, "invalid base64"},
      {with_slot(R"({"iter":1,"salt":""})"), Kind::Json, "missing field `wrappedKey`"},
      {with_main(R"({"vaultID":"not-a-uuid"})"), Kind::Json, "UUID"},
      {with_main(R"({"vaultID":7})"), Kind::Json, nullptr},
      {with_main("{}"), Kind::Json, "missing field `vaultID`"},
      {"[1]", Kind::Json, nullptr},
      {"[1," + main + R"(,null,"none",false,0])", Kind::Json, nullptr},
      {with_main(main) + "x", Kind::Json, nullptr},
      {with_main(main).substr(0, 30), Kind::Json, nullptr},
      {"", Kind::Json, nullptr},
      {"\xEF\xBB\xBF" + with_main(main), Kind::Json, nullptr},
      {R"({"notes":[],"sort":"updated"})", Kind::Json, "missing field"},
  };
  for (const auto& c : kCases) {
    auto config = UnlockConfig::from_json_bytes(as_bytes(c.input));
    ASSERT_FALSE(config) << c.input;
    EXPECT_EQ(config.error().kind(), c.kind) << c.input << "\n" << config.error().debug();
    // Rows without a message fix only the error kind. The others look for a fragment, so the
    // wording around it may change.
    if (c.message) {
      EXPECT_NE(config.error().text().find(c.message), std::string::npos) << c.input << "\n" << config.error().debug();
    }
  }
}

// ---- the committed golden configuration ------------------------------------------

// tests/data/golden-unlock-config.json was written once from these inputs by
// running this suite with QUORIN_WRITE_GOLDEN=1. Its main entry belongs to the
// golden vault (tests/data/golden-vault.quorinvault), whose key the main PIN
// unwraps. It must keep opening: a change to the labels, the derivation or the
// file form would lock users out of every vault they protect with a PIN.
const std::string kGoldenConfigPath = std::string(QUORIN_TEST_DATA_DIR) + "/golden-unlock-config.json";
const std::string kGoldenVaultPath = std::string(QUORIN_TEST_DATA_DIR) + "/golden-vault.quorinvault";
// Must be the key that the golden vault opens with. The two keys run from 00 to 1f and from 20 to
// 3f, so they have no byte in common and a mix-up is easy to spot.
constexpr const char* kGoldenMainKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kGoldenDecoyKeyHex = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
// Has to equal the id inside the golden vault, and is in lower case because it is compared with
// the result of lower().
constexpr const char* kGoldenMainId = "1224fb0e-5f72-4934-bcb6-e4430e7401ed";
constexpr const char* kGoldenDecoyId = "6f1c2b7a-0d4e-4c5f-9a8b-7e6d5c4b3a29";
// Equal to kMainPin in value but kept as a separate constant: a change to the PINs of the other
// tests must not alter what the committed file is compared with.
constexpr const char* kGoldenMainPin = "2468";
constexpr const char* kGoldenDecoyPin = "13579";

// Binary mode keeps line ends as they are, which the byte comparison needs. A file that cannot be
// opened gives an empty string and no error, so the golden tests check the configuration text for
// emptiness first.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Salts and nonces are fixed, so wrapping gives the same bytes on each run and the result can be
// compared with the committed file as text. A change to any input here makes that comparison fail.
UnlockConfig golden_config() {
  const VaultKey main_key = *VaultKey::from_bytes(*hex_decode(kGoldenMainKeyHex));
  const VaultKey decoy_key = *VaultKey::from_bytes(*hex_decode(kGoldenDecoyKeyHex));
  const Uuid main_id = *Uuid::parse(kGoldenMainId);
  const Uuid decoy_id = *Uuid::parse(kGoldenDecoyId);
  // Salts with high bytes, so the base64 texts hold "/".
  const Bytes main_salt = *hex_decode("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0");
  // In the main salt ff fe fd encodes as "//79", and here the lone last byte ff encodes as "/w==".
  const Bytes decoy_salt = *hex_decode("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  UnlockConfig config;
  config.main.vault_id = main_id;
  // The three wraps take successive 12-byte values: 00 to 0b here, then 0c to 17 and 18 to 23. The
  // first appears in the file as "AAECAwQFBgcICQoL", the text that the tampering test replaces.
  config.main.pin_slot = *wrap_key_with_pin_random(VaultRole::Main, main_id, main_key, kGoldenMainPin, main_salt,
                                                   *hex_decode("000102030405060708090a0b"));
  config.decoy = DecoyUnlockEntry{decoy_id,
                                  *wrap_key_with_pin_random(VaultRole::Decoy, decoy_id, decoy_key, kGoldenDecoyPin,
                                                            decoy_salt, *hex_decode("0c0d0e0f1011121314151617")),
                                  *admin_wrap_decoy_key_with_nonce(main_id, main_key, decoy_id, decoy_key,
                                                                   *hex_decode("18191a1b1c1d1e1f20212223"))};
  config.biometric_target = BiometricTarget::Main;
  config.mac_allow_password_fallback = true;
  return config;
}

TEST(GoldenUnlockConfigTest, CommittedConfigStillOpens) {
  const std::string built = text_of(golden_config().to_json_bytes());
  // Runs before the file is read, so with the variable set the new text is compared with itself.
  // The stream is a temporary that closes at the end of this statement, so the read below finds
  // the complete text.
  if (std::getenv("QUORIN_WRITE_GOLDEN")) std::ofstream(kGoldenConfigPath, std::ios::binary) << built;
  const std::string committed = read_file(kGoldenConfigPath);
  ASSERT_FALSE(committed.empty()) << kGoldenConfigPath;
  EXPECT_EQ(committed, built);
  // Makes sure that the file really holds an escaped slash; otherwise the round trip below would
  // not exercise that escape.
  EXPECT_NE(committed.find("\\/"), std::string::npos);

  auto config = UnlockConfig::from_json_bytes(as_bytes(committed));
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(text_of(config->to_json_bytes()), committed);

  // No deriver is passed, so the default derivation runs, which the tests with a recorder replace.
  auto main = config->unlock_with_pin(kGoldenMainPin);
  ASSERT_TRUE(main) << main.error().debug();
  EXPECT_EQ(main->role, VaultRole::Main);
  EXPECT_EQ(main->vault_id.lower(), kGoldenMainId);
  // Ties the two golden files together: the ids must agree and the key from the PIN must open this
  // vault, so neither file can be made again with another id or key on its own.
  auto vault = NotebookVault::from_json_bytes(as_bytes(read_file(kGoldenVaultPath)));
  ASSERT_TRUE(vault) << vault.error().debug();
  EXPECT_EQ(vault->id, main->vault_id);
  EXPECT_TRUE(vault->open(main->key).has_value());

  auto decoy = config->unlock_with_pin(kGoldenDecoyPin);
  ASSERT_TRUE(decoy) << decoy.error().debug();
  EXPECT_EQ(decoy->role, VaultRole::Decoy);
  EXPECT_EQ(decoy->vault_id.lower(), kGoldenDecoyId);
  // No vault is opened with the decoy key, so it is compared with the expected bytes directly.
  EXPECT_EQ(hex_lower(decoy->key.bytes()), kGoldenDecoyKeyHex);

  // The second way to the decoy key, which needs the main key but not the decoy PIN. Both vault
  // ids are passed as they were when wrapping, and the result must equal the key that the decoy
  // PIN gave.
  auto admin =
      admin_unwrap_decoy_key(main->vault_id, main->key, config->decoy->vault_id, config->decoy->admin_wrapped_key);
  ASSERT_TRUE(admin) << admin.error().debug();
  EXPECT_TRUE(*admin == decoy->key);
}

// Damage to the form is refused by the reader before any PIN is tried. Damage inside a wrapped key
// still decodes as base64, so it shows only on unlocking.
TEST(GoldenUnlockConfigTest, DamagedCopiesFailWithoutOpeningAnything) {
  const std::string committed = read_file(kGoldenConfigPath);
  ASSERT_FALSE(committed.empty());
  // Changes the first occurrence in a copy of the committed text. ASSERT cannot be used in a
  // lambda that returns a value, so a text that is not found is reported and the copy comes back
  // unchanged.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = committed;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    Kind kind;
  };
  // The second cut falls 20 characters after the start of the name: 10 for wrappedKey, 3 for the
  // quotes and colon, which leaves 7 characters of base64. The search is case sensitive and so
  // passes over adminWrappedKey. The repeated version holds the same value as the first one and is
  // refused all the same.
  const Case kCases[] = {
      {"truncated", committed.substr(0, committed.size() - 20), Kind::Json},
      {"cut inside a base64 text", committed.substr(0, committed.find("wrappedKey") + 20), Kind::Json},
      {"a newer version", replaced("\"version\":1", "\"version\":2"), Kind::UnsupportedVaultVersion},
      {"a damaged vault id", replaced("1224fb0e", "1224fb0g"), Kind::Json},
      {"a repeated member", replaced("{\"biometricTarget\"", "{\"version\":1,\"biometricTarget\""),
       Kind::DuplicateVaultMetadata},
  };
  for (const auto& c : kCases) {
    auto config = UnlockConfig::from_json_bytes(as_bytes(c.text));
    ASSERT_FALSE(config) << c.what;
    EXPECT_EQ(config.error().kind(), c.kind) << c.what << ": " << config.error().debug();
  }

  // A tampered main slot still reads, but only the decoy PIN opens anything.
  auto tampered = UnlockConfig::from_json_bytes(as_bytes(replaced("AAECAwQFBgcICQoL", "AAECAwQFBgcICQoM")));
  ASSERT_TRUE(tampered) << tampered.error().debug();
  auto main = tampered->unlock_with_pin(kGoldenMainPin);
  // Turning the final L into M changes one byte from 0b to 0c, so the right PIN no longer unwraps
  // the key. The error kind is the same as for a mistyped PIN.
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error().kind(), Kind::WrongPin);
  auto decoy = tampered->unlock_with_pin(kGoldenDecoyPin);
  ASSERT_TRUE(decoy);
  EXPECT_EQ(decoy->role, VaultRole::Decoy);
}

}  // namespace
}  // namespace unlock_config_test
}  // namespace quorin::core
