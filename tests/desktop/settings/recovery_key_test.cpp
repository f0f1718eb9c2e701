// Revealing the recovery key from the settings window: the device owner is
// asked first, the stored phrase and fingerprint go to the sensitive-material
// window, and while it shows them nothing can lock or replace the vault.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/menu/app_menu.hpp"
#include "platform/device_authenticator.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace recovery_key_test {
namespace {

using quorin::testing::notices;
using quorin::testing::VaultFlowTest;
using Notices = std::vector<std::pair<std::string, std::string>>;

// The device owner's answers, in order (success once they run out); the
// reasons it was shown are kept.
class ScriptedAuthenticator final : public platform::DeviceAuthenticator {
 public:
  platform::PlatformResult<void> authenticate_device_owner(std::string_view reason) override {
    std::lock_guard lock(mutex_);
    reasons.emplace_back(reason);
    if (answers.empty()) return {};
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  std::deque<platform::PlatformResult<void>> answers;
  std::vector<std::string> reasons;

 private:
  std::mutex mutex_;
};

class RevealRecoveryTest : public VaultFlowTest {
 protected:
  void SetUp() override {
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
  run(controller_->reveal_recovery_key_interactive());
  EXPECT_EQ(authenticator_->reasons, std::vector<std::string>{"View your Notebook recovery phrase"});
  ASSERT_EQ(dialogs_->revealed.size(), 1u);
  const auto& shown = dialogs_->revealed[0];
  ASSERT_TRUE(shown.words);
  std::string phrase;
  for (const auto& word : *shown.words) phrase += (phrase.empty() ? "" : " ") + word;
  EXPECT_EQ(phrase, kPhrase);
  EXPECT_EQ(shown.legacy_code, "");
  EXPECT_EQ(shown.fingerprint, vault_.fingerprint(key_));
  EXPECT_TRUE(dialogs_->requests.empty());
  EXPECT_FALSE(controller_->menu_enable_state().sensitive_display_in_progress);
}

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
    dialogs_->requests.clear();
    authenticator_->answers.push_back(c.answer);
    run(controller_->reveal_recovery_key_interactive());
    EXPECT_EQ(dialogs_->reveals, 0);
    EXPECT_EQ(notices(*dialogs_), c.notices);
    EXPECT_FALSE(controller_->menu_enable_state().sensitive_display_in_progress);
  }
  // The flag was cleared: the next reveal shows the phrase.
  run(controller_->reveal_recovery_key_interactive());
  EXPECT_EQ(dialogs_->reveals, 1);
}

TEST_F(RevealRecoveryTest, AVaultWithoutABackupShowsNothingAfterAuthenticating) {
  install(*core::NotebookVault::new_without_recovery_backup(core::as_bytes(R"({"notes":[],"sort":"updated"})"), key_));
  run(controller_->reveal_recovery_key_interactive());
  EXPECT_EQ(authenticator_->reasons.size(), 1u);
  EXPECT_EQ(dialogs_->reveals, 0);
  EXPECT_TRUE(dialogs_->requests.empty());
}

// While the phrase is on screen: Lock and Recovery Key are off, a lock, a
// replacement and a second reveal are refused; afterwards all work again.
TEST_F(RevealRecoveryTest, NothingLocksOrReplacesTheVaultWhileThePhraseIsShown) {
  struct Seen {
    MenuEnableState menu;
    bool replace_allowed = true;
    bool composing_after_lock = true;
  } seen;
  dialogs_->while_revealing = [this, &seen]() -> Task<void> {
    seen.menu = controller_->menu_enable_state();
    seen.replace_allowed = controller_->can_replace_vault_now();
    auto locking = controller_->lock_vault_interactive();
    co_await std::move(locking);
    seen.composing_after_lock = controller_->is_composing_at_launch();
    auto again = controller_->reveal_recovery_key_interactive();
    co_await std::move(again);
  };
  run(controller_->reveal_recovery_key_interactive());
  EXPECT_TRUE(seen.menu.sensitive_display_in_progress);
  EXPECT_FALSE(menu_item_enabled("lock_vault", seen.menu));
  EXPECT_FALSE(menu_item_enabled("recovery_key", seen.menu));
  EXPECT_FALSE(menu_item_enabled("import_vault", seen.menu));
  EXPECT_FALSE(seen.replace_allowed);
  EXPECT_FALSE(seen.composing_after_lock) << "the lock was refused";
  EXPECT_TRUE(editor_->closing_states.empty());
  EXPECT_EQ(dialogs_->reveals, 1) << "the second reveal ended at once";
  EXPECT_EQ(authenticator_->reasons.size(), 1u);

  dialogs_->while_revealing = nullptr;
  EXPECT_TRUE(controller_->can_replace_vault_now());
  run(controller_->lock_vault_interactive());
  EXPECT_TRUE(controller_->is_composing_at_launch());
}

}  // namespace
}  // namespace recovery_key_test
}  // namespace quorin::desktop
