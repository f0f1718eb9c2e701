// The recovery key from the settings window. Revealing it: the device owner
// is asked first, the stored phrase and fingerprint go to the
// sensitive-material window, and while it shows them nothing can lock or
// replace the vault. Verifying a saved phrase: only the open vault's own
// phrase is accepted, and a vault without a recovery backup gains one.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/menu/app_menu.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/scripted_authenticator.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace recovery_key_test {
namespace {

using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;
using Notices = std::vector<std::pair<std::string, std::string>>;

using quorin::testing::ScriptedAuthenticator;

class RevealRecoveryTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that the controller built there already uses the scripted
    // authenticator.
    adjust_deps_ = [this](HostDeps& deps) { deps.device_authenticator = authenticator_; };
    VaultFlowTest::SetUp();
    vault_ = vault_with_pin(key_, "2468");
    install(vault_);
  }
  void install(const core::NotebookVault& vault) {
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
  }

  std::shared_ptr<ScriptedAuthenticator> authenticator_ = std::make_shared<ScriptedAuthenticator>();
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

TEST_F(RevealRecoveryTest, TheOwnerIsAskedThenThePhraseAndFingerprintAreShown) {
  run(settings_flows_of(*controller_).reveal_recovery_key_interactive());
  EXPECT_EQ(authenticator_->reasons, std::vector<std::string>{"View your Notebook recovery phrase"});
  ASSERT_EQ(dialogs_->revealed.size(), 1u);
  const auto& shown = dialogs_->revealed[0];
  ASSERT_TRUE(shown.words);
  std::string phrase;
  // Joins the words with single spaces and no leading one, so the result can be compared with
  // kPhrase as a whole.
  for (const auto& word : *shown.words) phrase += (phrase.empty() ? "" : " ") + word;
  EXPECT_EQ(phrase, kPhrase);
  EXPECT_EQ(shown.legacy_code, "");
  EXPECT_EQ(shown.fingerprint, vault_.fingerprint(key_));
  EXPECT_TRUE(dialogs_->requests.empty());
  EXPECT_FALSE(controller_->menu_enable_state().sensitive_display_in_progress);
}

