#include "desktop/sync/sync_settings_file.hpp"

#include <filesystem>
#include <system_error>

#include "desktop/sync/sync_driver.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {

std::expected<void, std::string> save_sync_settings_atomic(const std::filesystem::path& path,
                                                           const core::sync::VaultSyncSettings& settings,
                                                           const VaultStore* seam) {
  // Our writer cannot fail to encode a record, so only the write can fail.
  const core::SecretBytes bytes = core::sync::to_compact_json(settings);
  auto written =
      seam != nullptr ? seam->write_file(path, bytes.span(), true) : platform::write_atomic(path, bytes.span(), true);
  if (!written) {
    return std::unexpected("Could not save sync settings: " + written.error().message());
  }
  return {};
}

std::expected<void, std::string> SyncDriver::persist_sync_state(core::sync::VaultSyncSettings settings) {
  // 1. Which vault the settings in use belong to.
  std::optional<core::Uuid> previous_vault;
  {
    auto sync = sync_.lock();
    if (sync->vault_sync_settings() && sync->vault_sync_settings()->vault_id != settings.vault_id) {
      previous_vault = sync->vault_sync_settings()->vault_id;
    }
  }
  // 2. The new file. A failed write leaves the file, the settings in use and
  //    their secret exactly as they were, so sync keeps working.
  if (auto saved = save_sync_settings_atomic(paths_.sync_settings_path(), settings, &store_); !saved) return saved;
  // 3. The new settings are in use from here on; a cycle started under the
  //    old ones records nothing.
  { sync_.lock()->replace_settings(std::move(settings)); }
  // 4. Only now is the previous vault's secret of no further use.
  if (previous_vault && deps_.s3_secret_store) deps_.s3_secret_store->delete_secret(*previous_vault);
  if (previous_vault) host_.forget_media_bucket();
  // 5. The relay for the new relay setting, and menus and progress.
  update_notify_relay();
  sync_menus_and_progress();
  return {};
}

std::expected<void, std::string> SyncDriver::set_sync_state_for_self_test(
    std::optional<core::sync::VaultSyncSettings> settings) {
  if (settings) {
    if (auto saved = save_sync_settings_atomic(paths_.sync_settings_path(), *settings, &store_); !saved) return saved;
  } else {
    std::error_code ignored;  // an absent file is what removal wants anyway
    std::filesystem::remove(paths_.sync_settings_path(), ignored);
  }
  { sync_.lock()->replace_settings(std::move(settings)); }
  sync_menus_and_progress();
  return {};
}

}  // namespace quorin::desktop
