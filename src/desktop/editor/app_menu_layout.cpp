/*
 * Builds the menu bar and decides from one enable state which of its items can be used.
 * build_app_menu makes three submenus, and each entry that goes through item() starts with the
 * answer of menu_item_enabled. The MenuHandles returned beside the bar holds ids chosen for the
 * same mode, and its apply_enable_state asks the same table again when the state changes, so the
 * first build and later updates agree.
 */
#include "desktop/editor/app_menu_layout.hpp"

namespace quorin::desktop {
namespace {

using shell::MenuItem;
using shell::MenuRole;
namespace ids = menu_ids;

// The six items the decoy menu leaves out.
constexpr std::string_view kFullMenuOnly[] = {ids::kImportVault,  ids::kExportVault, ids::kRestorePrevious,
                                              ids::kSyncSettings, ids::kSyncNow,     ids::kRecoveryKey};

MenuItem item(std::string_view id, std::string_view label, const MenuEnableState& state,
              std::string_view accelerator = {}) {
  return MenuItem::action(std::string(id), std::string(label), std::string(accelerator), menu_item_enabled(id, state));
}

// The preview item and quit are made without item(), so the state does not reach them here. Quit
// is also absent from MenuHandles, so later updates leave it alone.
MenuItem application_submenu(const MenuEnableState& state, bool show_video_previews) {
  return MenuItem::submenu(
      "QuorinNote",
      {MenuItem::standard(MenuRole::about, "About QuorinNote"), MenuItem::separator(),
       item(ids::kSettings, "Settings…", state, "CmdOrCtrl+,"),
       MenuItem::check(std::string(ids::kVideoPreviews), "Show Video Previews in List", show_video_previews),
       MenuItem::separator(), MenuItem::action(std::string(ids::kQuit), "Quit QuorinNote", "CmdOrCtrl+Q")});
}

// The ids added for Main are the six in kFullMenuOnly. An item added here alone would keep the
// enabled state it was built with, since apply_enable_state would not know its id.
MenuItem file_submenu(MenuMode mode, const MenuEnableState& state) {
  std::vector<MenuItem> items{item(ids::kImportEvernote, "Import Evernote Export…", state)};
  if (mode == MenuMode::Main) {
    items.push_back(MenuItem::separator());
    items.push_back(item(ids::kImportVault, "Import Vault from File…", state));
    items.push_back(item(ids::kExportVault, "Export Vault to File…", state));
    items.push_back(item(ids::kRestorePrevious, "Restore Previous Vault…", state));
    items.push_back(MenuItem::separator());
    items.push_back(item(ids::kSyncSettings, "Sync Settings…", state));
    items.push_back(item(ids::kSyncNow, "Sync Now", state, "CmdOrCtrl+R"));
    items.push_back(MenuItem::separator());
    items.push_back(item(ids::kRecoveryKey, "Recovery Key…", state, "CmdOrCtrl+Shift+K"));
  }
  items.push_back(MenuItem::separator());
  items.push_back(item(ids::kLockVault, "Lock Vault", state, "CmdOrCtrl+L"));
  return MenuItem::submenu("&File", std::move(items));
}

MenuItem edit_submenu() {
  return MenuItem::submenu("&Edit", {MenuItem::standard(MenuRole::undo, "Undo", "CmdOrCtrl+Z"),
                                     MenuItem::standard(MenuRole::redo, "Redo", "CmdOrCtrl+Shift+Z"),
                                     MenuItem::separator(), MenuItem::standard(MenuRole::cut, "Cut", "CmdOrCtrl+X"),
                                     MenuItem::standard(MenuRole::copy, "Copy", "CmdOrCtrl+C"),
                                     MenuItem::standard(MenuRole::paste, "Paste", "CmdOrCtrl+V"),
                                     MenuItem::standard(MenuRole::select_all, "Select All", "CmdOrCtrl+A")});
}

}  // namespace

bool menu_item_enabled(std::string_view id, const MenuEnableState& s) {
  // Does not test decoy_open, so settings, the Evernote import and the lock stay usable while a
  // decoy vault is open with its key present.
  const bool ready = !s.composing_at_launch && !s.closing && !s.replace_in_progress && s.vault_open && s.key_present;
  // Leaves vault_open out, so an import needs only replace_allowed on top of this and works with
  // no vault open. An open decoy makes it false, and with it all six items of the full menu.
  const bool full_base = !s.composing_at_launch && !s.closing && !s.decoy_open;
  if (id == ids::kSettings || id == ids::kImportEvernote) return ready;
  if (id == ids::kLockVault) return ready && !s.sensitive_display_in_progress;
  if (id == ids::kImportVault) return full_base && s.replace_allowed;
  if (id == ids::kRestorePrevious) return full_base && s.replace_allowed && s.previous_vault_exists;
  if (id == ids::kExportVault || id == ids::kSyncSettings) return full_base && !s.replace_in_progress && s.vault_open;
  if (id == ids::kSyncNow) return full_base && !s.replace_in_progress && s.vault_open && s.sync_configured;
  if (id == ids::kRecoveryKey) return full_base && s.vault_open && s.key_present && !s.sensitive_display_in_progress;
  return true;
}

// Main gives 4 + 6 = 10 ids, the decoy menu 4. The views point at constants that live as long as
// the program, so copies of the handles stay valid.
MenuHandles::MenuHandles(MenuMode mode)
    : mode_(mode), items_{ids::kSettings, ids::kImportEvernote, ids::kLockVault, ids::kVideoPreviews} {
  if (mode == MenuMode::Main) items_.insert(items_.end(), std::begin(kFullMenuOnly), std::end(kFullMenuOnly));
}

void MenuHandles::apply_enable_state(shell::Shell& shell, const MenuEnableState& state) const {
  for (auto id : items_) shell.set_menu_item_enabled(std::string(id), menu_item_enabled(id, state));
}

AppMenu build_app_menu(MenuMode mode, const MenuEnableState& state, bool show_video_previews) {
  return AppMenu{{application_submenu(state, show_video_previews), file_submenu(mode, state), edit_submenu()},
                 MenuHandles(mode)};
}

}  // namespace quorin::desktop