// A cancelled prompt is the owner's own choice and ends silently, while a refusal is explained in
// a notice. Either way the flag that blocks locking must be dropped, or the vault could not be
// locked or replaced afterwards.
TEST_F(RevealRecoveryTest, AFailedOrCancelledAuthenticationShowsNothingAndClearsTheFlag) {
  struct Case {
    const char* name;
    platform::PlatformResult<void> answer;
    Notices notices;
  };
  const Case kCases[] = {
      {"cancelled", std::unexpected(platform::PlatformError(platform::PlatformError::Kind::UserCanceled)), {}},
      {"refused",
       std::unexpected(platform::PlatformError::message("Authentication failed.")),
       {{"Could not authenticate to view your recovery key", "Authentication failed."}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The notices are read from the recorded requests, so those of the previous case must go
    // first.
    dialogs_->requests.clear();
    authenticator_->answers.push_back(c.answer);
    run(settings_flows_of(*controller_).reveal_recovery_key_interactive());
    EXPECT_EQ(dialogs_->reveals, 0);
    EXPECT_EQ(notices(*dialogs_), c.notices);
    EXPECT_FALSE(controller_->menu_enable_state().sensitive_display_in_progress);
  }
  // The flag was cleared: the next reveal shows the phrase.
  run(settings_flows_of(*controller_).reveal_recovery_key_interactive());
  // Both queued answers are used up by now, and with an empty queue the scripted authenticator
  // agrees, as in the first test. The count is 1 because neither failed pass reached the dialog.
  EXPECT_EQ(dialogs_->reveals, 1);
}

TEST_F(RevealRecoveryTest, AVaultWithoutABackupShowsNothingAfterAuthenticating) {
  install(*core::NotebookVault::new_without_recovery_backup(core::as_bytes(R"({"notes":[],"sort":"updated"})"), key_));
  run(settings_flows_of(*controller_).reveal_recovery_key_interactive());
  // The owner was asked even though there was nothing to show: authentication comes before the
  // flow gives up on the missing backup.
  EXPECT_EQ(authenticator_->reasons.size(), 1u);
  EXPECT_EQ(dialogs_->reveals, 0);
  EXPECT_TRUE(dialogs_->requests.empty());
}

// While the phrase is on screen: Lock and Recovery Key are off, a lock, a
// replacement and a second reveal are refused; afterwards all work again.
TEST_F(RevealRecoveryTest, NothingLocksOrReplacesTheVaultWhileThePhraseIsShown) {
  // Both flags start at the opposite of what is expected below, so the test also fails if the
  // callback never runs.
  struct Seen {
    MenuEnableState menu;
    bool replace_allowed = true;
    bool composing_after_lock = true;
  } seen;
  // Runs while the outer reveal is still waiting on its dialog. The captures live in the closure
  // and not in the coroutine's frame, so while_revealing may be cleared only after the outer run
  // has ended.
  dialogs_->while_revealing = [this, &seen]() -> Task<void> {
    seen.menu = controller_->menu_enable_state();
    seen.replace_allowed = controller_->can_replace_vault_now();
    auto locking = controller_->lock_vault_interactive();
    co_await std::move(locking);
    seen.composing_after_lock = controller_->is_composing_at_launch();
    auto again = settings_flows_of(*controller_).reveal_recovery_key_interactive();
    co_await std::move(again);
  };
  run(settings_flows_of(*controller_).reveal_recovery_key_interactive());
  EXPECT_TRUE(seen.menu.sensitive_display_in_progress);
  EXPECT_FALSE(menu_item_enabled("lock_vault", seen.menu));
  EXPECT_FALSE(menu_item_enabled("recovery_key", seen.menu));
  EXPECT_FALSE(menu_item_enabled("import_vault", seen.menu));
  EXPECT_FALSE(seen.replace_allowed);
  EXPECT_FALSE(seen.composing_after_lock) << "the lock was refused";
  EXPECT_TRUE(editor_->closing_states.empty());
  EXPECT_EQ(dialogs_->reveals, 1) << "the second reveal ended at once";
  // Still one prompt: the second reveal was turned away before it asked the device owner.
  EXPECT_EQ(authenticator_->reasons.size(), 1u);

  dialogs_->while_revealing = nullptr;
  EXPECT_TRUE(controller_->can_replace_vault_now());
  // The same call that was refused inside the callback now locks the vault, which shows that the
  // refusal came from the display and not from the fixture.
  run(controller_->lock_vault_interactive());
  EXPECT_TRUE(controller_->is_composing_at_launch());
}

// Fixture for checking a typed phrase. It installs nothing in SetUp, because each test chooses
// between a vault with a backup, one without, and a role that may not verify at all.
class VerifyRecoveryTest : public VaultFlowTest {
 protected:
  // The open main vault; `backup`: it holds its recovery phrase sealed.
  core::NotebookVault open_vault(bool backup) {
    core::NotebookVault vault = write_vault(key_, R"({"notes":[],"sort":"updated"})");
    if (!backup) {
      // The sealed phrase is dropped from the copy in memory and the file is written again, so
      // that disk and controller agree on the missing backup. The write is checked with
      // EXPECT_TRUE because GoogleTest's ASSERT macros cannot be used in a function that returns a
      // value.
      vault.sealed_recovery.reset();
      EXPECT_TRUE(platform::write_atomic(paths().vault_path(), vault.to_canonical_json_bytes()->span(), true));
    }
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
    return vault;
  }

  core::VaultKey key_ = *core::VaultKey::generate();
};

TEST_F(VerifyRecoveryTest, TheRightPhraseIsConfirmedAndBecomesTheBackupOfAVaultWithoutOne) {
  struct Case {
    const char* name;
    bool backup;
    const char* message;
  };
  const Case kCases[] = {
      {"without a backup", false,
       "Your saved recovery key is valid and can now be viewed from Recovery Key after authenticating."},
      {"with a backup", true, "Your saved recovery key unlocks this vault."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dialogs_->requests.clear();
    const core::NotebookVault vault = open_vault(c.backup);
    // Taken after open_vault, which itself writes the file; only changes made by the flow can then
    // show up as a difference.
    const auto before = quorin::testing::file_text(paths().vault_path());
    // The spaces in front and the line break behind stand for a pasted phrase; they must not make
    // the right words fail.
    dialogs_->responses.push_back(text(std::string("  ") + kPhrase + "\n"));
    run(settings_flows_of(*controller_).verify_saved_recovery_key_interactive());

    // Stops the test on a mismatch, because the checks below index both requests and read each as
    // its expected kind.
    ASSERT_EQ(request_kinds(*dialogs_), (std::vector<std::string>{"recoveryEntry", "notice"}));
    const auto& entry = std::get<DialogRequest::RecoveryEntry>(dialogs_->requests[0].kind);
    EXPECT_EQ(entry.title, "Verify your saved recovery key");
    EXPECT_EQ(entry.subtitle,
              "Enter the 12 words (or legacy recovery code) you saved to confirm it matches this vault.");
    EXPECT_EQ(entry.action_title, "Verify");
    EXPECT_TRUE(entry.verify_only);
    EXPECT_EQ(notices(*dialogs_), (Notices{{"Recovery key matches this vault", c.message}}));
    const auto& notice = std::get<DialogRequest::Notice>(dialogs_->requests[1].kind);
    EXPECT_FALSE(notice.is_error);

    // The file and the open vault hold the backup; the phrase can be shown again.
    auto on_disk = core::read_vault_file(paths().vault_path());
    ASSERT_TRUE(on_disk);
    ASSERT_TRUE(on_disk->sealed_recovery);
    // Adding the backup must leave the contents readable with the same vault key.
    EXPECT_EQ(on_disk->open(key_).has_value(), true);
    if (c.backup) {
      EXPECT_EQ(quorin::testing::file_text(paths().vault_path()), before) << "not written again";
    }
    auto state = settings_flows_of(*controller_).settings_state();
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::get<SettingsStateDto::Main>(state->mode).has_sealed_recovery);
    auto words = controller_->current_vault()->recovery_words(key_);
    // Two layers are tested: the outer result says whether reading succeeded, the inner one
    // whether the vault holds words at all.
    ASSERT_TRUE(words && *words);
    EXPECT_EQ((*words)->size(), 12u);
  }
}

TEST_F(VerifyRecoveryTest, AnotherVaultsPhraseOrALeftDialogShowsNothingAndWritesNothing) {
  open_vault(false);
  const auto before = quorin::testing::file_text(paths().vault_path());
  // This is the well-known BIP-39 sample phrase with a correct checksum, so it is refused for
  // belonging to another vault and not for its form.
  const char* other = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  // The page checks each attempt live: another vault's words are refused there.
  dialogs_->responses.push_back(
      quorin::testing::FakeDialogHost::Responder([this, other](const DialogRequest&) -> Task<DialogResponse> {
        // The responder plays the page while the dialog is open. It then submits the refused
        // phrase all the same, so the flow has to reject it a second time by itself.
        EXPECT_FALSE(vault_flows_of(*controller_).validate_recovery_input(other));
        EXPECT_TRUE(vault_flows_of(*controller_).validate_recovery_input(kPhrase));
        co_return text(other);
      }));
  run(settings_flows_of(*controller_).verify_saved_recovery_key_interactive());
  run(settings_flows_of(*controller_).verify_saved_recovery_key_interactive());  // the dialog is left: cancelled
  EXPECT_EQ(request_kinds(*dialogs_), (std::vector<std::string>{"recoveryEntry", "recoveryEntry"}));
  EXPECT_EQ(quorin::testing::file_text(paths().vault_path()), before);
  // Neither attempt may add a backup to the open vault, just as the file above kept its bytes.
  EXPECT_FALSE(controller_->current_vault()->sealed_recovery);
}

TEST_F(VerifyRecoveryTest, TheDecoyVaultAndTheLaunchDraftAskNothing) {
  // The decoy role is refused first; restart() then leaves the launch draft with no unlocked
  // vault. Neither may even open the entry dialog.
  controller_->install_unlocked_vault_for_role(
      core::VaultRole::Decoy,
      *core::NotebookVault::new_without_recovery_backup(core::as_bytes(R"({"notes":[],"sort":"updated"})"), key_), key_,
      std::nullopt);
  run(settings_flows_of(*controller_).verify_saved_recovery_key_interactive());
  restart();
  run(settings_flows_of(*controller_).verify_saved_recovery_key_interactive());
  EXPECT_TRUE(dialogs_->requests.empty());
}

}  // namespace
}  // namespace recovery_key_test
}  // namespace quorin::desktop
