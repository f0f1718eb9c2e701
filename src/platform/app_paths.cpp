/*
 * Builds the locations of the program's data by joining fixed names to a folder. Nothing here
 * touches the disk, so a returned path may name a file that does not exist. Existing data is found
 * by these names, so changing one leaves the old file behind.
 */
#include "platform/app_paths.hpp"

namespace quorin::platform {

std::filesystem::path app_data_dir_under_home(const std::filesystem::path& home) {
  // An empty home gives a relative path, resolved against the working directory.
  return home / ".local" / "share" / kAppDataFolderName;
}

std::filesystem::path AppPaths::vault_path() const {
  return root_ / "notebook.quorinvault";
}
std::filesystem::path AppPaths::decoy_vault_path() const {
  return root_ / "notebook-aux.quorinvault";
}
std::filesystem::path AppPaths::previous_vault_path() const {
  return root_ / "notebook.previous.quorinvault";
}
std::filesystem::path AppPaths::restoring_staging_path() const {
  return root_ / "notebook.restoring.quorinvault";
}
std::filesystem::path AppPaths::unlock_config_path() const {
  return root_ / "unlock-config.json";
}
std::filesystem::path AppPaths::sync_settings_path() const {
  return root_ / "sync-settings.json";
}
std::filesystem::path AppPaths::sync_cache_dir() const {
  return root_ / "sync-cache";
}
std::filesystem::path AppPaths::legacy_notes_path() const {
  return root_ / "notes.json";
}
std::filesystem::path AppPaths::legacy_sync_settings_path() const {
  return root_ / "folder-sync.json";
}

}  // namespace quorin::platform
