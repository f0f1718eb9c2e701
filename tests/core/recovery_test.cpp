/*
 * Exercises the two forms in which a recovery secret can be typed: a 12-word phrase that holds 16
 * bytes, and a legacy code of 64 hex digits that holds 32. The word list is pinned down first,
 * because a word's position in it is what carries the bits. Encoding is then compared with fixed
 * vectors and with Python's mnemonic package; decoding is tried on the same vectors, on loosely
 * typed input and on input that must be refused. Phrases go through decode_entropy, while
 * decode_secret is the entry that also takes the hex codes.
 */
#include "core/recovery.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/bip39_wordlist.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"

namespace quorin::core {
namespace recovery_test {
namespace {

// The phrase for 16 zero bytes. Those 128 bits plus a 4-bit checksum make 132 bits, or 12 words of
// 11 bits. The first eleven words are index 0; the last holds 7 zero bits and the checksum 0011,
// so it is index 3, "about".
constexpr const char* kZeroPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

std::string hex_of(const SecretBytes& bytes) {
  return hex_lower(bytes.span());
}

// entropy_hex must be valid hex, as the decoded value is dereferenced unchecked. A refused
// encoding is recorded with EXPECT, since gtest's ASSERT macros need a function that returns void;
// the empty result then fails the caller's comparison too.
std::string phrase_of(std::string_view entropy_hex) {
  auto entropy = hex_decode(entropy_hex);
  auto words = RecoveryPhrase::encode(*entropy);
  EXPECT_TRUE(words);
  return words ? std::string(RecoveryPhrase::format(*words).view()) : "";
}

TEST(Bip39WordlistTest, IsTheStandardSortedList) {
  const auto& words = bip39_wordlist::kWords;
  // 2048 is 2 to the power 11, so any 11-bit value picks a word and none is out of range.
  ASSERT_EQ(words.size(), 2048u);
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) {
      // Strictly less, so a repeated word fails as well as a misplaced one.
      EXPECT_LT(words[i - 1], words[i]);
    }
    joined += words[i];
    joined += '\n';
  }
  // The digest covers the words in order with a newline after each, the last included; a changed,
  // moved or missing word alters it.
  EXPECT_EQ(hex_lower(sha256(as_bytes(joined))), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  EXPECT_EQ(bip39_wordlist::index_of("abandon"), 0);
  EXPECT_EQ(bip39_wordlist::index_of("zoo"), 2047);
  // Lookup wants the whole lower-case word: neither a prefix nor another case matches. Typed
  // capitals therefore have to be folded before the lookup.
  EXPECT_EQ(bip39_wordlist::index_of("aban"), std::nullopt);
  EXPECT_EQ(bip39_wordlist::index_of("Zoo"), std::nullopt);
}

TEST(RecoveryPhraseTest, StandardVectors) {
  struct Case {
    const char* entropy;
    const char* phrase;
  };
  const Case kCases[] = {
      {"00000000000000000000000000000000", kZeroPhrase},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank yellow"},
      {"80808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
      {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
      {"9e885d952ad362caeb4efe34a8e91bd2",
       "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
  };
  // Both directions are checked. For the all-ones entropy, eleven words are 2047, "zoo"; the last
  // is 7 one bits and the checksum 0101, 2032 + 5 = 2037, "wrong".
  for (const auto& c : kCases) {
    EXPECT_EQ(phrase_of(c.entropy), c.phrase);
    auto entropy = RecoveryPhrase::decode_entropy(c.phrase);
    ASSERT_TRUE(entropy) << c.phrase;
    EXPECT_EQ(hex_of(*entropy), c.entropy);
  }
}

// Cross-checks random entropies against Debian's python3-mnemonic.
TEST(RecoveryPhraseTest, AgreesWithPythonMnemonic) {
  std::string entropies;
  std::vector<std::string> hexes;
  // The entropies are gathered before anything is compared, so that one Python process can answer
  // for the whole batch; hexes keeps their order, which is how answers are matched to questions.
  for (int i = 0; i < 32; ++i) {
    SecretBytes entropy(16);
    ASSERT_TRUE(random_fill(entropy.span()));
    hexes.push_back(hex_of(entropy));
    entropies += hexes.back() + " ";
  }
  // The command goes through a shell. The arguments need no quoting because they consist of hex
  // digits and spaces.
  std::string command =
      "/usr/bin/python3 -c 'import sys; from mnemonic import Mnemonic; m = Mnemonic(\"english\"); "
      "[print(m.to_mnemonic(bytes.fromhex(h))) for h in sys.argv[1:]]' " +
      entropies;
  // pclose runs on early returns from a failed ASSERT too. A missing interpreter does not give a
  // null pipe, since popen starts a shell; it shows up as a missing line below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char line[512];
  for (const auto& hex : hexes) {
    ASSERT_TRUE(fgets(line, sizeof line, pipe.get())) << "python3-mnemonic gave no answer";
    std::string expected(line);
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(phrase_of(hex), expected);
  }
}

// Whitespace of several kinds, Unicode spaces included, letter case and list numbers, attached to
// the word or apart from it, must not change the decoded bytes.
TEST(RecoveryPhraseTest, NormalisesTypedPhrases) {
  const char* kForms[] = {
      kZeroPhrase,
      "abandon\tabandon\nabandon   abandon abandon abandon abandon abandon abandon abandon abandon about",
      "  ABANDON Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon About \n",
      "abandon\u00a0abandon\u2003abandon\vabandon abandon abandon abandon abandon abandon abandon abandon about",
      "1. abandon 2. abandon 3. abandon 4. abandon 5. abandon 6. abandon 7. abandon 8. abandon 9. abandon 10. abandon "
      "11. abandon 12. about",
      "1) abandon 2) abandon 3: abandon 4: abandon 5) abandon 6) abandon 7) abandon 8) abandon 9) abandon 10) abandon "
      "11) abandon 12) about",
      "1.abandon 2.abandon 3)abandon 4:abandon 5.abandon 6.abandon 7.abandon 8.abandon 9.abandon 10.abandon "
      "11.abandon 12.about",
  };
  for (const char* form : kForms) {
    auto entropy = RecoveryPhrase::decode_entropy(form);
    ASSERT_TRUE(entropy) << form << ": " << entropy.error().debug();
    EXPECT_EQ(hex_of(*entropy), "00000000000000000000000000000000");
  }
}

TEST(RecoveryPhraseTest, RefusesBadPhrases) {
  using K = CoreError::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* message;  // nullptr: not checked
  };
  // The cases fix the order of the checks: word count, then spelling, then checksum. "xx yy zz"
  // with eight more words is 11 words, so it is reported as incomplete rather than misspelt. Words
  // are quoted lower-cased and with their punctuation, so "abandon." followed by the sentence's
  // own full stop reads "abandon..".
  const Case kCases[] = {
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", K::InvalidRecoveryCode,
       "Enter all 12 recovery words, or a legacy 64-character recovery code."},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about about",
       K::InvalidRecoveryCode, nullptr},
      {"xx yy zz abandon abandon abandon abandon abandon abandon abandon about", K::InvalidRecoveryCode, nullptr},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abuot",
       K::UnknownRecoveryWords, "Unrecognized recovery word: abuot."},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon ABANDON Abuot",
       K::UnknownRecoveryWords, "Unrecognized recovery word: abuot."},
      {"aa bb cc dd ee abandon abandon abandon abandon abandon abandon about", K::UnknownRecoveryWords,
       "Unrecognized recovery words: aa, bb, cc\u2026."},
      {"(1) abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       K::UnknownRecoveryWords, "Unrecognized recovery word: (1)."},
      {"abandon. abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       K::UnknownRecoveryWords, "Unrecognized recovery word: abandon.."},
      {"aban abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       K::UnknownRecoveryWords, nullptr},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       K::InvalidChecksum, "These 12 words did not pass the checksum check. Check the spelling and word order."},
      {"", K::InvalidRecoveryCode, nullptr},
  };
  for (const auto& c : kCases) {
    auto entropy = RecoveryPhrase::decode_secret(c.text);
    ASSERT_FALSE(entropy) << c.text;
    EXPECT_EQ(entropy.error().kind(), c.kind) << c.text << ": " << entropy.error().debug();
    if (c.message) {
      EXPECT_EQ(entropy.error().message(), c.message);
    }
  }
  // The error keeps the full list of five words, although its sample, like the message, stops
  // after three.
  auto five = RecoveryPhrase::decode_entropy("aa bb cc dd ee abandon abandon abandon abandon abandon abandon about");
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().count(), 5u);
  EXPECT_EQ(five.error().sample(), "aa, bb, cc");
  EXPECT_EQ(five.error().words().size(), 5u);
}

TEST(RecoveryPhraseTest, LegacyCodes) {
  const std::string code(64, 'a');
  struct Case {
    std::string text;
    bool legacy;
  };
  // Letter case and surrounding whitespace are tolerated, but the length must be exactly 64 and a
  // single non-hex character such as "g" spoils the code.
  const Case kCases[] = {
      {code, true},
      {"  \n" + std::string(32, 'A') + std::string(32, 'f') + "\t ", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
  };
  for (const auto& c : kCases) {
    auto secret = RecoveryPhrase::decode_secret(c.text);
    if (c.legacy) {
      ASSERT_TRUE(secret) << c.text;
      EXPECT_EQ(secret->size(), 32u);
    } else {
      ASSERT_FALSE(secret) << c.text;
      EXPECT_EQ(secret.error().kind(), CoreError::Kind::InvalidRecoveryCode);
    }
  }
  // The secret is the plain decoding of the digits, with no hashing or stretching in between.
  EXPECT_EQ(hex_of(*RecoveryPhrase::decode_secret(code)), code);
}

TEST(RecoveryPhraseTest, EncodeNeedsSixteenBytes) {
  // 32 bytes is a valid length in BIP39 (24 words) and is the size of a legacy secret, yet it is
  // refused here like the others.
  for (std::size_t size : {0u, 15u, 17u, 32u}) {
    Bytes entropy(size);
    auto words = RecoveryPhrase::encode(entropy);
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error().kind(), CoreError::Kind::InvalidEntropyLength);
  }
}

// The entropy is random, so no fixed phrase can be expected; decoding the formatted text proves
// that the word count, spelling and checksum agree.
TEST(RecoveryPhraseTest, GeneratedPhrasesDecode) {
  auto words = RecoveryPhrase::generate();
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 12u);
  EXPECT_TRUE(RecoveryPhrase::decode_entropy(RecoveryPhrase::format(*words).view()));
}

}  // namespace
}  // namespace recovery_test
}  // namespace quorin::core
