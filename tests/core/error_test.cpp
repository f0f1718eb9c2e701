/*
 * Pins the texts that errors show to people and the diagnostic form meant for logs or test output.
 * Errors are built through the factory functions or straight from a kind, then read back through
 * message(), debug() and, for recovery words, count() and words().
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace quorin::core {
namespace error_test {
namespace {

TEST(CoreErrorTest, UnknownRecoveryWordsNounAndSample) {
  struct Case {
    std::vector<std::string> words;
    const char* text;
  };
  // The noun turns plural from two words on. At most three words are shown, and from the fourth on
  // an ellipsis takes the place of the rest, while count() and words() still give the full list.
  const Case kCases[] = {
      {{"abc"}, "Unrecognized recovery word: abc."},
      {{"abc", "def"}, "Unrecognized recovery words: abc, def."},
      {{"a", "b", "c"}, "Unrecognized recovery words: a, b, c."},
      {{"a", "b", "c", "d"}, "Unrecognized recovery words: a, b, c\u2026."},
      {{"a", "b", "c", "d", "e"}, "Unrecognized recovery words: a, b, c\u2026."},
  };
  for (const auto& c : kCases) {
    CoreError error = CoreError::unknown_recovery_words(c.words);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.count(), c.words.size());
    EXPECT_EQ(error.words(), c.words);
  }
}

// A storage failure without a text of its own falls back to the status code. The I/O text ends in
// wording from the system library, so just its prefix is compared; rfind with position 0 tests for
// a prefix.
TEST(CoreErrorTest, TextsOfCarryingKinds) {
  EXPECT_EQ(CoreError::s3_http_failure(404, "").message(), "S3 request failed (HTTP 404).");
  EXPECT_EQ(CoreError::s3_http_failure(503, "Slow Down").message(), "S3 error (503): Slow Down");
  EXPECT_EQ(CoreError::other("").message(), "");
  EXPECT_EQ(CoreError::with_text(CoreError::Kind::Network, "offline").message(), "offline");
  EXPECT_EQ(CoreError::json("missing field `title` at line 1 column 2").message(),
            "JSON error: missing field `title` at line 1 column 2");
  EXPECT_EQ(CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)).message().rfind("I/O error: ", 0),
            0u);
}

// Kinds that carry no data have one constant text each.
TEST(CoreErrorTest, FixedTexts) {
  struct Case {
    CoreError::Kind kind;
    const char* text;
  };
  const Case kCases[] = {
      {CoreError::Kind::InvalidRecoveryCode, "Enter all 12 recovery words, or a legacy 64-character recovery code."},
      {CoreError::Kind::VaultFileTooLarge, "This file is too large to be an QuorinNote vault."},
      {CoreError::Kind::JsonTooDeep, "Vault metadata is too deeply nested."},
      {CoreError::Kind::DuplicateVaultMetadata, "The vault contains duplicate metadata."},
      {CoreError::Kind::WrongPin, "Incorrect PIN. Try again."},
      {CoreError::Kind::Crypto, "Cryptographic operation failed."},
  };
  for (const auto& c : kCases) EXPECT_EQ(CoreError(c.kind).message(), c.text);
}

// A kind without data prints as its bare name, one with data prints its fields, and quotes inside
// a text are escaped. The suffix is empty here because the sample already holds the one word.
TEST(CoreErrorTest, DiagnosticForm) {
  EXPECT_EQ(CoreError(CoreError::Kind::Crypto).debug(), "Crypto");
  EXPECT_EQ(CoreError::s3_http_failure(404, "no \"x\"").debug(),
            "S3HttpFailure { status_code: 404, message: \"no \\\"x\\\"\" }");
  EXPECT_EQ(CoreError::unknown_recovery_words({"ab"}).debug(),
            "UnknownRecoveryWords { words: [\"ab\"], sample: \"ab\", suffix: \"\", count: 1 }");
  EXPECT_EQ(CoreError::other("x").debug(), "Other(\"x\")");
}

}  // namespace
}  // namespace error_test
}  // namespace quorin::core
