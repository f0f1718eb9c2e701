// The three changes the settings window makes to the sync settings of a
// vault already connected: measuring its bucket usage, storing the relay
// setting, and disconnecting it from the bucket.
//
// The sync settings file is written only while the settings in memory still
// name the vault the write is for, with the value taken under the sync
// driver's lock and written after it is released, all under the settings
// file's own mutex: a disconnect (which removes the settings under the lock,
// then the file under that mutex) is never undone by a write that finishes
// after it.
#include <filesystem>

#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/notify_relay.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/sync/sync_settings_file.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kNoActiveVault = "No active vault.";
constexpr std::string_view kUsageNotConfigured = "S3 sync is not configured for this vault.";
constexpr std::string_view kUsageOtherVault = "Sync belongs to another vault.";
constexpr std::string_view kMissingSecret = "Missing S3 secret access key in keychain/store.";
constexpr std::string_view kRelayNotConfigured = "S3 sync is not configured.";
constexpr std::string_view kRelayOtherVault = "S3 sync belongs to a different vault.";
constexpr std::string_view kSyncDisconnected = "Sync disconnected";

// The sync settings of the vault open now, for a card of the settings window
// (read under the session and sync locks, `session` and `sync`), or the text
// saying why there are none: each card words its refusals its own way.
std::expected<const core::sync::VaultSyncSettings*, std::string> open_vault_settings(const auto& session,
                                                                                     const auto& sync,
                                                                                     std::string_view not_configured,
                                                                                     std::string_view other_vault) {
  if (session->role() == core::VaultRole::Decoy) return std::unexpected(std::string(kSyncUnavailable));
  if (!session->unlocked()) return std::unexpected(std::string(kNoActiveVault));
  if (!sync->vault_sync_settings()) return std::unexpected(std::string(not_configured));
  if (sync->vault_sync_settings()->vault_id != session->vault()->id) return std::unexpected(std::string(other_vault));
  return &*sync->vault_sync_settings();
}

}  // namespace

Task<std::expected<UsageViewDto, std::string>> SyncDriver::refresh_bucket_usage(core::s3::CancelFlag cancel) {
  // 1. What to measure, checked and copied in one hold.
  core::sync::S3SyncConfig config;
  core::Uuid vault_id;
  {
    auto session = session_.lock();
    auto sync = sync_.lock();
    auto settings = open_vault_settings(session, sync, kUsageNotConfigured, kUsageOtherVault);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    config = (*settings)->config;
    vault_id = (*settings)->vault_id;
  }
  // The keychain is asked without a lock held; step 4 checks again which
  // settings are in use.
  std::optional<core::SecretString> secret;
  if (deps_.s3_secret_store) secret = deps_.s3_secret_store->load_secret(vault_id);
  if (!secret) co_return std::unexpected(std::string(kMissingSecret));

  // 2. and 3. The measurement, off the task threads; the secret is wiped
  // with the backend.
  auto measure = [config, vault_id, secret = std::move(*secret), transport = sync_transport_,
                  cancel = std::move(cancel)]() mutable -> std::expected<core::sync::BucketStorageUsage, std::string> {
    const std::optional<std::int64_t> soft_limit = config.soft_quota_bytes;
    core::s3::S3SyncBackend backend(std::move(config), std::move(secret), vault_id, std::move(transport));
    if (cancel) backend.cancel_with(std::move(cancel));
    auto usage = backend.compute_usage(soft_limit);
    if (!usage) return std::unexpected(usage.error().message());
    return std::move(*usage);
  };
  auto measuring = run_blocking(runtime_.blocking(), std::move(measure));
  auto measured = co_await std::move(measuring);
  if (!measured) co_return std::unexpected(std::move(measured.error()));
  if (!*measured) co_return std::unexpected(std::move(measured->error()));
  core::sync::BucketStorageUsage usage = std::move(**measured);

  // 4. Recorded only in the settings of the vault measured. Settings that
  // were removed meanwhile stay removed: writing the file again would bring
  // sync back at the next opening of the vault.
  {
    std::lock_guard file(settings_file_mutex_);
    std::optional<core::sync::VaultSyncSettings> updated;
    {
      auto sync = sync_.lock();
      if (sync->vault_sync_settings() && sync->vault_sync_settings()->vault_id == vault_id) {
        updated = core::sync::VaultSyncSettings{vault_id, sync->vault_sync_settings()->config, usage};
        // The settings in memory carry the new usage also when the file cannot be written.
        sync->update_settings(*updated);
      }
    }
    if (updated) (void)save_sync_settings_atomic(paths_.sync_settings_path(), *updated, &store_);
  }
  // 5.
  co_return UsageViewDto::from_bucket_usage(usage);
}

