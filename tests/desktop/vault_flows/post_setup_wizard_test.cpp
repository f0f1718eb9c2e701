// The post-setup wizard: main PIN, optional decoy vault and biometric target,
// each saved as soon as it is settled.
#include <gtest/gtest.h>

#include "core/decoy_wrap.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace post_setup_wizard_test {
namespace {

using quorin::testing::biometric_config;
using quorin::testing::cancelled;
using quorin::testing::choice;
using quorin::testing::notices;
using quorin::testing::request_kinds;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

using Kinds = std::vector<std::string>;
using Notices = std::vector<std::pair<std::string, std::string>>;

// Each test starts with a main vault already written and no PIN set up, the point at which the
// wizard takes over. The key is in an optional because it is generated only in SetUp, so it must
// not be read before that.
class PostSetupWizardTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    VaultFlowTest::SetUp();
    key_ = *core::VaultKey::generate();
    vault_ = write_vault(*key_, R"({"notes":[],"sort":"updated"})");
  }

  // Returns true when the wizard ran to its end, even if the decoy or biometrics were declined,
  // and false when the main PIN dialog was left. Dialog answers have to be queued first, in the
  // order the wizard asks.
  std::expected<bool, std::string> wizard(bool legacy_upgrade = false) {
    return run(vault_flows_of(*controller_).run_post_setup_wizard(vault_, *key_, legacy_upgrade));
  }

  std::optional<core::VaultKey> key_;
  core::NotebookVault vault_;
};

// The refused answers hold a letter, too few digits (3) and too many (17). Each brings a notice
// and the same dialog again. The fourth, "  24680 \n", is accepted because surrounding white space
// is dropped, and the stored slot opens with plain 24680.
TEST_F(PostSetupWizardTest, MainPinIsAskedAgainUntilItIsWellFormed) {
  dialogs_->responses.push_back(text("12a4"));
  dialogs_->responses.push_back(text("123"));
  dialogs_->responses.push_back(text("12345678901234567"));
  dialogs_->responses.push_back(text("  24680 \n"));
  dialogs_->responses.push_back(choice("skip"));
  EXPECT_EQ(wizard(true), true);
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupMainPin", "notice", "setupMainPin", "notice", "setupMainPin",
                                             "notice", "setupMainPin", "setupDecoyVault"}));
  EXPECT_TRUE(std::get<DialogRequest::SetupMainPin>(dialogs_->requests[0].kind).is_legacy_upgrade);
  const Notices invalid(3, {"Invalid PIN", "PIN must be 4 to 16 digits (0-9)."});
  EXPECT_EQ(notices(*dialogs_), invalid);
  auto config = stored_config();
  ASSERT_TRUE(config && config->main.pin_slot);
  EXPECT_TRUE(config->unlock_with_pin("24680", deriver_.deriver()));
  EXPECT_FALSE(config->decoy);
  EXPECT_FALSE(std::filesystem::exists(paths().decoy_vault_path()));
}

TEST_F(PostSetupWizardTest, TheStoredSlotIsTheFullStrengthOneThatThePinOpens) {
  // Real derivation is switched on before the wizard runs, because the iteration count is checked
  // below and the slot must open without the test's deriver.
  deriver_.set_speed(quorin::testing::CountingDeriver::Speed::Real);
  dialogs_->responses.push_back(text("24680"));
  EXPECT_EQ(wizard(), true);
  auto config = stored_config();
  ASSERT_TRUE(config && config->main.pin_slot);
  EXPECT_EQ(config->main.pin_slot->iter, 200'000u);
  EXPECT_EQ(config->main.pin_slot->salt.size(), 16u);
  EXPECT_EQ(config->main.pin_slot->wrapped_key.size(), 60u);
  // Opened with the PBKDF2 of the core itself, as any later run does.
  auto opened = config->unlock_with_pin("24680");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->key == *key_);
}

// Giving up at the first dialog returns false, leaves no configuration file and never reaches the
// decoy dialog.
TEST_F(PostSetupWizardTest, LeavingTheMainPinDialogWritesNothing) {
  dialogs_->responses.push_back(cancelled());
  EXPECT_EQ(wizard(), false);
  EXPECT_FALSE(std::filesystem::exists(paths().unlock_config_path()));
  EXPECT_EQ(request_kinds(*dialogs_), Kinds{"setupMainPin"});
}

TEST_F(PostSetupWizardTest, ADecoyPinEqualToTheMainPinIsAskedAgain) {
  dialogs_->responses.push_back(text("2468"));
  // The leading space shows that the comparison with the main PIN is made after trimming: " 2468"
  // counts as 2468 and is refused.
  dialogs_->responses.push_back(text(" 2468"));
  dialogs_->responses.push_back(text("1357"));
  EXPECT_EQ(wizard(), true);
  EXPECT_EQ(notices(*dialogs_),
            (Notices{{"Could not set up decoy PIN", "Decoy PIN must be different from your main PIN."}}));
  auto config = stored_config();
  ASSERT_TRUE(config && config->decoy);
  auto opened = config->unlock_with_pin("1357", deriver_.deriver());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->role, core::VaultRole::Decoy);
  EXPECT_EQ(opened->vault_id, config->decoy->vault_id);
}

