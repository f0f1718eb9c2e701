/*
 * Prepares the ground for a self-test run: a fresh folder under the system's temporary directory,
 * and a HostDeps rooted at whatever folder the caller passes in. Neither function calls the other,
 * so the caller makes the folder first and hands its path on. The S3 transport and the secret
 * store also come from the caller, who can keep references to the same objects that go into the
 * bundle.
 */
#include "desktop/self_test/self_test_deps.hpp"

#include <chrono>
#include <system_error>

#include "core/sync/relay_client.hpp"
#include "core/uuid.hpp"
#include "desktop/self_test/self_test_recorder.hpp"
#include "platform/linux/linux_system_environment.hpp"
#include "platform/linux/websocket_notify_socket.hpp"
#include "platform/portable_platform.hpp"
#include "platform/std_notify_scheduler.hpp"

namespace quorin::desktop::self_test {

std::expected<std::filesystem::path, std::string> new_self_test_dir() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(error.message());
  auto uuid = core::Uuid::new_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is raised to 0: the name then ends in
  // "-0" instead of, say, "--5".
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::filesystem::path dir = temp / ("Notebook-test-" + uuid->lower() + "-" + std::to_string(nanos));
  // An existing folder is no error for create_directories, so it is the UUID and the time in the
  // name that keep runs apart.
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  return dir;
}

HostDeps build_self_test_deps(std::filesystem::path root, std::shared_ptr<EditorClient> editor,
                              std::shared_ptr<DialogHost> dialogs,
                              std::shared_ptr<core::s3::SelfTestS3Transport> s3_transport,
                              std::shared_ptr<platform::InMemoryS3SecretStore> s3_secrets) {
  HostDeps deps;
  deps.app_root = std::move(root);
  auto unlock_store = std::make_shared<platform::InMemoryLocalUnlockStore>();
  // Must come before the move below, which leaves unlock_store empty.
  unlock_store->biometric_available.store(true);
  deps.local_unlock_store = std::move(unlock_store);
  deps.s3_secret_store = std::move(s3_secrets);
  deps.device_authenticator = std::make_shared<platform::UnsupportedDeviceAuthenticator>();
  deps.clipboard = std::make_shared<platform::UnsupportedSensitiveClipboard>();
  deps.system_environment = std::make_shared<platform::LinuxSystemEnvironment>();
  deps.editor = std::move(editor);
  deps.dialogs = std::move(dialogs);
  deps.recorder = std::make_shared<SelfTestRecorder>();
  // Made as at a normal start (its timer thread starts here), with a fixed
  // jitter; the self-test flag keeps it from ever connecting.
  deps.relay = core::sync::RelayClient::create(platform::StdNotifyScheduler::create(),
                                               platform::websocket_socket_factory(), [] { return 0.5; });
  deps.s3_transport = std::move(s3_transport);
  deps.self_test = true;
  return deps;
}

}  // namespace quorin::desktop::self_test
