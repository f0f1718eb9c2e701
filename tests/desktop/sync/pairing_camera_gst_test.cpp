// The camera way in with GStreamer: a still source showing the PNG that the
// sensitive window exports stands in for the camera; the controller's scan
// sends the page the same sealed text as the file gives, once, and stops itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/sync/sync_driver.hpp"
#include "platform/linux/gst_camera_qr_scanner.hpp"
#include "platform/qr_image_reader.hpp"
#include "support/controller_test_access.hpp"
#include "support/pairing_fixture.hpp"
#include "support/scripted_authenticator.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace pairing_camera_gst_test {
namespace {

using namespace std::chrono_literals;

// The camera events the page has been sent so far.
std::vector<std::string> camera_events(quorin::testing::FakeDialogHost& dialogs) {
  std::lock_guard lock(dialogs.mutex);
  return dialogs.camera_events;
}

class PairingCameraGstTest : public quorin::testing::VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.device_authenticator = std::make_shared<quorin::testing::ScriptedAuthenticator>();
      deps.s3_secret_store = secrets_;
      deps.camera_scanner = std::make_shared<platform::GstCameraQrScanner>(platform::pipeline_camera_source(
          "filesrc location=\"" + png_path_.string() + "\" ! decodebin ! videoconvert ! imagefreeze"));
    };
    VaultFlowTest::SetUp();
  }

  quorin::testing::TempDir images_;
  const std::filesystem::path png_path_ = images_.path() / "QuorinNote-Pairing-QR.png";
  std::shared_ptr<platform::InMemoryS3SecretStore> secrets_ = std::make_shared<platform::InMemoryS3SecretStore>();
};

TEST_F(PairingCameraGstTest, TheExportedCodeIsScannedOnceAsTheFileReadsIt) {
  // The open vault's code, exported as the sensitive window does.
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
  core::sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.region = "us-east-1";
  config.bucket = "notes";
  config.access_key_id = "AKIDEXAMPLE";
  ASSERT_TRUE(quorin::testing::ControllerTestAccess(*controller_)
                  .set_sync_state(core::sync::VaultSyncSettings{vault.id, config, std::nullopt}));
  ASSERT_TRUE(secrets_->save_secret(vault.id, "camera-secret"));
  run(sync_driver(*controller_).show_pairing_qr_interactive());
  ASSERT_EQ(dialogs_->pairing_material.size(), 1u);
  const auto exported = quorin::testing::export_pairing_png(dialogs_->pairing_material[0]);
  quorin::testing::write_bytes(png_path_, exported.png);

  ASSERT_TRUE(sync_driver(*controller_).start_camera_qr_scan());
  std::string detected;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    for (const auto& event : camera_events(*dialogs_)) {
      if (event.starts_with("detected:")) detected = event.substr(9);
    }
    if (!detected.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(detected.starts_with("quorinnote-sync:v2:sealed:")) << ::testing::PrintToString(camera_events(*dialogs_));
  sync_driver(*controller_).stop_camera_qr_scan();  // already stopped by the detection
  int detections = 0;
  for (const auto& event : camera_events(*dialogs_)) detections += event.starts_with("detected:") ? 1 : 0;
  EXPECT_EQ(detections, 1);

  // The text the file gives when chosen or dropped: the same code, which its
  // PIN opens (the PIN prompt is tested with that way in).
  auto from_file = platform::decode_qr_from_image_bytes(exported.png);
  ASSERT_TRUE(from_file && *from_file);
  EXPECT_EQ(detected, **from_file);
}

}  // namespace
}  // namespace pairing_camera_gst_test
}  // namespace quorin::desktop
