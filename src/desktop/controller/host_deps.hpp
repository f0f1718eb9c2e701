// HostDeps: the services the controller is built from. Filled once at start-up
// (the production services, or the self-test's substitutes) and never changed;
// every member is a shared, thread-safe service object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "core/pin.hpp"
#include "core/s3/s3_http.hpp"
#include "core/sync/notify_relay_client.hpp"
#include "desktop/controller/pin_backoff.hpp"
#include "desktop/controller/sync_clock.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/editor/editor_client.hpp"
#include "platform/camera_qr_scanner.hpp"
#include "platform/device_authenticator.hpp"
#include "platform/local_unlock_store.hpp"
#include "platform/platform_error.hpp"
#include "platform/s3_secret_store.hpp"
#include "platform/sensitive_clipboard.hpp"
#include "platform/system_environment.hpp"
#include "platform/video_recorder.hpp"

namespace quorin::desktop {

struct HostDeps {
  // Root of every file the controller reads or writes (AppPaths).
  std::filesystem::path app_root;
  std::shared_ptr<platform::LocalUnlockStore> local_unlock_store;
  std::shared_ptr<platform::S3SecretStore> s3_secret_store;
  std::shared_ptr<platform::DeviceAuthenticator> device_authenticator;
  std::shared_ptr<platform::SensitiveClipboard> clipboard;
  std::shared_ptr<platform::SystemEnvironment> system_environment;
  std::shared_ptr<EditorClient> editor;
  std::shared_ptr<DialogHost> dialogs;
  std::shared_ptr<platform::VideoRecorder> recorder;
  // Pairing QR codes from the camera; empty: the unsupported scanner's refusal.
  std::shared_ptr<platform::CameraQrScanner> camera_scanner;
  std::shared_ptr<core::sync::NotifyRelayClient> relay;
  // Replaces the HTTP transport of every sync request (the self-test's
  // in-memory endpoint); empty: the controller's one libcurl transport.
  std::shared_ptr<core::s3::S3HttpTransport> s3_transport;
  // The time source of the sync driver; empty: the monotonic clock.
  std::shared_ptr<SyncClock> sync_clock;
  // The monotonic clock of the PIN back-off; empty: std::chrono::steady_clock.
  vault_flows::MonotonicClock clock;
  // The PIN key derivation of every PIN slot the controller opens or makes;
  // empty: PBKDF2 (core::pbkdf2_pin_key_deriver). Tests count or speed it up.
  core::PinKeyDeriver pin_key_deriver;
  // The whole-file write and the two-file exchange of every vault file
  // (VaultStore: saves, first run, the launch draft, the decoy, export,
  // import and restore); empty: platform::write_atomic and
  // platform::swap_files_atomic. Tests wrap them to make one step fail.
  VaultFileWrite write_file;
  VaultFileSwap swap_files;
  // The size limit of every vault file written (VaultStore); empty:
  // core::kVaultFileMaxBytes. Tests move it to the size a writer is about to write.
  VaultFileLimit vault_file_limit;
  // The built-in self-test runs: no relay connection and no sync polling
  // (focus changes start neither), and leaving the launch draft opens or
  // creates the vault without dialogs.
  bool self_test = false;
};

}  // namespace quorin::desktop
