// The labels of the application's three windows; the shell finds windows by
// label only, and IPC commands check the calling window's label against them.
#pragma once

#include <string_view>

namespace quorin::desktop {

// The editor page and its modal dialogs.
inline constexpr std::string_view kMainWindowLabel = "main";
// The settings window.
inline constexpr std::string_view kSettingsWindowLabel = "settings";
// The window that shows recovery phrases and pairing codes.
inline constexpr std::string_view kSensitiveWindowLabel = "sensitive";

}  // namespace quorin::desktop
