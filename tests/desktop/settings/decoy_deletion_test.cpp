// Deleting the decoy vault from the settings window: its biometric key, its
// file and its unlock entry go, in that order; its PIN opens nothing
// afterwards; a file that cannot be removed keeps its entry.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/settings/settings_flows.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace decoy_deletion_test {
namespace {

using quorin::testing::VaultFlowTest;

// Runs the settings window's decoy deletion against real vault files, a stored unlock
// configuration and a fake key store. The fixture writes a main vault that opens with PIN 2468 and
// installs it unlocked, because enabling and deleting a decoy both need the main role. Each test
// then prepares its own decoy, or none, and calls delete_decoy(), which folds the command's result
// into one string. After that the tests compare what is left in the file system, the
// configuration, the key store and the status line.
class DecoyDeletionTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    VaultFlowTest::SetUp();
    vault_ = vault_with_pin(key_, "2468");
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
  }

  // Returns the command's error text on failure. On success it reads the state in the answer, so a
  // deletion that reports success while the answer still shows a decoy gives "still enabled" and
  // not "ok".
  std::string delete_decoy() {
    auto state = run(settings_flows_of(*controller_).settings_delete_decoy());
    if (!state) return state.error();
    return std::get<SettingsStateDto::Main>(state->mode).decoy_enabled ? "still enabled" : "ok";
  }

  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

TEST_F(DecoyDeletionTest, TheDecoysKeyFileAndEntryGoAndItsPinOpensNothing) {
  struct Case {
    const char* name;
    core::BiometricTarget target;  // before the deletion
    core::BiometricTarget after;
  };
  // Deleting the decoy resets the biometric target only when it pointed at the decoy. A target of
  // Main, with the main vault's key, has to survive.
  const Case kCases[] = {
      {"biometrics open the decoy", core::BiometricTarget::Decoy, core::BiometricTarget::None},
      {"biometrics open the main vault", core::BiometricTarget::Main, core::BiometricTarget::Main},
  };
  store_->biometric_available = true;
  // Both cases run on the same controller and files, so the second pass also proves that a decoy
  // can be enabled again after a deletion.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(settings_flows_of(*controller_).settings_enable_decoy(core::SecretString("1357"))));
    ASSERT_TRUE(run(settings_flows_of(*controller_).settings_set_biometric(c.target, false)));
    // Read before the deletion, since the configuration entry that holds this id is gone
    // afterwards.
    const core::Uuid decoy_id = stored_config()->decoy->vault_id;
    const core::Uuid keyed = c.target == core::BiometricTarget::Decoy ? decoy_id : vault_.id;
    ASSERT_TRUE(store_->has_unlock_key(keyed));

    EXPECT_EQ(delete_decoy(), "ok");
    EXPECT_FALSE(std::filesystem::exists(paths().decoy_vault_path()));
    auto config = stored_config();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->decoy);
    EXPECT_EQ(config->biometric_target, c.after);
    EXPECT_FALSE(store_->has_unlock_key(decoy_id));
    EXPECT_EQ(store_->has_unlock_key(vault_.id), c.target == core::BiometricTarget::Main);
    EXPECT_EQ(controller_->current_status_message(), "Decoy vault deleted");
    EXPECT_FALSE(run(vault_flows_of(*controller_).login_with_pin(core::SecretString("1357"))));
    ASSERT_TRUE(run(vault_flows_of(*controller_).login_with_pin(core::SecretString("2468"))));
    EXPECT_EQ(vault_flows_of(*controller_).take_pending_pin_unlock()->role, core::VaultRole::Main);
  }
}

TEST_F(DecoyDeletionTest, WithoutAnyDecoyTheConfigurationIsStillWritten) {
  // With no stored configuration to start from, the main entry checked below must have been
  // rebuilt from the open vault.
  std::filesystem::remove(paths().unlock_config_path());
  EXPECT_EQ(delete_decoy(), "ok");
  auto config = stored_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->main.vault_id, vault_.id);
  EXPECT_EQ(controller_->current_status_message(), "Decoy vault deleted");
}

TEST_F(DecoyDeletionTest, AFileThatCannotBeRemovedKeepsItsEntry) {
  ASSERT_TRUE(run(settings_flows_of(*controller_).settings_enable_decoy(core::SecretString("1357"))));
  // A folder in the decoy file's place, not empty: removing it fails.
  std::filesystem::remove(paths().decoy_vault_path());
  // The folder gets a file inside because an empty folder could be removed like a plain file, and
  // the failure would not occur.
  std::filesystem::create_directories(paths().decoy_vault_path());
  std::ofstream(paths().decoy_vault_path() / "held") << "x";
  EXPECT_EQ(delete_decoy(), "Could not delete decoy vault file: Directory not empty");
  auto config = stored_config();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->decoy);
  EXPECT_NE(controller_->current_status_message(), "Decoy vault deleted");
}

TEST_F(DecoyDeletionTest, RefusedInTheDecoyVaultAndWithoutAVault) {
  ASSERT_TRUE(run(settings_flows_of(*controller_).settings_enable_decoy(core::SecretString("1357"))));
  const std::string config_before = quorin::testing::file_text(paths().unlock_config_path());
  // Only the role installed in the controller changes here; the real decoy file and its entry stay
  // on disk, so the checks at the end can show that neither refusal touched them.
  controller_->install_unlocked_vault_for_role(
      core::VaultRole::Decoy,
      *core::NotebookVault::new_without_recovery_backup(core::as_bytes(R"({"notes":[],"sort":"updated"})"), key_), key_,
      std::nullopt);
  EXPECT_EQ(delete_decoy(), "Decoy management is unavailable.");
  restart();
  EXPECT_EQ(delete_decoy(), "Decoy management is unavailable.") << "the launch draft";
  EXPECT_TRUE(std::filesystem::exists(paths().decoy_vault_path()));
  EXPECT_EQ(quorin::testing::file_text(paths().unlock_config_path()), config_before);
}

}  // namespace
}  // namespace decoy_deletion_test
}  // namespace quorin::desktop
