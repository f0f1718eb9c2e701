// DesktopPrefs: the desktop's own preferences, kept as "preferences.json" in
// the application data folder: {"showVideoPreviews": true or false}.
//
// Stateless file helpers; load and save block on the file system and may be
// called from any thread (the menu calls them on the main thread: the file is
// a few bytes).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/controller/vault_store.hpp"

namespace quorin::desktop {

// The preferences file in the application data folder.
inline constexpr std::string_view kPreferencesFileName = "preferences.json";

struct DesktopPrefs {
  // Whether video rows in the note list show poster thumbnails.
  bool show_video_previews = false;

  // The stored preferences; the defaults when the file is missing,
  // unreadable or not exactly one such record.
  [[nodiscard]] static DesktopPrefs load(const std::filesystem::path& app_root);
  // Replaces the file atomically, through the file seam of `seam` when
  // given; the file system's text on failure.
  [[nodiscard]] static std::expected<void, std::string> save(const DesktopPrefs& prefs,
                                                             const std::filesystem::path& app_root,
                                                             const VaultStore* seam = nullptr);
};

}  // namespace quorin::desktop
