// The recovery dialog: every attempt the page checks while it is open, the
// final check of its answer, and the slot that ties the two together.
#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace recovery_unlock_test {
namespace {
using quorin::testing::FakeDialogHost;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

// Drives the recovery dialog over vaults built in each test and compares the text of every check,
// the recovered key and the request the page received. A scripted responder plays the page: while
// recover_with_phrase_interactive waits on the dialog, it runs validate_recovery_input for each
// attempt and then hands back the final answer. Order matters, because a check is tied to the open
// dialog; the same call before or after it yields the inactive-session text. The final answer is
// judged separately, so an attempt that passed its check does not by itself open the vault.
constexpr const char* kDidNotOpen = "Could not unlock the vault. Check the recovery phrase and try again.";
// Well formed, so it gets past decoding and fails at opening the vault; a bad word or a wrong word
// count would bring the decoder's message instead.
constexpr const char* kOtherPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon about";
constexpr const char* kLegacyCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class RecoveryUnlockTest : public VaultFlowTest {
 protected:
  const RecoveryDialogTexts kTexts{"Unlock imported vault",
                                   "Enter the 12 recovery words (or legacy recovery code) for this vault.", "Unlock"};

  // Folds success and failure into one string, so a run of attempts can be compared with a plain
  // vector of texts.
  std::string check(std::string_view input) {
    auto outcome = vault_flows_of(*controller_).validate_recovery_input(input);
    return outcome ? "ok" : outcome.error();
  }

  // Opens the recovery dialog for `vault`; while it is open the page checks
  // each of `attempts` (answers in `answers`), then answers with `final_answer`.
  std::optional<RecoveredKey> recover(const core::NotebookVault& vault, std::vector<std::string> attempts,
                                      DialogResponse final_answer, std::vector<std::string>& answers,
                                      std::optional<core::VaultKey> expected = std::nullopt) {
    // The lambda's captures are const, so a response captured by value could not be moved out.
    // Through the shared pointer it can, but once: the responder serves a single dialog.
    auto answer = std::make_shared<DialogResponse>(std::move(final_answer));
    dialogs_->responses.push_back(
        FakeDialogHost::Responder([this, &answers, attempts, answer](const DialogRequest&) -> Task<DialogResponse> {
          // All checks finish before the co_return below ends the dialog. `answers` is captured by
          // reference and appended to, so it must outlive run() and be cleared before reuse.
          for (const auto& attempt : attempts) answers.push_back(check(attempt));
          co_return std::move(*answer);
        }));
    return run(vault_flows_of(*controller_).recover_with_phrase_interactive(vault, kTexts, std::move(expected)));
  }
};

TEST_F(RecoveryUnlockTest, EveryTypedAttemptIsAnsweredWithItsOwnText) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  // Cuts at the last space, leaving the phrase without its final word.
  const std::string eleven = std::string(kPhrase).substr(0, std::string(kPhrase).rfind(' '));
  struct Case {
    std::string input;
    std::string answer;
  };
  // Malformed input must be answered with the decoder's own message, so those rows ask
  // decode_secret for it instead of repeating its wording. Well-formed input that opens nothing
  // gets kDidNotOpen, whether it is a phrase or a legacy code.
  const Case kCases[] = {
      {kPhrase, "ok"},
      {std::string("  ") + kPhrase + "\n", "ok"},
      {kOtherPhrase, kDidNotOpen},
      {kLegacyCode, kDidNotOpen},
      {eleven, core::RecoveryPhrase::decode_secret(eleven).error().message()},
      {"legal winner thank year wave sausage worth useful legal winner thank zzzz",
       core::RecoveryPhrase::decode_secret("legal winner thank year wave sausage worth useful legal winner thank zzzz")
           .error()
           .message()},
      {"", core::RecoveryPhrase::decode_secret("").error().message()},
  };
  std::vector<std::string> attempts;
  for (const auto& c : kCases) attempts.push_back(c.input);
  std::vector<std::string> answers;
  auto recovered = recover(vault, attempts, text(std::string("\t") + kPhrase + " \n"), answers);
  // Guards the loop below, which indexes kCases by the position of each answer.
  ASSERT_EQ(answers.size(), std::size(kCases));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], kCases[i].answer) << kCases[i].input;
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(recovered->key == key);
  // The answer was sent with a leading tab and a trailing space and newline; the phrase handed
  // back is the trimmed one.
  EXPECT_EQ(recovered->phrase.view(), kPhrase);
  // The request told the page which texts to show.
  const auto& entry = std::get<DialogRequest::RecoveryEntry>(dialogs_->requests.back().kind);
  EXPECT_EQ(entry.title, "Unlock imported vault");
  EXPECT_FALSE(entry.verify_only);
}

