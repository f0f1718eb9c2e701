#include "desktop/menu/app_menu.hpp"

#include <nlohmann/json.hpp>

#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/settings_state.hpp"
#include "desktop/media/desktop_prefs.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop {
namespace {

namespace ids = menu_ids;

// One of the controller's flows that the menu starts.
using ControllerFlow = Task<void> (*)(AppController&);

// A detached task running one controller flow, holding the controller for its run.
void spawn_flow(const std::shared_ptr<AppController>& controller, ControllerFlow flow) {
  spawn_detached(controller->runtime().tasks(),
                 [](std::shared_ptr<AppController> self, ControllerFlow run) -> Task<void> {
                   auto running = run(*self);
                   co_await std::move(running);
                 }(controller, flow));
}

// The Sync Now action, holding the controller for its run.
Task<void> sync_now(std::shared_ptr<AppController> controller) {
  auto syncing = sync_driver(*controller).sync_now();
  co_await std::move(syncing);
}

// The export from the menu: it first says which videos the file will not
// hold (a vault export carries the notes only; videos stay encrypted in the
// media folder and the bucket), then opens the save picker, and once the
// file is written says so again on the status line. The shell outlives the
// controller's tasks.
Task<void> export_vault(shell::Shell* shell, std::shared_ptr<AppController> controller,
                        std::shared_ptr<EditorClient> editor) {
  auto listing =
      run_blocking(controller->runtime().blocking(), [controller] { return controller->videos_outside_export(); });
  auto listed = co_await std::move(listing);
  std::vector<VideoOutsideExport> videos = listed ? std::move(*listed) : std::vector<VideoOutsideExport>();
  if (!videos.empty()) {
    auto telling = controller->show_notice(std::string(kExportWithoutVideosTitle), export_videos_notice(videos), false);
    co_await std::move(telling);
  }
  shell->pick_file_to_save(
      shell::FileFilter{"QuorinNote Vault", {"quorinvault"}}, core::default_export_file_name(),
      [controller, editor, videos = std::move(videos)](shell::PickedFile picked) {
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
        editor->set_status(videos.empty() ? std::string(kVaultExported) : exported_without_videos_status(videos));
      });
}

// Runs the import of a picked export; a failure is shown as a notice in the
// main window, a success or a cancel by the import's own status line.
Task<void> run_evernote_import(std::shared_ptr<AppController> controller, std::shared_ptr<EditorClient> editor,
                               std::filesystem::path path) {
  auto importing = controller->import_evernote_from_path(std::move(path));
  auto imported = co_await std::move(importing);
  if (!imported && imported.error() != kEvernoteImportCancelled) {
    editor->emit_dialog_notice(std::string(kImportErrorNotice), imported.error());
  }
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
  if (auto saved = DesktopPrefs::save(DesktopPrefs{show}, controller->deps().app_root, &controller->vault_store());
      !saved) {
    editor.set_status(std::string(kPreferenceNotSaved) + saved.error());
  }
  editor.emit_media_event(nlohmann::json{{"kind", "prefs"}, {"showVideoPreviews", show}});
}

}  // namespace

void handle_menu_action(shell::Shell& shell, const std::shared_ptr<AppController>& controller,
                        const std::shared_ptr<EditorClient>& editor, std::string_view id) {
  if (id == ids::kSettings || id == ids::kRecoveryKey) {
    controller->settings_control().open_settings_window(kSecuritySection);
  } else if (id == ids::kSyncSettings) {
    controller->settings_control().open_settings_window(kSyncSection);
  } else if (id == ids::kLockVault) {
    spawn_flow(controller, [](AppController& app) { return app.lock_vault_interactive(); });
  } else if (id == ids::kImportVault) {
    spawn_flow(controller, [](AppController& app) { return app.import_vault_interactive(); });
  } else if (id == ids::kRestorePrevious) {
    spawn_flow(controller, [](AppController& app) { return app.restore_previous_vault_interactive(); });
  } else if (id == ids::kExportVault) {
    spawn_detached(controller->runtime().tasks(), export_vault(&shell, controller, editor));
  } else if (id == ids::kVideoPreviews) {
    toggle_video_previews(shell, controller, *editor);
  } else if (id == ids::kQuit) {
    // Quitting closes the main window through its close flow, so edits the
    // page has not sent yet are saved (or the user agrees to lose them);
    // the program ends once its last window is gone.
    shell.request_close(std::string(kMainWindowLabel));
  } else if (id == ids::kSyncNow) {
    spawn_detached(controller->runtime().tasks(), sync_now(controller));
  } else if (id == ids::kImportEvernote) {
    import_evernote(shell, controller, editor);
  }
}

}  // namespace quorin::desktop
