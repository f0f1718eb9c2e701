// WebviewEditorClient: the EditorClient that reaches the editor page of the
// window "main" through the shell. Notices, status and progress travel as
// events; questions travel as page requests ("quorin://rpc" with an id, a
// method and arguments) that the page answers once through editor_rpc_reply,
// which hands the answer to the shared EditorRpcRegistry. A request waits at
// most five seconds. The page's unsaved edits go to whoever asked for them
// where the answer arrives, in time or later, before the page hears back.
// Without a main window events are dropped and requests get their no-answer
// result at once.
//
// Thread-safe; any operation may be called from any thread or task. Window
// lookups run on the main thread (queued there when called elsewhere). The
// shell must outlive the client and every task that uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/editor/app_menu_layout.hpp"
#include "desktop/editor/editor_client.hpp"
#include "desktop/editor/editor_rpc_registry.hpp"
#include "desktop/pages/window_labels.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

// How long a page request waits for its answer.
inline constexpr std::chrono::seconds kEditorRpcTimeLimit{5};
// How long the request for the page's unsaved edits waits on past that
// limit: a page handing over a notebook of a hundred megabytes on a busy
// machine answers late, and a close or lock that gave up on it would say
// the edits were lost while they are on their way to the disk.
inline constexpr std::chrono::minutes kPendingEditsLateLimit{2};

// The events of the editor page.
inline constexpr std::string_view kStatusEvent = "quorin://status";
inline constexpr std::string_view kSyncProgressEvent = "quorin://sync-progress";
inline constexpr std::string_view kSyncNoticeEvent = "quorin://sync-notice";
inline constexpr std::string_view kReloadEditorEvent = "quorin://reload-editor";
inline constexpr std::string_view kRestoreDraftFocusEvent = "quorin://restore-draft-focus";
inline constexpr std::string_view kDialogNoticeEvent = "quorin://dialog-notice";
inline constexpr std::string_view kMediaEvent = "quorin://media";
inline constexpr std::string_view kImportProgressEvent = "quorin://import-progress";
inline constexpr std::string_view kRpcEvent = "quorin://rpc";
// A piece of the notes an import hands the page: {"index", "text"}.
inline constexpr std::string_view kImportedNotesPieceEvent = "quorin://imported-notes-piece";

// The payload of the event that carries piece `index` of imported notes
// (the piece as a JSON string), written into `out`, which it empties first.
void write_imported_notes_piece_event(std::uint64_t index, std::string_view piece, core::SecretBytes& out);

class WebviewEditorClient final : public EditorClient {
 public:
  // The menu as the client knows it: its mode and the enable state last applied.
  struct AttachedMenu {
    MenuMode mode = MenuMode::Main;
    MenuEnableState enable_state;
    friend bool operator==(const AttachedMenu&, const AttachedMenu&) = default;
  };

  // `rpc` is the registry that editor_rpc_reply resolves through;
  // `rpc_time_limit` is kEditorRpcTimeLimit and `late_edits_limit`
  // kPendingEditsLateLimit except in tests.
  WebviewEditorClient(shell::Shell& shell, std::shared_ptr<EditorRpcRegistry> rpc,
                      std::chrono::steady_clock::duration rpc_time_limit = kEditorRpcTimeLimit,
                      std::chrono::steady_clock::duration late_edits_limit = kPendingEditsLateLimit);

  void set_status(const std::string& text) override;
  void set_status_line(const std::string& text, bool is_error) override;
  void set_sync_notice(const std::optional<std::string>& notice) override;
  void set_sync_progress(bool has_sync, bool syncing, bool block_editing) override;
  void restore_draft_focus() override;
  void reload_editor() override;
  void set_closing(bool closing) override;
  void emit_dialog_notice(const std::string& kind, const std::string& message) override;
  void emit_media_event(nlohmann::json event) override;
  void sync_menu_states(const MenuEnableState& state) override;
  void set_menu_mode(MenuMode mode, const MenuEnableState& state) override;
  void set_import_progress(bool running, std::uint64_t done, std::uint64_t total) override;

  void set_page_takes_references(bool takes) override;

  Task<bool> can_reload() override;
  Task<bool> begin_pull() override;
  Task<bool> apply_synced_notes(std::vector<core::Note> notes) override;
  Task<BackgroundApplyOutcome> apply_background_synced_notes(std::vector<core::Note> notes) override;
  Task<bool> send_imported_notes_piece(std::uint64_t index, const core::SecretBytes& piece) override;
  Task<bool> add_imported_notes(std::uint64_t pieces) override;
  Task<std::expected<PendingEdits, std::string>> pending_edits(EditsTaker take) override;
  Task<std::optional<core::Note>> draft_note() override;
  Task<std::expected<core::NotebookState, std::string>> migrate_legacy(std::vector<std::string> html_notes,
                                                                       std::int64_t legacy_date) override;

  // Emits `event` with a null payload to the main window.
  void emit_main(std::string_view event);
  // The page's answer to `method`, or nothing: no main window, no answer
  // within the time limit, or the request was dropped. `take`, when given,
  // sees the answer first where it arrives, even after the time limit, and
  // the result is what it made of it.
  Task<std::optional<nlohmann::json>> call_rpc(std::string method, nlohmann::json args,
                                               EditorRpcRegistry::Taker take = {});

  // The installed application menu: attach_menu takes the handles of the
  // menu the start-up built and installed. A new enable state is applied to
  // the handles; a new mode builds and installs a whole new menu on the main
  // thread (keeping the preview item's check state), and keeps the old one
  // when that fails. A mode change before any menu is attached installs one.
  void attach_menu(MenuHandles handles, const MenuEnableState& state);
  [[nodiscard]] std::optional<AttachedMenu> attached_menu() const;

  [[nodiscard]] std::chrono::steady_clock::duration rpc_time_limit() const { return rpc_time_limit_; }

 private:
  void emit(std::string_view event, nlohmann::json payload);
  // A record written as compact JSON, so its keys keep their declared order.
  void emit_text(std::string_view event, std::string json_text);

  // Writes a request under the id it is given and sends it to the page, on
  // the main thread; false when it could not be written.
  using RequestWriter = std::move_only_function<bool(std::uint64_t id)>;
  // Sends the request `send` writes (nothing without a main window) and
  // waits for the answer as call_rpc says.
  Task<std::optional<nlohmann::json>> send_and_wait(EditorRpcRegistry::Taker take, RequestWriter send);

  shell::Shell& shell_;
  std::shared_ptr<EditorRpcRegistry> rpc_;
  std::chrono::steady_clock::duration rpc_time_limit_;
  std::chrono::steady_clock::duration late_edits_limit_;
  std::atomic<bool> page_takes_references_{false};
  // Replaces the installed menu by one for `mode`; main thread.
  void rebuild_menu(MenuMode mode);

  mutable std::mutex menu_mutex_;
  std::optional<MenuHandles> menu_handles_;  // guarded by menu_mutex_
  MenuEnableState menu_state_;               // the last state asked for; guarded by menu_mutex_
};

}  // namespace quorin::desktop