TEST_F(RecoveryUnlockTest, TheCheckEndsWithItsDialogWhicheverWayItEnds) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  EXPECT_EQ(check(kPhrase), "Recovery session is no longer active.");
  struct Case {
    // A factory rather than a value, because recover() consumes the response and the failure
    // messages need a fresh one.
    std::function<DialogResponse()> answer;
    bool opens;
  };
  // Every row first has kPhrase checked with "ok", yet the last row alone opens the vault: a
  // cancel, a response of another kind or a different phrase must not profit from the earlier
  // check.
  const Case kCases[] = {
      {quorin::testing::cancelled, false},
      {[] { return quorin::testing::choice("unlock"); }, false},
      {[] { return DialogResponse{DialogResponse::Confirmed{true}}; }, false},
      {[] { return text(kOtherPhrase); }, false},  // an answer the page never had checked
      {[] { return text(kPhrase); }, true},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> answers;
    auto recovered = recover(vault, {kPhrase}, c.answer(), answers);
    EXPECT_EQ(answers, std::vector<std::string>{"ok"});
    EXPECT_EQ(recovered.has_value(), c.opens) << debug_text(c.answer());
    EXPECT_EQ(check(kPhrase), "Recovery session is no longer active.") << debug_text(c.answer());
  }
}

TEST_F(RecoveryUnlockTest, VerifyOnlyRefusesAPhraseOfTheSameVaultWithAnotherKey) {
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  const core::VaultKey other = *core::VaultKey::generate();
  std::vector<std::string> answers;
  // kPhrase does open this vault and yields `key`, but the caller expects `other`. That gives the
  // mismatch text rather than kDidNotOpen; the second run expects `key` and passes with the same
  // phrase.
  auto recovered = recover(vault, {kPhrase}, text(kPhrase), answers, other);
  EXPECT_EQ(answers,
            std::vector<std::string>{"That recovery key does not match this vault. Check the words and try again."});
  EXPECT_FALSE(recovered);
  EXPECT_TRUE(std::get<DialogRequest::RecoveryEntry>(dialogs_->requests.back().kind).verify_only);
  answers.clear();
  EXPECT_TRUE(recover(vault, {kPhrase}, text(kPhrase), answers, key));
  EXPECT_EQ(answers, std::vector<std::string>{"ok"});
}

TEST_F(RecoveryUnlockTest, LegacyCodeOpensAVaultMadeWithOne) {
  const core::VaultKey key = *core::VaultKey::generate();
  // Created with the code in place of a phrase, so the roles are swapped: kLegacyCode opens it and
  // kPhrase, though well formed, is turned down.
  const core::NotebookVault vault = *core::NotebookVault::create(core::as_bytes("[]"), key, kLegacyCode);
  std::vector<std::string> answers;
  auto recovered = recover(vault, {kLegacyCode, kPhrase}, text(std::string(" ") + kLegacyCode), answers);
  EXPECT_EQ(answers, (std::vector<std::string>{"ok", kDidNotOpen}));
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(recovered->key == key);
}

TEST_F(RecoveryUnlockTest, APayloadTheEditorCannotStartFromKeepsTheVaultClosed) {
  const core::VaultKey key = *core::VaultKey::generate();
  // Phrase and key fit, so the refusal comes from the payload alone: an array of numbers is no
  // notebook, while the empty array in the legacy code test is accepted.
  const core::NotebookVault vault = *core::NotebookVault::create(core::as_bytes("[1,2]"), key, kPhrase);
  std::vector<std::string> answers;
  EXPECT_FALSE(recover(vault, {kPhrase}, text(kPhrase), answers));
  EXPECT_EQ(answers, std::vector<std::string>{"Invalid vault payload structure."});
}

}  // namespace
}  // namespace recovery_unlock_test
}  // namespace quorin::desktop
