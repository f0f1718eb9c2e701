/*
 * Checks that each listed path method joins its fixed file name directly onto the root given to
 * the constructor, and that the data folder is derived from a home path alone.
 */
#include "platform/app_paths.hpp"

#include <gtest/gtest.h>

namespace quorin::platform {
namespace app_paths_test {
namespace {

TEST(AppPathsTest, NamesEveryFileInTheRootFolder) {
  struct Case {
    std::filesystem::path (AppPaths::*method)() const;
    const char* name;
  };
  // Nothing enumerates the class's methods, so a new path method goes untested until it gets a row
  // here.
  const Case kCases[] = {
      {&AppPaths::vault_path, "notebook.quorinvault"},
      {&AppPaths::decoy_vault_path, "notebook-aux.quorinvault"},
      {&AppPaths::previous_vault_path, "notebook.previous.quorinvault"},
      {&AppPaths::restoring_staging_path, "notebook.restoring.quorinvault"},
      {&AppPaths::unlock_config_path, "unlock-config.json"},
      {&AppPaths::sync_settings_path, "sync-settings.json"},
      {&AppPaths::sync_cache_dir, "sync-cache"},
      {&AppPaths::legacy_notes_path, "notes.json"},
      {&AppPaths::legacy_sync_settings_path, "folder-sync.json"},
  };
  const std::filesystem::path root = "/home/ann/.local/share/Virireda RO Voruredev";
  const AppPaths paths(root);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path = (paths.*c.method)();
    // Compares the raw text, since path equality works by component and would accept a doubled
    // separator.
    EXPECT_EQ(path.native(), root.native() + "/" + c.name);
    EXPECT_EQ(path.parent_path(), root);
  }
}

TEST(AppPathsTest, DataFolderIsTheXdgDataFolderUnderHome) {
  EXPECT_EQ(app_data_dir_under_home("/home/ann").native(), "/home/ann/.local/share/Virireda RO Voruredev");
  // A trailing slash on the home folder must not yield "/home/ann//.local".
  EXPECT_EQ(app_data_dir_under_home("/home/ann/").native(), "/home/ann/.local/share/Virireda RO Voruredev");
}

}  // namespace
}  // namespace app_paths_test
}  // namespace quorin::platform
