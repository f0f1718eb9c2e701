// The sync commands of the settings window and the sync dialogs through the
// router, over a synced device on the in-memory S3 endpoint: Sync Now answers
// once its cycle has ended, with the cycle's status in the settings state.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/s3/self_test_s3_transport.hpp"
#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_shell.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"

namespace quorin::desktop {
namespace settings_sync_commands_test {
namespace {

using core::s3::SelfTestS3Transport;
using nlohmann::json;
using quorin::testing::FakeShell;
using quorin::testing::SyncTestDevice;

std::string text_of(const FakeShell::Answer& answer) {
  if (const auto* error = std::get_if<shell::IpcError>(&answer)) return "error:" + error->text;
  if (const auto* text = std::get_if<shell::IpcJsonText>(&answer)) return text->text;
  if (const auto* value = std::get_if<json>(&answer)) return value->dump();
  return "bytes";
}

class SettingsSyncCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
    config.notify_url = "off";
    device_ = std::make_unique<SyncTestDevice>(
        runtime_, vault_, key_,
        SyncTestDevice::Options{std::make_shared<SelfTestS3Transport>(), config,
                                std::string(SelfTestS3Transport::kSecretAccessKey), nullptr, nullptr});
    ASSERT_TRUE(device_->cycle(runtime_, true, true, false));  // binds the vault to the empty bucket
    ASSERT_TRUE(device_->idle());
    state_->controller = device_->shared();
    router_.register_state(state_);
    shell_.set_invoke_handler([this](shell::Invocation& invocation) { return router_.handle(invocation); });
    ASSERT_TRUE(shell_.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
    ASSERT_TRUE(shell_.create_window({"settings", "settings.html", "QuorinNote Settings", {}, {}, true, false, {}}));
  }
  void TearDown() override {
    state_->controller.reset();  // the device's end waits until it holds the only reference
    device_.reset();
    runtime_.shutdown();
  }

  std::string call(const std::string& window, const std::string& command) {
    auto result = shell_.invoke(window, command);
    if (!quorin::testing::eventually([&] { return result.get().has_value(); })) return "<no answer>";
    return text_of(*result.get());
  }

  Runtime runtime_{3, 3};
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_ = *core::NotebookVault::new_without_recovery_backup(
      core::to_compact_json(core::NotebookState{{quorin::testing::make_note("a", "A")}, "updated", std::nullopt})
          .span(),
      key_);
  std::unique_ptr<SyncTestDevice> device_;
  std::shared_ptr<DesktopState> state_ = std::make_shared<DesktopState>();
  FakeShell shell_;
  IpcRouter router_{shell_};
};

TEST_F(SettingsSyncCommandsTest, SyncNowAnswersTheStateAfterItsCycle) {
  EXPECT_EQ(call("main", "settings_sync_now"), "error:Unauthorized window.");
  const int runs = device_->secrets().loads.load();
  EXPECT_EQ(runs, 1);

  // The page holds an open edit: no cycle, and the reply says why at once.
  device_->editor().can_reload_answers.push_back(false);
  json refused = json::parse(call("settings", "settings_sync_now"));
  EXPECT_EQ(refused.at("syncStatusMessage"), "Finish editing before pulling changes");
  EXPECT_EQ(device_->secrets().loads.load(), runs);

  // A cycle runs, and the reply comes after it with its final status.
  device_->editor().can_reload_answers.push_back(true);
  device_->editor().begin_pull_answers.push_back(true);
  json synced = json::parse(call("settings", "settings_sync_now"));
  EXPECT_EQ(device_->secrets().loads.load(), runs + 1);
  EXPECT_FALSE(quorin::testing::ControllerTestAccess(device_->controller()).is_sync_in_flight());
  EXPECT_EQ(synced.at("mode"), "main");
  EXPECT_EQ(synced.at("isS3"), true);
  EXPECT_EQ(synced.at("syncStatusMessage"), "S3 / R2 sync up to date");
  EXPECT_EQ(synced.at("instantSync").at("statusText"), "Instant sync: off \u2014 checking every few seconds");
}

TEST_F(SettingsSyncCommandsTest, TheInstantSyncLineIsAnsweredToAnyWindow) {
  const std::string line = json("Instant sync: off \u2014 checking every few seconds").dump();
  EXPECT_EQ(call("main", "sync_instant_status"), line);
  EXPECT_EQ(call("settings", "sync_instant_status"), line);
}

}  // namespace
}  // namespace settings_sync_commands_test
}  // namespace quorin::desktop
