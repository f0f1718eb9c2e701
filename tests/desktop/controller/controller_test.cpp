/*
 * Drives an AppController whose editor, dialogs and relay are fakes, then checks both what its
 * getters report and what the fakes recorded. Each test begins with the controller SetUp has just
 * created, still at the launch draft. Tests that need an open vault call install, which hands a
 * new vault straight to the controller with no unlock dialog. TearDown shuts the controller down,
 * waits until the test is its last owner, and only then stops the runtime.
 */
#include "desktop/controller/controller.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/settings/settings_flows.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_dialog_host.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_relay_client.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace controller_test {
namespace {

using core::VaultRole;
using quorin::testing::FakeEditorClient;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    editor_ = std::make_shared<FakeEditorClient>();
    dialogs_ = std::make_shared<quorin::testing::FakeDialogHost>();
    relay_ = std::make_shared<quorin::testing::FakeRelayClient>();
    HostDeps deps;
    deps.app_root = dir_.path();
    deps.editor = editor_;
    deps.relay = relay_;
    deps.dialogs = dialogs_;
    controller_ = AppController::create(std::move(deps), true, runtime_);
  }
  // The wait comes before the runtime stops, while tasks that hold a reference to the controller
  // can still finish and drop it. It fails the test if another owner remains.
  void TearDown() override {
    controller_->shutdown();
    EXPECT_TRUE(quorin::testing::wait_until_sole_owner(controller_));
    runtime_.shutdown();
  }

  // Each call makes a fresh key and vault, so a second install in one test puts another vault in
  // place of the first. Callers may pass default settings: the new vault's id is written into them
  // here.
  core::NotebookVault install(VaultRole role, std::optional<core::sync::VaultSyncSettings> settings) {
    core::VaultKey key = *core::VaultKey::generate();
    auto vault = *core::NotebookVault::new_without_recovery_backup(core::as_bytes("{}"), key);
    if (settings) settings->vault_id = vault.id;
    controller_->install_unlocked_vault_for_role(role, vault, key, settings);
    return vault;
  }

  // Members are destroyed in reverse order, so this folder, the controller's app root, outlives
  // the controller and the runtime.
  quorin::testing::TempDir dir_;
  Runtime runtime_{2, 1};
  std::shared_ptr<FakeEditorClient> editor_;
  std::shared_ptr<quorin::testing::FakeDialogHost> dialogs_;
  std::shared_ptr<quorin::testing::FakeRelayClient> relay_;
  std::shared_ptr<AppController> controller_;
};

TEST_F(ControllerTest, FreshControllerShowsTheLaunchDraft) {
  EXPECT_TRUE(controller_->is_composing_at_launch());
  EXPECT_EQ(controller_->active_role(), VaultRole::Main);
  EXPECT_FALSE(controller_->current_vault());
  EXPECT_FALSE(controller_->current_vault_key());
  EXPECT_EQ(settings_flows_of(*controller_).settings_section(), "security");
  MenuEnableState menu = controller_->menu_enable_state();
  EXPECT_TRUE(menu.composing_at_launch);
  EXPECT_FALSE(menu.vault_open);
  EXPECT_FALSE(menu.replace_allowed);
}

TEST_F(ControllerTest, InstallingKeepsSyncSettingsOnlyForTheMainVault) {
  // The decoy is given sync settings on purpose: sync_configured staying false then shows that the
  // role made the controller drop them, not that there were none.
  install(VaultRole::Decoy, core::sync::VaultSyncSettings{});
  EXPECT_FALSE(controller_->is_composing_at_launch());
  EXPECT_EQ(controller_->active_role(), VaultRole::Decoy);
  MenuEnableState decoy = controller_->menu_enable_state();
  EXPECT_TRUE(decoy.decoy_open);
  EXPECT_FALSE(decoy.sync_configured);
  EXPECT_FALSE(decoy.replace_allowed);
  ASSERT_FALSE(editor_->modes.empty());
  EXPECT_EQ(editor_->modes.back(), MenuMode::Decoy);

  install(VaultRole::Main, core::sync::VaultSyncSettings{});
  MenuEnableState main = controller_->menu_enable_state();
  EXPECT_TRUE(main.sync_configured);
  EXPECT_TRUE(main.replace_allowed);
  EXPECT_EQ(editor_->modes.back(), MenuMode::Main);
  EXPECT_TRUE(editor_->progress.back().has_sync);

  // Installing the main vault without settings must also clear those of the install before it, in
  // the menu state and in the progress sent to the editor.
  install(VaultRole::Main, std::nullopt);
  EXPECT_FALSE(controller_->menu_enable_state().sync_configured);
  EXPECT_FALSE(editor_->progress.back().has_sync);
}

