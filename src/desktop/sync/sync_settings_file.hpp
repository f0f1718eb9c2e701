// The sync settings file ("sync-settings.json"): its writer. The reader is
// VaultSyncSettings::decode_stored in the core; installing new settings in
// the sync driver is SyncDriver::persist_sync_state (defined beside this
// writer, in sync_settings_file.cpp).
//
// Stateless and blocking (a file write and its flush): call from a blocking
// job. Writers of the same path are serialised by their callers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/sync/sync_settings.hpp"
#include "desktop/controller/vault_store.hpp"

namespace quorin::desktop {

// Replaces the file at `path` with the settings' compact JSON, atomically
// (the old file stays whole on any failure), creating the folder when
// missing, through the file seam of `seam` when given. "Could not save sync
// settings: " and the cause on failure.
[[nodiscard]] std::expected<void, std::string> save_sync_settings_atomic(const std::filesystem::path& path,
                                                                         const core::sync::VaultSyncSettings& settings,
                                                                         const VaultStore* seam = nullptr);

}  // namespace quorin::desktop
