// One synced device for controller tests: its own data folder with a main
// vault file, a controller with the scriptable editor and relay fakes, the
// bucket's secret, and a transport the test can hold, break or count.
// Methods are called from the test thread; the controller runs on the given
// runtime.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/s3/s3_http.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/controller/controller.hpp"
#include "platform/atomic_file.hpp"
#include "platform/in_memory_keychain.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_dialog_host.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_relay_client.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace quorin::testing {

// Waits in real time (at most `limit`) until `done` holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  return wait_until(done, limit);
}

// Passes requests to another transport; the test may hold them (each caller
// waits until release), make them fail as an unreachable host does, or count them.
class GatedTransport final : public core::s3::S3HttpTransport {
 public:
  explicit GatedTransport(std::shared_ptr<core::s3::S3HttpTransport> inner) : inner_(std::move(inner)) {}

  core::CoreResult<core::s3::S3HttpResponse> perform(const core::s3::S3HttpRequest& request) override {
    {
      std::unique_lock lock(mutex_);
      ++requests_;
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      --waiting_;
      if (unreachable_) {
        return std::unexpected(
            core::CoreError::with_text(core::CoreError::Kind::Network, "Could not connect to server"));
      }
    }
    auto response = inner_->perform(request);
    if (request.method == "PUT") {
      std::lock_guard lock(mutex_);
      last_put_done_ = std::chrono::steady_clock::now();
    }
    return response;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void set_unreachable(bool unreachable) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
  }
  // Waits (at most 15 s) until a request is held at the gate.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(15), [&] { return held_ && waiting_ > 0; });
  }
  std::uint64_t requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // When the latest upload's answer came back.
  std::chrono::steady_clock::time_point last_put_done() {
    std::lock_guard lock(mutex_);
    return last_put_done_;
  }

 private:
  std::shared_ptr<core::s3::S3HttpTransport> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool unreachable_ = false;
  std::uint64_t waiting_ = 0;
  std::uint64_t requests_ = 0;
  std::chrono::steady_clock::time_point last_put_done_{};
};

// The S3 secret store of one device; counts the reads, one per sync run.
class CountingSecretStore final : public platform::S3SecretStore {
 public:
  platform::PlatformResult<void> save_secret(const core::Uuid& vault_id, std::string_view secret) override {
    return inner_.save_secret(vault_id, secret);
  }
  std::optional<core::SecretString> load_secret(const core::Uuid& vault_id) override {
    {
      std::lock_guard lock(mutex_);
      last_load_ = std::chrono::steady_clock::now();
    }
    ++loads;
    return inner_.load_secret(vault_id);
  }
  void delete_secret(const core::Uuid& vault_id) override { inner_.delete_secret(vault_id); }
  // When the latest run began (a run reads the secret first).
  std::chrono::steady_clock::time_point last_load() {
    std::lock_guard lock(mutex_);
    return last_load_;
  }
  std::atomic<int> loads{0};

 private:
  platform::InMemoryS3SecretStore inner_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_load_{};
};

class SyncTestDevice {
 public:
  struct Options {
    std::shared_ptr<core::s3::S3HttpTransport> transport;  // wrapped in the gate
    core::sync::S3SyncConfig config;
    std::string secret;
    std::shared_ptr<desktop::SyncClock> clock;             // none: the monotonic clock
    std::shared_ptr<core::sync::NotifyRelayClient> relay;  // none: the scriptable fake
  };