TEST_F(ControllerTest, StatusLineIsKeptForAReloadedEditor) {
  controller_->set_sync_message("Saved locally");
  EXPECT_EQ(controller_->current_status_message(), "Saved locally");
  EXPECT_EQ(editor_->last_status(), "Saved locally");
}

TEST_F(ControllerTest, BlurStopsTheRelayEvenWhileTheDraftIsShown) {
  controller_->set_window_focused(false);
  EXPECT_EQ(relay_->stops.load(), 1);
  // Gaining focus must not stop the relay again, so the count stays at the 1 left by the blur.
  controller_->set_window_focused(true);
  EXPECT_EQ(relay_->stops.load(), 1);
}

TEST_F(ControllerTest, CancelClosingPublishesOnlyWithAnEmptyQueueAndSyncSettings) {
  std::atomic<int> publishes{0};
  quorin::testing::ControllerTestAccess(*controller_).set_publish_observer([&](VaultRole) { ++publishes; });
  controller_->cancel_closing();
  EXPECT_EQ(publishes.load(), 0);  // no sync settings
  // The first cancel published nothing. Only the installed settings differ for the second, so the
  // count goes from 0 to 1.
  install(VaultRole::Main, core::sync::VaultSyncSettings{});
  controller_->cancel_closing();
  EXPECT_EQ(publishes.load(), 1);
  EXPECT_EQ(editor_->closing_states.back(), false);
}

TEST_F(ControllerTest, ExternalLinksAreCheckedBeforeOpening) {
  struct Case {
    const char* link;
    const char* error;  // empty: allowed
  };
  // The scheme is matched whatever its case, so "HTTP:" passes. Text without a scheme, such as
  // "/relative/path", is reported as invalid, not as a blocked scheme.
  const Case kCases[] = {
      {"https://example.com/a?b", ""},
      {"HTTP://example.com", ""},
      {"mailto:someone@example.com", ""},
      {"ftp://example.com/file", "Blocked unsupported URL scheme."},
      {"javascript:alert(1)", "Blocked unsupported URL scheme."},
      {"file:///etc/passwd", "Blocked unsupported URL scheme."},
      {"not a url", "Invalid URL."},
      {"/relative/path", "Invalid URL."},
  };
  for (const auto& c : kCases) {
    auto checked = controller_->open_external_link(c.link);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << c.link;
    } else {
      // This must end the test on failure, since reading error() from a result that holds a value
      // is undefined.
      ASSERT_FALSE(checked) << c.link;
      EXPECT_EQ(checked.error(), c.error) << c.link;
    }
  }
}

TEST_F(ControllerTest, ShutdownTwiceIsHarmless) {
  install(VaultRole::Main, core::sync::VaultSyncSettings{});
  controller_->schedule_publish();
  controller_->shutdown();
  controller_->shutdown();
  // The second shutdown repeats its work instead of returning early, so each count is 2. TearDown
  // then makes a third call.
  EXPECT_EQ(relay_->stops.load(), 2);
  EXPECT_EQ(dialogs_->settings_closes, 2);
  EXPECT_EQ(dialogs_->sensitive_closes, 2);
}

}  // namespace
}  // namespace controller_test
}  // namespace quorin::desktop