TEST_F(PostSetupWizardTest, WithADecoyAlreadySetUpItsPinCannotBecomeTheMainPin) {
  // A decoy entry left from before, whose PIN is 1357.
  const core::VaultKey decoy_key = *core::VaultKey::generate();
  const core::Uuid decoy_id = *core::Uuid::new_v4();
  core::UnlockConfig config;
  // The configuration must name this vault, since one that names another loads as the default and
  // the decoy entry would be lost. No main PIN slot is set and no decoy vault file is written, so
  // the clash with 1357 has to be found from the decoy entry alone.
  config.main.vault_id = vault_.id;
  config.decoy = core::DecoyUnlockEntry{
      decoy_id, *core::wrap_key_with_pin(core::VaultRole::Decoy, decoy_id, decoy_key, "1357", deriver_.deriver()),
      *core::admin_wrap_decoy_key(vault_.id, *key_, decoy_id, decoy_key)};
  ASSERT_TRUE(platform::write_atomic(paths().unlock_config_path(), config.to_json_bytes()->span(), true));

  dialogs_->responses.push_back(text("1357"));
  dialogs_->responses.push_back(text("2468"));
  EXPECT_EQ(wizard(), true);
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupMainPin", "notice", "setupMainPin"}));  // no decoy dialog
  EXPECT_EQ(notices(*dialogs_),
            (Notices{{"Choose a different PIN", "Main PIN must be different from your decoy PIN."}}));
  // Choosing the main PIN must leave the existing decoy entry exactly as it was, including its
  // wrapped keys.
  EXPECT_EQ(stored_config()->decoy, config.decoy);
}

// The target is stored only if its vault exists. Choosing the decoy after skipping it gives a
// notice and stores None, and dismissing the dialog stores None without a notice. The wizard still
// returns true in both cases.
TEST_F(PostSetupWizardTest, BiometricChoicesAreStoredOrTurnedIntoNone) {
  struct Case {
    const char* what;
    std::function<DialogResponse()> answer;
    bool make_decoy;
    core::BiometricTarget stored;
    bool fallback;
    Notices notices;
  };
  const std::string kNoDecoy = "PIN unlock is active. Enable the decoy vault before targeting biometrics at it.";
  const Case kCases[] = {
      {"main with fallback",
       [] { return biometric_config(core::BiometricTarget::Main, true); },
       false,
       core::BiometricTarget::Main,
       true,
       {}},
      {"main by choice", [] { return choice("main"); }, false, core::BiometricTarget::Main, false, {}},
      {"decoy of this wizard", [] { return choice("decoy"); }, true, core::BiometricTarget::Decoy, false, {}},
      {"decoy without one",
       [] { return choice("decoy"); },
       false,
       core::BiometricTarget::None,
       false,
       {{"Could not enable biometric unlock", kNoDecoy}}},
      {"dismissed", [] { return cancelled(); }, false, core::BiometricTarget::None, false, {}},
  };
  for (const auto& c : kCases) {
    // Configuration and decoy file are removed so that no case sees the decoy of an earlier one.
    // The key store is not cleared: the main key stored by "main by choice" is still there when
    // "decoy of this wizard" begins, and that case passes only if the wizard removes it.
    std::filesystem::remove(paths().unlock_config_path());
    std::filesystem::remove(paths().decoy_vault_path());
    // Clearing the requests keeps the indexes fixed for each case: 0 is the main PIN, 1 the decoy
    // and 2 the biometric target.
    dialogs_->requests.clear();
    store_->biometric_available = true;
    dialogs_->responses.push_back(text("2468"));
    dialogs_->responses.push_back(c.make_decoy ? text("1357") : choice("skip"));
    dialogs_->responses.push_back(c.answer());
    EXPECT_EQ(wizard(), true) << c.what;
    EXPECT_EQ(notices(*dialogs_), c.notices) << c.what;
    auto config = stored_config();
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(config->biometric_target, c.stored) << c.what;
    EXPECT_EQ(config->mac_allow_password_fallback, c.fallback) << c.what;
    // Checked with ASSERT because the std::get that follows throws if the request is of another
    // kind.
    ASSERT_EQ(request_kinds(*dialogs_)[2], "setupBiometricTarget") << c.what;
    const auto& request = std::get<DialogRequest::SetupBiometricTarget>(dialogs_->requests[2].kind);
    EXPECT_EQ(request.has_decoy, c.make_decoy) << c.what;
    EXPECT_FALSE(request.is_macos);
    // Exactly the chosen vault's key is in the keychain.
    EXPECT_EQ(store_->has_unlock_key(vault_.id), c.stored == core::BiometricTarget::Main) << c.what;
    if (config->decoy) {
      EXPECT_EQ(store_->has_unlock_key(config->decoy->vault_id), c.stored == core::BiometricTarget::Decoy) << c.what;
    }
  }
}

// An old key has to go even when biometrics can no longer be used. It is stored while they are
// available, then they are switched off; the wizard skips the biometric dialog, stores None and
// still removes the key.
TEST_F(PostSetupWizardTest, WithoutBiometricsNoDialogIsShownAndNoneIsStored) {
  store_->biometric_available = true;
  ASSERT_TRUE(store_->configure_unlock_key(vault_.id, *key_, false));  // left from an earlier setup
  store_->biometric_available = false;
  dialogs_->responses.push_back(text("2468"));
  EXPECT_EQ(wizard(), true);
  EXPECT_EQ(request_kinds(*dialogs_), (Kinds{"setupMainPin", "setupDecoyVault"}));
  EXPECT_EQ(stored_config()->biometric_target, core::BiometricTarget::None);
  EXPECT_FALSE(store_->has_unlock_key(vault_.id));
}

}  // namespace
}  // namespace post_setup_wizard_test
}  // namespace quorin::desktop
