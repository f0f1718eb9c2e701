#include "desktop/menu/app_menu.hpp"

#include <nlohmann/json.hpp>

#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/desktop_prefs.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/settings/settings_state.hpp"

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

MenuItem application_submenu(const MenuEnableState& state, bool show_video_previews) {
  return MenuItem::submenu(
      "QuorinNote",
      {MenuItem::standard(MenuRole::about, "About QuorinNote"), MenuItem::separator(),
       item(ids::kSettings, "Settings…", state, "CmdOrCtrl+,"),
       MenuItem::check(std::string(ids::kVideoPreviews), "Show Video Previews in List", show_video_previews),
       MenuItem::separator(), MenuItem::action(std::string(ids::kQuit), "Quit QuorinNote", "CmdOrCtrl+Q")});
}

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

// A detached task running one controller flow, holding the controller for its run.
void spawn_flow(const std::shared_ptr<AppController>& controller, Task<void> (AppController::*flow)()) {
  spawn_detached(controller->runtime().tasks(),
                 [](std::shared_ptr<AppController> self, Task<void> (AppController::*run)()) -> Task<void> {
                   auto running = ((*self).*run)();
                   co_await std::move(running);
                 }(controller, flow));
}

void export_vault(shell::Shell& shell, const std::shared_ptr<AppController>& controller,
                  const std::shared_ptr<EditorClient>& editor) {
  shell.pick_file_to_save(shell::FileFilter{"QuorinNote Vault", {"quorinvault"}}, core::default_export_file_name(),
                          [controller, editor](shell::PickedFile picked) {
                            // On the picker's own thread: the export is written here.
                            if (!picked) {
                              editor->emit_dialog_notice(std::string(kExportErrorNotice),
                                                         std::string(kExportPathUnresolved) + picked.error());
                              return;
                            }
                            if (!*picked) return;
                            if (auto exported = controller->export_vault_to_path(**picked); !exported) {
                              editor->emit_dialog_notice(std::string(kExportErrorNotice), exported.error());
                              return;
                            }
                            editor->set_status(std::string(kVaultExported));
                          });
}

// Runs the import of a picked export; a failure is shown as a notice in the
// main window, a success by the import's own status line.
Task<void> run_evernote_import(std::shared_ptr<AppController> controller, std::shared_ptr<EditorClient> editor,
                               std::filesystem::path path) {
  auto importing = controller->import_evernote_from_path(std::move(path));
  auto imported = co_await std::move(importing);
  if (!imported) editor->emit_dialog_notice(std::string(kImportErrorNotice), imported.error());
}

void import_evernote(shell::Shell& shell, const std::shared_ptr<AppController>& controller,
                     const std::shared_ptr<EditorClient>& editor) {
  shell.pick_file_to_open(shell::FileFilter{std::string(kEvernoteFilterName), {std::string(kEvernoteExtension)}},
                          [controller, editor](shell::PickedFile picked) {
                            // On the picker's own thread: the import itself runs as a task.
                            if (!picked) {
                              editor->emit_dialog_notice(std::string(kImportErrorNotice),
                                                         std::string(kSelectedFileUnresolved) + picked.error());
                              return;
                            }
                            if (!*picked) return;
                            spawn_detached(controller->runtime().tasks(),
                                           run_evernote_import(controller, editor, std::move(**picked)));
                          });
}

void toggle_video_previews(shell::Shell& shell, const std::shared_ptr<AppController>& controller,
                           EditorClient& editor) {
  // The check item has toggled itself already: its state is the new preference.
  const bool show = shell.menu_item_checked(ids::kVideoPreviews).value_or(false);
  if (auto saved = DesktopPrefs::save(DesktopPrefs{show}, controller->deps().app_root); !saved) {
    editor.set_status(std::string(kPreferenceNotSaved) + saved.error());
  }
  editor.emit_media_event(nlohmann::json{{"kind", "prefs"}, {"showVideoPreviews", show}});
}

}  // namespace

bool menu_item_enabled(std::string_view id, const MenuEnableState& s) {
  const bool ready = !s.composing_at_launch && !s.closing && !s.replace_in_progress && s.vault_open && s.key_present;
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

void handle_menu_action(shell::Shell& shell, const std::shared_ptr<AppController>& controller,
                        const std::shared_ptr<EditorClient>& editor, std::string_view id) {
  if (id == ids::kSettings || id == ids::kRecoveryKey) {
    controller->open_settings_window(kSecuritySection);
  } else if (id == ids::kSyncSettings) {
    controller->open_settings_window(kSyncSection);
  } else if (id == ids::kLockVault) {
    spawn_flow(controller, &AppController::lock_vault_interactive);
  } else if (id == ids::kImportVault) {
    spawn_flow(controller, &AppController::import_vault_interactive);
  } else if (id == ids::kRestorePrevious) {
    spawn_flow(controller, &AppController::restore_previous_vault_interactive);
  } else if (id == ids::kExportVault) {
    export_vault(shell, controller, editor);
  } else if (id == ids::kVideoPreviews) {
    toggle_video_previews(shell, controller, *editor);
  } else if (id == ids::kQuit) {
    // Quitting closes the main window through its close flow, so edits the
    // page has not sent yet are saved (or the user agrees to lose them);
    // the program ends once its last window is gone.
    shell.request_close(std::string(kMainWindowLabel));
  } else if (id == ids::kSyncNow) {
    spawn_flow(controller, &AppController::sync_now);
  } else if (id == ids::kImportEvernote) {
    import_evernote(shell, controller, editor);
  }
}

}  // namespace quorin::desktop
