// The settings window's changes to a connected vault's sync settings, through
// the router, over a synced device on the in-memory S3 endpoint: the usage
// measurement and where it is recorded, the relay setting as stored, and the
// disconnect asked in the main window. A usage measurement that ends after a
// disconnect leaves the settings file deleted.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "core/s3/self_test_s3_transport.hpp"
#include "core/sync/sync_constants.hpp"
#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "platform/atomic_file.hpp"
#include "support/fake_shell.hpp"
#include "support/note_fixtures.hpp"
#include "support/sync_test_device.hpp"

namespace quorin::desktop {
namespace sync_settings_changes_test {
namespace {

using core::s3::SelfTestS3Transport;
using nlohmann::json;
using quorin::testing::FakeShell;
using quorin::testing::SyncTestDevice;

// Flattens an answer to one string, so a test can compare it with a plain literal. An error gets
// the prefix "error:", which is not JSON, so a test that parses an unexpected error stops on the
// parse. Text that is already JSON passes through as it is, and a json value is dumped. What
// remains is reported as "bytes", without its content.
std::string text_of(const FakeShell::Answer& answer) {
  if (const auto* error = std::get_if<shell::IpcError>(&answer)) return "error:" + error->text;
  if (const auto* text = std::get_if<shell::IpcJsonText>(&answer)) return text->text;
  if (const auto* value = std::get_if<json>(&answer)) return value->dump();
  return "bytes";
}

// A scripted reply to a confirmation dialog. It has to be queued in the device's dialogs before
// the command that asks is started.
DialogResponse confirmed(bool yes) {
  return DialogResponse{DialogResponse::Confirmed{yes}};
}

// Ties one synced device to the command router through a fake shell with two windows, so that a
// test calls commands as a page would and then checks the answer, the controller and the settings
// file against each other.
class SyncSettingsChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
    // "off" is the stored form of a relay that is switched off, as the first case of the relay
    // test shows. The tests thus start without a relay.
    config.notify_url = "off";
    device_ = std::make_unique<SyncTestDevice>(
        runtime_, vault_, key_,
        SyncTestDevice::Options{std::make_shared<SelfTestS3Transport>(), config,
                                std::string(SelfTestS3Transport::kSecretAccessKey), nullptr, nullptr});
    ASSERT_TRUE(device_->cycle(runtime_, true, true, false));  // binds the vault to the empty bucket
    ASSERT_TRUE(device_->idle());
    // The router's commands reach the device through this shared state, so it is filled in before
    // the windows exist and can call anything.
    state_->controller = device_->shared();
    router_.register_state(state_);
    shell_.set_invoke_handler([this](shell::Invocation& invocation) { return router_.handle(invocation); });
    // The labels matter, not only the pages: the settings_ commands that the tests try from "main"
    // are refused there, while the sync_ commands are answered.
    ASSERT_TRUE(shell_.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
    ASSERT_TRUE(shell_.create_window({"settings", "settings.html", "QuorinNote Settings", {}, {}, true, false, {}}));
  }
  void TearDown() override {
    // The shared state has its own handle on the controller, so it lets go before the device is
    // destroyed. The runtime was handed to the device and is shut down last.
    state_->controller.reset();
    device_.reset();
    runtime_.shutdown();
  }

  // Returns without waiting for the answer, so a test can act while the command is still under
  // way.
  FakeShell::InvokeResult start(const std::string& window, const std::string& command, json args = json::object()) {
    return shell_.invoke(window, command, std::move(args));
  }
  static std::string answer(FakeShell::InvokeResult& result) {
    // Polls until the answer is there. If it does not come in time, the placeholder text matches
    // no expected answer and does not parse as JSON, so the test fails instead of hanging.
    if (!quorin::testing::eventually([&] { return result.get().has_value(); })) return "<no answer>";
    return text_of(*result.get());
  }
  std::string call(const std::string& window, const std::string& command, json args = json::object()) {
    auto result = start(window, command, std::move(args));
    return answer(result);
  }
  bool settings_file_exists() { return std::filesystem::exists(device_->controller().paths().sync_settings_path()); }
  json settings_file() { return json::parse(device_->settings_file()); }

