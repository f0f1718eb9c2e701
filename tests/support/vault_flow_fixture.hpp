// A controller on real files in a fresh data folder, with the scriptable
// editor and dialog fakes, in-memory keychain stores, a monotonic clock the
// test moves by hand and a PIN derivation that counts its calls (fast by
// default, PBKDF2 on request). Helpers build answers, vaults and unlock
// configurations the way the pages and earlier runs would have left them.
//
// Threads: the fixture's methods are for the test thread; the clock and the
// deriver may be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/pin.hpp"
#include "core/unlock_config.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "fake_dialog_host.hpp"
#include "fake_editor_client.hpp"
#include "platform/atomic_file.hpp"
#include "platform/in_memory_keychain.hpp"
#include "platform/system_environment.hpp"
#include "run_task.hpp"
#include "support/temp_dir.hpp"

namespace quorin::testing {

// A monotonic clock that moves only when told to.
class ManualClock {
 public:
  [[nodiscard]] std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks_.load()));
  }
  void advance(std::chrono::steady_clock::duration by) {
    ticks_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }

 private:
  std::atomic<std::int64_t> ticks_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

// Counts every PIN derivation. Fast: one PBKDF2 round whatever the slot says
// (wrong PINs still fail); Real: the slot's own iteration count.
class CountingDeriver {
 public:
  enum class Speed { Fast, Real };
  explicit CountingDeriver(Speed speed = Speed::Fast) : speed_(speed) {}

  [[nodiscard]] core::PinKeyDeriver deriver() {
    return [this](std::string_view pin, std::span<const std::uint8_t> salt, std::uint32_t iterations) {
      ++count_;
      return core::derive_pin_wrapping_key(pin, salt, speed_.load() == Speed::Real ? iterations : 1);
    };
  }
  [[nodiscard]] std::size_t count() const { return count_.load(); }
  void set_speed(Speed speed) { speed_ = speed; }

 private:
  std::atomic<Speed> speed_;
  std::atomic<std::size_t> count_{0};
};

// The in-memory local unlock store, whose next key loads can be made to fail
// (a cancelled prompt, a failed authentication).
class ScriptedUnlockStore final : public platform::LocalUnlockStore {
 public:
  bool is_biometric_available() override { return biometric_available.load(); }
  bool has_unlock_key(const core::Uuid& vault_id) override { return keys_.has_unlock_key(vault_id); }
  platform::PlatformResult<core::VaultKey> load_unlock_key(const core::Uuid& vault_id,
                                                           std::string_view reason) override {
    {
      std::lock_guard lock(mutex_);
      reasons.emplace_back(reason);
      if (!load_failures.empty()) {
        platform::PlatformError failure = load_failures.front();
        load_failures.pop_front();
        return std::unexpected(std::move(failure));
      }
    }
    return keys_.load_unlock_key(vault_id, reason);
  }
  platform::PlatformResult<void> configure_unlock_key(const core::Uuid& vault_id, const core::VaultKey& key,
                                                      bool allow_password_fallback) override {
    return keys_.configure_unlock_key(vault_id, key, allow_password_fallback);
  }
  platform::PlatformResult<void> delete_unlock_key(const core::Uuid& vault_id) override {
    return keys_.delete_unlock_key(vault_id);
  }

  std::atomic<bool> biometric_available{false};  // as on Linux
  std::deque<platform::PlatformError> load_failures;
  std::vector<std::string> reasons;

 private:
  std::mutex mutex_;
  platform::InMemoryLocalUnlockStore keys_;
};

class FixedEnvironment final : public platform::SystemEnvironment {
 public:
  platform::PlatformResult<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/nowhere"); }
  std::string device_name() override { return "Test Desk"; }
  platform::DateLocaleConfig date_locale_config() override { return {"en-GB", "h23", "gregory", std::nullopt}; }
};

inline desktop::DialogResponse choice(std::string action) {
  return desktop::DialogResponse{desktop::DialogResponse::Choice{std::move(action)}};
}
inline desktop::DialogResponse text(std::string_view value) {
  return desktop::DialogResponse{desktop::DialogResponse::Text{core::SecretString(value)}};
}
inline desktop::DialogResponse cancelled() {
  return desktop::DialogResponse{desktop::DialogResponse::Cancelled{}};
}
inline desktop::DialogResponse biometric_config(core::BiometricTarget target, bool fallback) {
  return desktop::DialogResponse{desktop::DialogResponse::BiometricConfig{target, fallback}};
}

// The dialog kinds asked so far, in order ("login", "notice", ...).
inline std::vector<std::string> request_kinds(FakeDialogHost& dialogs) {
  std::lock_guard lock(dialogs.mutex);
  std::vector<std::string> kinds;
  for (const auto& request : dialogs.requests) kinds.emplace_back(desktop::kind_name(request));
  return kinds;
}