void SyncDriver::measure_bucket_usage_again() {
  // Handed to the task pool under the lock that shutdown marks: from the
  // upload thread, work handed over after that mark could find the pools
  // gone. Posted rather than spawned here: a spawn from a task thread may
  // start the task at once, on this thread, under this lock.
  auto sync = sync_.lock();
  if (!sync->want_usage_measurement()) return;
  asio::post(runtime_.tasks(), [self = self()]() mutable {
    Executor tasks = self->runtime_.tasks();
    spawn_detached(std::move(tasks), usage_measuring_task(std::move(self)));
  });
}

Task<void> SyncDriver::usage_measuring_task(std::shared_ptr<SyncDriver> self) {
  for (;;) {
    // Shutdown raises the flag: a slow bucket then cannot hold the
    // blocking pool, whose shutdown waits for its jobs.
    std::optional<std::shared_ptr<std::atomic<bool>>> cancel = self->sync_.lock()->take_usage_measurement();
    if (!cancel) co_return;
    auto measuring = self->refresh_bucket_usage(std::move(*cancel));
    if (co_await std::move(measuring)) self->push_settings_sync_status();
  }
}

std::expected<InstantSyncViewDto, std::string> SyncDriver::save_notify_url(bool enabled, std::string_view custom_url) {
  // 1.
  auto stored = core::sync::NotifyRelay::stored_value(enabled, custom_url);
  if (!stored) return std::unexpected(stored.error().message());
  // 2. to 4. Checked under the locks, written after them, and installed if
  // the same settings are still in use; a failed write leaves the settings
  // in use as they were.
  core::sync::S3SyncConfig config;
  {
    std::lock_guard file(settings_file_mutex_);
    core::sync::VaultSyncSettings updated;
    {
      auto session = session_.lock();
      auto sync = sync_.lock();
      auto settings = open_vault_settings(session, sync, kRelayNotConfigured, kRelayOtherVault);
      if (!settings) return std::unexpected(std::move(settings.error()));
      updated = **settings;
    }
    updated.config.notify_url = *stored;
    if (auto saved = save_sync_settings_atomic(paths_.sync_settings_path(), updated, &store_); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    config = updated.config;
    auto sync = sync_.lock();
    // Settings removed or replaced meanwhile stay as they are.
    if (!sync->vault_sync_settings() || sync->vault_sync_settings()->vault_id != updated.vault_id) {
      return std::unexpected(std::string(kRelayNotConfigured));
    }
    sync->update_settings(std::move(updated));
  }
  // 5. and 6.
  update_notify_relay();
  restart_sync_polling_if_needed();
  return build_instant_sync_view(config);
}

Task<void> SyncDriver::disconnect_sync_interactive() {
  // 1. and 2. The pages on this platform say "device", not "Mac".
  if (session_.role() == core::VaultRole::Decoy || !deps_.dialogs) co_return;
  auto asking = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::ConfirmDisconnectSync{false}});
  DialogResponse answer = co_await std::move(asking);
  const auto* confirmed = std::get_if<DialogResponse::Confirmed>(&answer.kind);
  if (confirmed == nullptr || !confirmed->confirmed) co_return;

  // 3. and 4.
  stop_sync_polling();
  std::optional<TaskHandle<void>> publish;
  std::vector<core::Uuid> forgotten;
  {
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (sync->vault_sync_settings()) forgotten.push_back(sync->vault_sync_settings()->vault_id);
    if (session->vault() && (forgotten.empty() || forgotten.front() != session->vault()->id)) {
      forgotten.push_back(session->vault()->id);
    }
    publish = sync->disconnect();
  }
  if (publish) publish->abort();
  // 5. and 6. Failures (a secret or a file already gone) change nothing.
  if (deps_.s3_secret_store) {
    for (const core::Uuid& vault_id : forgotten) deps_.s3_secret_store->delete_secret(vault_id);
  }
  host_.forget_media_bucket();
  {
    std::lock_guard file(settings_file_mutex_);
    std::error_code ignored;
    std::filesystem::remove(paths_.sync_settings_path(), ignored);
  }
  // 7.
  update_notify_relay();
  sync_menus_and_progress();
  set_sync_status(std::string(kSyncDisconnected), false);
}

}  // namespace quorin::desktop