  Runtime runtime_{3, 3};
  // Members are built in the order they are declared: the key must stay above the vault, whose
  // initializer seals the notebook with it.
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_ = *core::NotebookVault::new_without_recovery_backup(
      core::to_compact_json(core::NotebookState{{quorin::testing::make_note("a", "A")}, "updated", std::nullopt})
          .span(),
      key_);
  std::unique_ptr<SyncTestDevice> device_;
  std::shared_ptr<DesktopState> state_ = std::make_shared<DesktopState>();
  // Declared before the router, which is built on it and is therefore destroyed first.
  FakeShell shell_;
  IpcRouter router_{shell_};
};

TEST_F(SyncSettingsChangesTest, TheUsageIsMeasuredRecordedAndAnswered) {
  // The window is checked by its label, so the main window is refused here although its own
  // command, sync_refresh_usage, is answered further down.
  EXPECT_EQ(call("main", "settings_refresh_usage"), "error:Unauthorized window.");
  // Settings without a measurement yet (the binding cycle recorded its uploads).
  ASSERT_TRUE(quorin::testing::ControllerTestAccess(device_->controller()).set_sync_state(device_->settings()));
  ASSERT_FALSE(settings_file().contains("usage"));
  EXPECT_EQ(json::parse(call("settings", "settings_get_state")).at("usage").at("title"),
            "Bucket storage usage not measured yet");

  json state = json::parse(call("settings", "settings_refresh_usage"));
  ASSERT_EQ(state.at("mode"), "main");
  const json card = state.at("usage");
  // The bucket holds the checkpoint alone; the self-test bucket has a 10 GB soft limit.
  const std::string used = core::sync::BucketStorageUsage::format_bytes(
      settings_file().at("usage").at("checkpointBytes").get<std::int64_t>());
  // The remainder still reads 10.00 GB because the checkpoint is far too small to change the
  // second decimal: 10 GB less a few kilobytes rounds back to 10.00.
  EXPECT_EQ(card.at("title"), used + " of 10.00 GB used \u00b7 10.00 GB remaining");
  EXPECT_EQ(card.at("breakdown"), "Notes & metadata: " + used + " (0 changes) \u00b7 Attachments: Zero KB (0 files)");
  EXPECT_EQ(card.at("severity"), "ok");
  EXPECT_TRUE(card.at("fraction").is_number());
  // Recorded in memory and in the file: the next state shows it too.
  const json recorded = settings_file().at("usage");
  EXPECT_GT(recorded.at("checkpointBytes").get<std::int64_t>(), 0);
  EXPECT_EQ(json::parse(call("settings", "settings_get_state")).at("usage"), card);
  // The card says when it was measured.
  EXPECT_EQ(card.at("measuredAt"), recorded.at("measuredAt"));
  // The sync dialogs' command measures again and answers the card alone, to any window.
  json again = json::parse(call("main", "sync_refresh_usage"));
  // Not strictly greater, since both measurements may fall within the same tick of the clock.
  EXPECT_GE(again.at("measuredAt").get<std::int64_t>(), card.at("measuredAt").get<std::int64_t>());
  json same = card;
  // Only the time may differ between the two cards. The bucket did not change in between, so
  // everything else must be equal.
  again.erase("measuredAt");
  same.erase("measuredAt");
  EXPECT_EQ(again, same);
}

TEST_F(SyncSettingsChangesTest, AUsageThatCannotBeMeasuredChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reply;
  };
  const core::Uuid other = *core::Uuid::new_v4();
  // The cases share one device and nothing is undone between them, so their order carries meaning.
  // In the second the bucket is still unreachable, yet the missing secret is reported; in the
  // third both are still wrong, yet the foreign vault is reported. So the vault is checked first,
  // then the secret, then the bucket is tried. Another order of cases would not show this.
  const Case kCases[] = {
      {"unreachable bucket", [this] { device_->gate().set_unreachable(true); }, "error:Could not connect to server"},
      {"no secret", [this] { device_->secrets().delete_secret(vault_.id); },
       "error:Missing S3 secret access key in keychain/store."},
      {"settings of another vault",
       [this, other] {
         core::sync::VaultSyncSettings settings = device_->settings();
         settings.vault_id = other;
         // A failed ASSERT leaves only this lambda, not the test, so the loop would still go on to
         // its expectations.
         ASSERT_TRUE(quorin::testing::ControllerTestAccess(device_->controller()).set_sync_state(settings));
       },
       "error:Sync belongs to another vault."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Read after the arranging step, because that step may itself change the settings. Only what
    // the command does is compared.
    const std::string before = device_->settings_file();
    EXPECT_EQ(call("main", "sync_refresh_usage"), c.reply);
    EXPECT_EQ(device_->settings_file(), before);
  }
}

// The fault mended: the measurement's write used to bring the deleted file
// back, and with it sync at the next opening of the vault.
TEST_F(SyncSettingsChangesTest, AUsageMeasuredAcrossADisconnectLeavesTheSettingsDeleted) {
  // The gate is closed before the measurement starts and the test waits until it is held there.
  // Without that wait the disconnect could come first, and the measurement would simply find no
  // settings, which is not the overlap meant here.
  device_->gate().hold();
  auto measuring = start("settings", "settings_refresh_usage");
  ASSERT_TRUE(device_->gate().wait_until_held());

  device_->dialogs().responses.push_back(confirmed(true));
  json disconnected = json::parse(call("settings", "settings_disconnect_sync"));
  EXPECT_EQ(disconnected.at("isS3"), false);
  EXPECT_FALSE(settings_file_exists());

  // The measurement now ends with a result for settings that are gone. It must answer with the
  // disconnected state, without a usage card, and write nothing.
  device_->gate().release();
  json after = json::parse(answer(measuring));
  EXPECT_EQ(after.at("isS3"), false);
  EXPECT_TRUE(after.at("usage").is_null());
  EXPECT_FALSE(settings_file_exists());
  EXPECT_FALSE(device_->controller().current_sync_settings());
  // A new run of the program finds no sync settings.
  EXPECT_FALSE(sync_driver(device_->controller()).load_sync_settings());
  // Asked again after the load, which must not have put any settings back into the controller.
  EXPECT_FALSE(device_->controller().current_sync_settings());
}

// The settings file is written after the session and sync locks are
// released: while its write is held up on a slow disk, whatever needs the
// sync settings (a sync cycle's check, the settings window) goes on.
TEST(SyncSettingsFileWriteTest, TheFileIsWrittenWithNoStateLockHeld) {
  Runtime runtime{2, 2};
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = *core::NotebookVault::new_without_recovery_backup(
      core::to_compact_json(core::NotebookState{{quorin::testing::make_note("a", "A")}, "updated", std::nullopt})
          .span(),
      key);
  // The write hook refers to these by reference, so they are declared before the device that uses
  // it and outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool released = false;
  auto write = [&](const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool sync) {
    // Only the settings file is held up; other files are written at once. Waiting gives up the
    // mutex, so the test can take it to set the flag, and a write after the release finds the flag
    // set and passes straight through. The time limit keeps a failing test from hanging.
    if (path.filename() == "sync-settings.json") {
      std::unique_lock lock(mutex);
      writing = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    }
    return platform::write_atomic(path, bytes, sync);
  };
  core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
  config.notify_url = "off";
  SyncTestDevice device(runtime, vault, key,
                        SyncTestDevice::Options{std::make_shared<SelfTestS3Transport>(), config,
                                                std::string(SelfTestS3Transport::kSecretAccessKey), nullptr, nullptr},
                        write);
  // Runs on its own thread, since the save stays inside the hook until the test releases it.
  auto saving = std::async(std::launch::async, [&] {
    return sync_driver(device.controller()).save_notify_url(true, "wss://relay.example.org");
  });
  {
    // Goes on only once the write has really begun. The predicate also covers a notification sent
    // before this wait started.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return writing; }));
  }
  auto reading = std::async(std::launch::async, [&] { return device.controller().current_sync_settings(); });
  // The 10 seconds are shorter than the 20 the hook waits. A reader blocked by a lock held over
  // the write is thus seen as blocked, and does not pass merely because the hook gave up.
  const bool read_during_write = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  {
    // Released before the results are checked: a future from std::async waits in its destructor
    // for its thread, so a test that ended early would otherwise sit out the hook's time limit.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(read_during_write) << "the sync settings stayed locked while their file was written";
  ASSERT_TRUE(saving.get().has_value());
  ASSERT_TRUE(reading.get().has_value());
  EXPECT_EQ(device.controller().current_sync_settings()->config.notify_url, "wss://relay.example.org");
}

TEST_F(SyncSettingsChangesTest, TheRelaySettingIsStoredAsChosen) {
  struct Case {
    const char* name;
    bool enabled;
    std::string typed;
    std::optional<std::string> stored;  // notifyUrl in the file; none: absent
    bool card_enabled;
    std::string card_url;
  };
  std::string shouted_default(core::sync::kDefaultRelayUrl);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& ch : shouted_default) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case kCases[] = {
      {"off", false, "wss://relay.example.org", "off", false, ""},
      {"default relay", true, "  ", std::nullopt, true, ""},
      {"custom relay", true, " wss://relay.example.org/notify/ ", "wss://relay.example.org/notify", true,
       "wss://relay.example.org/notify"},
      {"the default, shouted, with a slash", true, shouted_default + "/", std::nullopt, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json state =
        json::parse(call("settings", "settings_save_instant_sync", {{"enabled", c.enabled}, {"customUrl", c.typed}}));
    const json stored = settings_file().at("config");
    if (c.stored) {
      EXPECT_EQ(stored.at("notifyUrl"), *c.stored);
    } else {
      // The default is stored as no key at all. Both such cases follow one that wrote the key,
      // "off" and then a custom address, so this also shows that an old value is removed.
      EXPECT_FALSE(stored.contains("notifyUrl"));
    }
    EXPECT_EQ(state.at("instantSync").at("enabled"), c.card_enabled);
    EXPECT_EQ(state.at("instantSync").at("customUrl"), c.card_url);
    EXPECT_EQ(state.at("instantSync").at("defaultUrl"), core::sync::kDefaultRelayUrl);
    // The sync dialogs' command stores the same and answers the card alone.
    json card = json::parse(call("main", "sync_save_instant_sync", {{"enabled", c.enabled}, {"customUrl", c.typed}}));
    EXPECT_EQ(card.at("customUrl"), c.card_url);
  }

  const std::string before = device_->settings_file();
  // An address with another scheme is refused as a whole: the file stays byte for byte what the
  // last case left.
  EXPECT_EQ(
      call("settings", "settings_save_instant_sync", {{"enabled", true}, {"customUrl", "http://relay.example.org"}}),
      "error:Enter a relay URL starting with wss://, or leave it blank to use the default relay.");
  EXPECT_EQ(device_->settings_file(), before);
  EXPECT_EQ(call("main", "settings_save_instant_sync", {{"enabled", false}, {"customUrl", ""}}),
            "error:Unauthorized window.");
}

TEST_F(SyncSettingsChangesTest, DisconnectingAsksFirstThenForgetsTheSettingsAndTheSecret) {
  // Left unconfirmed: nothing changes.
  device_->dialogs().responses.push_back(confirmed(false));
  json kept = json::parse(call("settings", "settings_disconnect_sync"));
  EXPECT_EQ(kept.at("isS3"), true);
  EXPECT_TRUE(settings_file_exists());
  EXPECT_TRUE(device_->secrets().load_secret(vault_.id));
  {
    // The lock ends with this block, so it is not held while the next command asks its question.
    std::lock_guard lock(device_->dialogs().mutex);
    ASSERT_EQ(device_->dialogs().requests.size(), 1u);
    const auto* asked = std::get_if<DialogRequest::ConfirmDisconnectSync>(&device_->dialogs().requests[0].kind);
    ASSERT_NE(asked, nullptr);
    EXPECT_FALSE(asked->is_macos) << "the page names this device, not a Mac";
  }

  // Confirmed, twice: the second finds nothing to remove and ends alike.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    device_->dialogs().responses.push_back(confirmed(true));
    json state = json::parse(call("settings", "settings_disconnect_sync"));
    EXPECT_EQ(state.at("isS3"), false);
    EXPECT_EQ(state.at("syncStatusMessage"), "Sync disconnected");
    EXPECT_FALSE(settings_file_exists());
    EXPECT_FALSE(device_->secrets().load_secret(vault_.id));
    // Without settings a sync request is turned down rather than queued.
    EXPECT_FALSE(device_->controller().request_sync({.pull = true}));
  }
  // One declined and two confirmed rounds make three: the settings window is brought forward again
  // after each answer, whatever it was.
  EXPECT_EQ(shell_.window("settings")->focus_requests, 3);
  // With nothing configured the usage and the relay setting say so.
  EXPECT_EQ(call("main", "sync_refresh_usage"), "error:S3 sync is not configured for this vault.");
  EXPECT_EQ(call("main", "sync_save_instant_sync", {{"enabled", true}, {"customUrl", ""}}),
            "error:S3 sync is not configured.");
}

}  // namespace
}  // namespace sync_settings_changes_test
}  // namespace quorin::desktop
