// AppPaths: the one place that names the files and folders kept in the
// application data folder, so no other code spells a file name.
//
// An immutable value: nothing is created or examined on disk, and it may be
// shared and read from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorin::platform {

// The application data folder's own name.
inline constexpr std::string_view kAppDataFolderName = "Virireda RO Voruredev";

// The application data folder for a user whose home folder is `home`: the
// XDG default data folder ($HOME/.local/share) with the folder name above.
[[nodiscard]] std::filesystem::path app_data_dir_under_home(const std::filesystem::path& home);

class AppPaths {
 public:
  explicit AppPaths(std::filesystem::path root) : root_(std::move(root)) {}

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // The main vault.
  [[nodiscard]] std::filesystem::path vault_path() const;
  // The decoy vault.
  [[nodiscard]] std::filesystem::path decoy_vault_path() const;
  // The vault kept from before the last import or restore.
  [[nodiscard]] std::filesystem::path previous_vault_path() const;
  // Scratch name used while the vault and the previous vault are exchanged.
  [[nodiscard]] std::filesystem::path restoring_staging_path() const;
  [[nodiscard]] std::filesystem::path unlock_config_path() const;
  [[nodiscard]] std::filesystem::path sync_settings_path() const;
  // Folder of the sync engine's object cache.
  [[nodiscard]] std::filesystem::path sync_cache_dir() const;
  // Plaintext notes of an older layout, read once for migration.
  [[nodiscard]] std::filesystem::path legacy_notes_path() const;
  // Sync settings of an older layout, read once for migration.
  [[nodiscard]] std::filesystem::path legacy_sync_settings_path() const;

 private:
  std::filesystem::path root_;
};

}  // namespace quorin::platform
