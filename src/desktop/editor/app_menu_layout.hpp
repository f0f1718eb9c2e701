// The application menu's layout: its items, labels, accelerators and layout in
// the full and the decoy mode, and which items the controller's enable state
// enables. The main window's editor client rebuilds the menu when the mode
// changes; what each item does is in desktop/menu/app_menu.hpp.
//
// build_app_menu and menu_item_enabled are plain functions. MenuHandles
// applies an enable state through the shell, from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/editor/menu_state.hpp"
#include "desktop/shell/menu_model.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

// The ids of the menu's own items.
namespace menu_ids {
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kVideoPreviews = "video_previews";
inline constexpr std::string_view kImportEvernote = "import_evernote";
inline constexpr std::string_view kLockVault = "lock_vault";
inline constexpr std::string_view kImportVault = "import_vault";
inline constexpr std::string_view kExportVault = "export_vault";
inline constexpr std::string_view kRestorePrevious = "restore_previous";
inline constexpr std::string_view kSyncSettings = "sync_settings";
inline constexpr std::string_view kSyncNow = "sync_now";
inline constexpr std::string_view kRecoveryKey = "recovery_key";
inline constexpr std::string_view kQuit = "quit";
}  // namespace menu_ids

// Whether the item `id` is enabled for `state`; the preview item always is,
// and so are ids the table does not know.
[[nodiscard]] bool menu_item_enabled(std::string_view id, const MenuEnableState& state);

// The items of one built menu whose enabled state follows the controller.
class MenuHandles {
 public:
  explicit MenuHandles(MenuMode mode);
  [[nodiscard]] MenuMode mode() const { return mode_; }
  [[nodiscard]] const std::vector<std::string_view>& items() const { return items_; }
  // Enables or disables every item by the table; failures are ignored.
  void apply_enable_state(shell::Shell& shell, const MenuEnableState& state) const;

 private:
  MenuMode mode_;
  std::vector<std::string_view> items_;
};

struct AppMenu {
  shell::MenuBar bar;
  MenuHandles handles;
};

// The whole menu bar for `mode`, each item enabled by `state`, the preview
// item checked as given.
[[nodiscard]] AppMenu build_app_menu(MenuMode mode, const MenuEnableState& state, bool show_video_previews);

}  // namespace quorin::desktop
