// One sync run of the open vault against its bucket: publish the vault's
// local changes and, when pulling, receive and merge the other devices'
// changes. The run works on copies and hands everything back in a
// SyncRunResult; it writes only bucket objects and the engine's object cache,
// never the vault file or the sync settings file (the controller applies the
// result).
//
// A run blocks for its whole length (network requests and decryption): call
// perform_sync from a blocking job, never from a task. It takes no lock of the
// controller and changes none of its inputs. RecordingSyncBackend is shared by
// one run and the engine it builds; its list has its own mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/s3/s3_http.hpp"
#include "core/state.hpp"
#include "core/sync/sync_backend.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "desktop/controller/sync_run_result.hpp"
#include "platform/s3_secret_store.hpp"

namespace quorin::desktop {

// A SyncBackend that passes every call to `inner` and notes each object that
// write_once newly created. Thread-safe.
class RecordingSyncBackend final : public core::sync::SyncBackend {
 public:
  explicit RecordingSyncBackend(std::shared_ptr<core::sync::SyncBackend> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] bool is_remote() const override { return inner_->is_remote(); }
  [[nodiscard]] core::CoreResult<bool> has_checkpoint() override { return inner_->has_checkpoint(); }
  [[nodiscard]] core::CoreResult<std::vector<core::sync::RemoteSyncObject>> list(core::sync::ListScope scope) override {
    return inner_->list(scope);
  }
  [[nodiscard]] core::CoreResult<core::Bytes> read(std::string_view logical_name, std::uint64_t max_size) override {
    return inner_->read(logical_name, max_size);
  }
  [[nodiscard]] core::CoreResult<core::sync::WriteOnceOutcome> write_once(std::string_view logical_name,
                                                                          std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] core::CoreResult<core::sync::BucketStorageUsage> compute_usage(
      std::optional<std::int64_t> soft_limit) override {
    return inner_->compute_usage(soft_limit);
  }
  void use_epoch(std::optional<std::string> epoch) override { inner_->use_epoch(std::move(epoch)); }

  // Moves the noted objects out, leaving an empty list.
  [[nodiscard]] std::vector<UploadedObject> take_created();

 private:
  std::shared_ptr<core::sync::SyncBackend> inner_;
  std::mutex mutex_;
  std::vector<UploadedObject> created_;  // guarded by mutex_
};

// The longest a run may take: its requests end there, however the server
// answers (one that trickles keeps each request alive), and the next run
// goes on from what the object cache holds.
inline constexpr std::chrono::minutes kSyncRunTimeLimit{5};

// One run against the vault's S3 bucket. The settings must belong to the
// vault and the secret store must hold the bucket's secret; otherwise the
// result says so and nothing is contacted. `transport` replaces the default
// HTTP transport (the self-test's in-memory endpoint). Raising `cancel` ends
// the run at its next request (the one under way too, where the transport
// can stop it). `synced` is what the latest idle run found (see
// SyncedPayload): when `vault` holds that very payload, the run asks the
// bucket for its checkpoint and its listing and, with nothing new there,
// ends without decrypting the vault or hashing a note. No request goes on
// past `time_limit` from the start. Never fails: every failure ends in the
// result's message.
[[nodiscard]] SyncRunResult perform_sync(const core::sync::VaultSyncSettings& settings,
                                         const core::NotebookVault& vault, const core::VaultKey& key,
                                         platform::S3SecretStore& secret_store, bool pull,
                                         const std::optional<std::filesystem::path>& cache_dir,
                                         std::shared_ptr<core::s3::S3HttpTransport> transport,
                                         core::s3::CancelFlag cancel = {},
                                         std::shared_ptr<const SyncedPayload> synced = {},
                                         std::chrono::steady_clock::duration time_limit = kSyncRunTimeLimit);

// What publishing a fresh checkpoint gives: the notebook with its cursor on
// the new epoch (edits that were held back now beside the version they were
// made on), and the objects created.
struct FreshCheckpoint {
  core::NotebookState state;
  std::vector<UploadedObject> uploaded;
};

// Publishes the vault's notebook as a fresh checkpoint that every device of
// the vault moves to at its next sync, leaving behind whatever the bucket
// lost or holds damaged. The settings must belong to the vault and the
// secret store must hold its secret; the error text otherwise, and for any
// failure on the way ("Could not publish a fresh checkpoint: " and the cause).
// Blocking: call from a blocking job.
[[nodiscard]] std::expected<FreshCheckpoint, std::string> perform_fresh_checkpoint(
    const core::sync::VaultSyncSettings& settings, const core::NotebookVault& vault, const core::VaultKey& key,
    platform::S3SecretStore& secret_store, const std::optional<std::filesystem::path>& cache_dir,
    std::shared_ptr<core::s3::S3HttpTransport> transport, core::s3::CancelFlag cancel = {});

// The run's work once its backend is built: decode, bind, publish and, when
// pulling, receive, against `backend` (wrapped in a recorder here).
[[nodiscard]] SyncRunResult perform_sync_with_backend(std::shared_ptr<core::sync::SyncBackend> backend,
                                                      const core::NotebookVault& vault, const core::VaultKey& key,
                                                      bool pull, const std::optional<std::filesystem::path>& cache_dir,
                                                      std::shared_ptr<const SyncedPayload> synced = {});

}  // namespace quorin::desktop
