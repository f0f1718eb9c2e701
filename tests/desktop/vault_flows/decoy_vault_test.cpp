// The decoy vault as the settings window creates it, and what its PIN opens.
#include <gtest/gtest.h>

#include "core/welcome.hpp"
#include "desktop/settings/settings_flows.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace decoy_vault_test {
namespace {

using quorin::testing::file_text;
using quorin::testing::VaultFlowTest;

// Starts each test with an open main vault whose PIN is "2468" and with no decoy. The controller,
// the paths and the PIN helpers are inherited, so the base SetUp has to run first.
class DecoyVaultTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    VaultFlowTest::SetUp();
    key_ = *core::VaultKey::generate();
    vault_ = vault_with_pin(*key_, "2468", R"({"notes":[],"sort":"updated"})");
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, *key_, std::nullopt);
  }

  // Folds success and failure into one string, so a test compares a single value and a mismatch
  // prints the actual message.
  std::string enable(std::string_view pin) {
    auto state = run(settings_flows_of(*controller_).settings_enable_decoy(core::SecretString(pin)));
    return state ? "ok" : state.error();
  }

  std::optional<core::VaultKey> key_;
  core::NotebookVault vault_;
};

TEST_F(DecoyVaultTest, ADecoyHasItsOwnKeyWelcomeNotebookAndPinAndOpensNothingElse) {
  // The blanks are deliberate: the login further down uses "1357" without them, so the PIN must be
  // trimmed before it is set.
  ASSERT_EQ(enable(" 1357 "), "ok");
  EXPECT_EQ(controller_->current_status_message(), "Decoy vault enabled");
  auto config = stored_config();
  ASSERT_TRUE(config && config->decoy);
  auto decoy_vault = core::read_vault_file(paths().decoy_vault_path());
  ASSERT_TRUE(decoy_vault);
  EXPECT_EQ(decoy_vault->id, config->decoy->vault_id);
  EXPECT_NE(decoy_vault->id, vault_.id);
  EXPECT_FALSE(decoy_vault->sealed_recovery);  // no recovery phrase opens it

  // Its PIN opens the decoy vault, a welcome notebook under a key of its own.
  ASSERT_TRUE(run(vault_flows_of(*controller_).login_with_pin(core::SecretString("1357"))));
  // A login reports only success; the vault it opened waits in the flows until it is taken from
  // there.
  auto opened = vault_flows_of(*controller_).take_pending_pin_unlock();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->role, core::VaultRole::Decoy);
  EXPECT_FALSE(opened->key == *key_);
  auto notebook = core::read_notebook_state(opened->payload.span());
  ASSERT_TRUE(notebook);
  ASSERT_EQ(notebook->notes.size(), 1u);
  EXPECT_EQ(notebook->notes[0].title, core::kWelcomeTitle);
  EXPECT_EQ(notebook->notes[0].device, "Test Desk");
  EXPECT_NE(notebook->notes[0].body.find("Ctrl N"), std::string::npos);
  // The decoy's key is tried on the main vault and must fail.
  EXPECT_FALSE(vault_.open(opened->key));  // and nothing else
  // The main PIN still opens the main vault.
  ASSERT_TRUE(run(vault_flows_of(*controller_).login_with_pin(core::SecretString("2468"))));
  // Enabling the decoy has to leave the main PIN's own entry usable.
  EXPECT_EQ(vault_flows_of(*controller_).take_pending_pin_unlock()->role, core::VaultRole::Main);
}

TEST_F(DecoyVaultTest, RefusedDecoyPinsWriteNothing) {
  struct Case {
    const char* pin;
    const char* answer;
  };
  // The second row shows that trimming comes before the comparison, since " 2468\t" counts as
  // "2468". The third has 17 digits, one above the limit, and the last is below the minimum of 4.
  const Case kCases[] = {
      {"2468", "Decoy PIN must be different from your main PIN."},
      {" 2468\t", "Decoy PIN must be different from your main PIN."},
      {"12345678901234567", "PIN must be 4 to 16 digits (0-9)."},
      {"", "PIN must be 4 to 16 digits (0-9)."},
  };
  // Taken once for all rows: as a refusal writes nothing, each row starts from this same state.
  const std::string config_before = file_text(paths().unlock_config_path());
  for (const auto& c : kCases) {
    EXPECT_EQ(enable(c.pin), c.answer) << c.pin;
    EXPECT_FALSE(std::filesystem::exists(paths().decoy_vault_path())) << c.pin;
    EXPECT_EQ(file_text(paths().unlock_config_path()), config_before) << c.pin;
  }
}

TEST_F(DecoyVaultTest, AnEntryWhoseFileIsGoneIsReplacedByANewDecoy) {
  ASSERT_EQ(enable("1357"), "ok");
  EXPECT_EQ(enable("1111"), "Decoy vault is already enabled.");
  const core::Uuid first = stored_config()->decoy->vault_id;
  // The configuration still names the first decoy, but its file is gone. The same PIN "1111" that
  // was just refused is now accepted.
  std::filesystem::remove(paths().decoy_vault_path());
  ASSERT_EQ(enable("1111"), "ok");
  EXPECT_NE(stored_config()->decoy->vault_id, first);
  EXPECT_EQ(core::read_vault_file(paths().decoy_vault_path())->id, stored_config()->decoy->vault_id);
}

TEST_F(DecoyVaultTest, AConfigurationThatCannotBeSavedTakesTheNewDecoyFileWithIt) {
  // A folder where the configuration file should be: saving it fails.
  std::filesystem::remove(paths().unlock_config_path());
  std::filesystem::create_directories(paths().unlock_config_path() / "blocker");
  const std::string answer = enable("1357");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message may vary.
  EXPECT_EQ(answer.rfind("Could not save unlock settings: ", 0), 0u) << answer;
  EXPECT_FALSE(std::filesystem::exists(paths().decoy_vault_path()));
}

TEST_F(DecoyVaultTest, DecoyManagementIsSerialised) {
  // Two enables at once: exactly one decoy, and the configuration names its file.
  auto first = quorin::testing::start_task(
      *runtime_, settings_flows_of(*controller_).settings_enable_decoy(core::SecretString("1357")));
  // Started before the first result is awaited, so the two calls can overlap.
  auto second = quorin::testing::start_task(
      *runtime_, settings_flows_of(*controller_).settings_enable_decoy(core::SecretString("1111")));
  auto a = first.get();
  auto b = second.get();
  // Holds only if exactly one of the two succeeded; which one wins is left open.
  EXPECT_NE(a.has_value(), b.has_value());
  // Picks the loser: if a succeeded, the error is read from b, otherwise from a.
  EXPECT_EQ((a ? b : a).error(), "Decoy vault is already enabled.");
  // Had the loser written its own vault file over the winner's, the two ids would differ.
  EXPECT_EQ(core::read_vault_file(paths().decoy_vault_path())->id, stored_config()->decoy->vault_id);
}

}  // namespace
}  // namespace decoy_vault_test
}  // namespace quorin::desktop