// The (title, message) of every notice asked so far.
inline std::vector<std::pair<std::string, std::string>> notices(FakeDialogHost& dialogs) {
  std::lock_guard lock(dialogs.mutex);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& request : dialogs.requests) {
    if (const auto* notice = std::get_if<desktop::DialogRequest::Notice>(&request.kind)) {
      found.emplace_back(notice->title, notice->message);
    }
  }
  return found;
}

inline std::string file_text(const std::filesystem::path& path) {
  return read_file(path).value_or("<missing>");
}

class VaultFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // A new controller (a new run of the program) on the same data folder.
  void restart() {
    stop();
    start();
  }

  void start() {
    runtime_ = std::make_unique<desktop::Runtime>(2, 2);
    editor_ = std::make_shared<FakeEditorClient>();
    dialogs_ = std::make_shared<FakeDialogHost>();
    desktop::HostDeps deps;
    deps.app_root = folder_.path();
    deps.local_unlock_store = store_;
    deps.s3_secret_store = std::make_shared<platform::InMemoryS3SecretStore>();
    deps.system_environment = std::make_shared<FixedEnvironment>();
    deps.editor = editor_;
    deps.dialogs = dialogs_;
    deps.clock = [this] { return clock_.now(); };
    deps.pin_key_deriver = deriver_.deriver();
    if (adjust_deps_) adjust_deps_(deps);
    controller_ = desktop::AppController::create(std::move(deps), true, *runtime_);
  }

  void stop() {
    if (!controller_) return;
    controller_->shutdown();
    runtime_->shutdown();
    controller_.reset();
  }

  template <typename T>
  T run(desktop::Task<T> task) {
    return run_task(*runtime_, std::move(task));
  }

  const platform::AppPaths& paths() { return controller_->paths(); }

  // Writes a vault holding `notebook_json` as the main (or decoy) vault file.
  core::NotebookVault write_vault(const core::VaultKey& key, std::string_view notebook_json,
                                  core::VaultRole role = core::VaultRole::Main) {
    auto vault = core::NotebookVault::create(core::as_bytes(notebook_json), key, kPhrase);
    EXPECT_TRUE(vault);
    const auto path = role == core::VaultRole::Decoy ? paths().decoy_vault_path() : paths().vault_path();
    EXPECT_TRUE(platform::write_atomic(path, vault->to_canonical_json_bytes()->span(), true));
    return *vault;
  }

  // The unlock configuration file as it stands, or nothing.
  std::optional<core::UnlockConfig> stored_config() {
    auto bytes = read_file(paths().unlock_config_path());
    if (!bytes) return std::nullopt;
    auto config = core::UnlockConfig::from_json_bytes(core::as_bytes(*bytes));
    if (!config) return std::nullopt;
    return *config;
  }

  // A main vault with `notebook` and a main PIN slot for `pin` in the stored configuration.
  core::NotebookVault vault_with_pin(const core::VaultKey& key, std::string_view pin,
                                     std::string_view notebook = R"({"notes":[],"sort":"updated"})") {
    core::NotebookVault vault = write_vault(key, notebook);
    core::UnlockConfig config;
    config.main.vault_id = vault.id;
    config.main.pin_slot = *core::wrap_key_with_pin(core::VaultRole::Main, vault.id, key, pin, deriver_.deriver());
    EXPECT_TRUE(platform::write_atomic(paths().unlock_config_path(), config.to_json_bytes()->span(), true));
    return vault;
  }

  // The decrypted notebook of the vault file at `path`.
  core::NotebookState notebook_on_disk(const std::filesystem::path& path, const core::VaultKey& key) {
    auto vault = core::read_vault_file(path);
    EXPECT_TRUE(vault) << path;
    if (!vault) return {};
    auto plain = vault->open(key);
    EXPECT_TRUE(plain);
    if (!plain) return {};
    auto state = core::read_notebook_state(plain->span());
    EXPECT_TRUE(state);
    return state ? *state : core::NotebookState{};
  }

  static constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

  TempDir folder_;
  ManualClock clock_;
  CountingDeriver deriver_;
  std::unique_ptr<desktop::Runtime> runtime_;
  std::shared_ptr<FakeEditorClient> editor_;
  std::shared_ptr<FakeDialogHost> dialogs_;
  // The keychain outlives a restart, as the system's does.
  std::shared_ptr<ScriptedUnlockStore> store_ = std::make_shared<ScriptedUnlockStore>();
  std::shared_ptr<desktop::AppController> controller_;
  // Changes the services of the next controller started (a test's failing file step, say).
  std::function<void(desktop::HostDeps&)> adjust_deps_;
};

}  // namespace quorin::testing