  // A device whose main vault holds `vault` (sealed under `key`), installed
  // unlocked with sync settings for `options.config`; `write_file` replaces
  // the write of every vault file (none: platform::write_atomic).
  SyncTestDevice(desktop::Runtime& runtime, const core::NotebookVault& vault, const core::VaultKey& key,
                 Options options, desktop::VaultFileWrite write_file = {})
      : key_(key), gate_(std::make_shared<GatedTransport>(std::move(options.transport))) {
    desktop::HostDeps deps;
    deps.app_root = root_.path();
    deps.editor = editor_;
    deps.dialogs = dialogs_;
    deps.relay = options.relay ? std::move(options.relay) : relay_;
    deps.s3_secret_store = secrets_;
    deps.s3_transport = gate_;
    deps.sync_clock = std::move(options.clock);
    deps.write_file = std::move(write_file);
    (void)secrets_->save_secret(vault.id, options.secret);
    controller_ = desktop::AppController::create(std::move(deps), true, runtime);
    settings_ = core::sync::VaultSyncSettings{vault.id, std::move(options.config), std::nullopt};
    (void)platform::write_atomic(controller_->paths().vault_path(), vault.to_canonical_json_bytes()->span(), true);
    auto payload = vault.open(key);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, settings_);
  }

  // Stops what the device's controller would still start on its own (the
  // publish debounce, polling) and lets a running cycle end.
  ~SyncTestDevice() {
    controller_->shutdown();
    gate_->release();
    (void)idle();
    // Every task that holds the controller (an aborted debounce or polling
    // loop, a cycle's last steps, the save loop) has ended, so the runtime
    // can stop without abandoning one. An abandoned task would keep the
    // controller, and through its clock itself, alive for ever.
    if (!wait_until_sole_owner(controller_)) ADD_FAILURE() << "a task still holds the controller after 10 s";
  }
  SyncTestDevice(const SyncTestDevice&) = delete;
  SyncTestDevice& operator=(const SyncTestDevice&) = delete;

  desktop::AppController& controller() { return *controller_; }
  const std::shared_ptr<desktop::AppController>& shared() { return controller_; }
  FakeEditorClient& editor() { return *editor_; }
  FakeDialogHost& dialogs() { return *dialogs_; }
  const std::shared_ptr<FakeEditorClient>& shared_editor() { return editor_; }
  // The fake, when no relay client was given.
  FakeRelayClient& relay() { return *relay_; }
  GatedTransport& gate() { return *gate_; }
  CountingSecretStore& secrets() { return *secrets_; }
  const core::sync::VaultSyncSettings& settings() const { return settings_; }

  // The vault file's bytes, and the notebook it holds.
  std::string vault_file() const {
    std::ifstream file(controller_->paths().vault_path(), std::ios::binary);
    return rest_of(file);
  }
  core::NotebookState vault_file_state() const {
    auto vault = core::NotebookVault::from_json_bytes(core::as_bytes(vault_file()));
    auto payload = vault->open(key_);
    return *core::sync::NoteSync::state(payload->span(), vault->id);
  }
  std::string settings_file() const {
    std::ifstream file(controller_->paths().sync_settings_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // The editor's save of one note.
  void save(const core::Note& note, const std::string& sort = "updated") {
    controller_->handle_save(nlohmann::json{{"note", core::to_json_value(note)}, {"sort", sort}}, true);
  }
  // The editor's save of the whole list.
  void save_all(const std::vector<core::Note>& notes, const std::string& sort = "updated") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& note : notes) list.push_back(core::to_json_value(note));
    controller_->handle_save(nlohmann::json{{"notes", std::move(list)}, {"sort", sort}}, false);
  }
  // Waits until every queued save is written.
  bool saves_written(desktop::Runtime& runtime) { return run_task(runtime, controller_->wait_for_saves(true)); }
  // Waits (real time) until no cycle is in flight.
  bool idle() {
    return eventually([&] { return !quorin::testing::ControllerTestAccess(*controller_).is_sync_in_flight(); });
  }
  // Runs one cycle with these flags to its end; false when it was refused.
  bool cycle(desktop::Runtime& runtime, bool pull, bool opening, bool background) {
    auto handle = controller_->request_sync({.pull = pull, .opening = opening, .background = background});
    if (!handle) return false;
    auto joined = run_task(runtime, handle->join());
    return joined.has_value();
  }

 private:
  testing::TempDir root_{"quorin-sync-device"};
  core::VaultKey key_;
  std::shared_ptr<FakeEditorClient> editor_ = std::make_shared<FakeEditorClient>();
  std::shared_ptr<FakeDialogHost> dialogs_ = std::make_shared<FakeDialogHost>();
  std::shared_ptr<FakeRelayClient> relay_ = std::make_shared<FakeRelayClient>();
  std::shared_ptr<CountingSecretStore> secrets_ = std::make_shared<CountingSecretStore>();
  std::shared_ptr<GatedTransport> gate_;
  core::sync::VaultSyncSettings settings_;
  std::shared_ptr<desktop::AppController> controller_;
};

}  // namespace quorin::testing
