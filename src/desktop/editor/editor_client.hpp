// EditorClient: everything the controller says to, or asks of, the main page.
//
// Shared by all threads and tasks for the life of the process. Asynchronous
// operations suspend the calling task (never a thread); the others return at
// once. Failures are absorbed into the neutral result (false, nothing,
// Failed), except where an operation says it reports one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "desktop/editor/menu_state.hpp"
#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

// The page's answer to synced notes arriving while the user may be editing.
struct BackgroundApplyOutcome {
  enum class Kind { Applied, Partial, Deferred, Failed };
  Kind kind = Kind::Failed;
  std::string active_id;  // Partial only: the note the page kept open

  friend bool operator==(const BackgroundApplyOutcome&, const BackgroundApplyOutcome&) = default;
};

class EditorClient {
 public:
  virtual ~EditorClient() = default;

  virtual void set_status(const std::string& text) = 0;
  // The status line, marked as a failure when `is_error` (the page styles it
  // so); a plain set_status where the page has no such mark.
  virtual void set_status_line(const std::string& text, bool is_error) {
    (void)is_error;
    set_status(text);
  }
  // The lasting sync notice of the main window (a notebook not fully
  // received, a bucket that lost its history), or none to take it down.
  virtual void set_sync_notice(const std::optional<std::string>& notice) { (void)notice; }
  virtual void set_sync_progress(bool has_sync, bool syncing, bool block_editing) = 0;
  virtual void restore_draft_focus() = 0;
  virtual void reload_editor() = 0;
  // Not awaited.
  virtual void set_closing(bool closing) = 0;
  virtual void emit_dialog_notice(const std::string& kind, const std::string& message) = 0;
  virtual void emit_media_event(nlohmann::json event) = 0;
  virtual void sync_menu_states(const MenuEnableState& state) = 0;
  virtual void set_menu_mode(MenuMode mode, const MenuEnableState& state) = 0;
  // How far a running import has come (`done` of `total`), or that it ended;
  // the page shows it without announcing every step.
  virtual void set_import_progress(bool running, std::uint64_t done, std::uint64_t total) = 0;

  // Whether the page loaded now puts back the references a version makes to
  // its note's attachments (core/shared_attachments.hpp), as it says when it
  // starts. The notes sent to such a page carry each version as the vault
  // stores it, so a note with a large attachment and a few versions carries
  // the attachment once; any other page is sent every version whole.
  virtual void set_page_takes_references(bool takes) { (void)takes; }

  // True when the page holds no open edit.
  virtual Task<bool> can_reload() = 0;
  // True when the page accepted a pull and now blocks editing.
  virtual Task<bool> begin_pull() = 0;
  virtual Task<bool> apply_synced_notes(std::vector<core::Note> notes) = 0;
  virtual Task<BackgroundApplyOutcome> apply_background_synced_notes(std::vector<core::Note> notes) = 0;
  // Notes the vault gained by an import reach the page as the JSON array
  // NoteArrayPieces writes, in its pieces: each is sent on its own, numbered
  // from 0 for every batch (a piece 0 starts the page's collection afresh),
  // then the request that claims them. send_imported_notes_piece answers
  // once the piece has left, so its buffer may take the next; false when it
  // was not sent (not well-formed UTF-8, or no page).
  virtual Task<bool> send_imported_notes_piece(std::uint64_t index, const core::SecretBytes& piece) = 0;
  // Adds the notes of the `pieces` pieces sent last to the page's list,
  // leaving the notes it has, the open one and the selection as they are;
  // false when the page did not take them.
  virtual Task<bool> add_imported_notes(std::uint64_t pieces) = 0;
  // Takes the page's unsaved edits, a whole-list snapshot {notes, sort},
  // where the page's answer arrives: before the page learns that its answer
  // was delivered (and so before any save it sends after it), on any thread,
  // in the order the page answers, and also when the answer comes after
  // pending_edits() gave up waiting. True when it queued them.
  using EditsTaker = std::function<bool(nlohmann::json)>;
  // What became of the page's unsaved edits.
  enum class PendingEdits {
    None,       // the page had none
    Queued,     // `take` queued them
    NotQueued,  // `take` refused them
  };
  // Asks the page for its unsaved edits and hands them to `take`.
  virtual Task<std::expected<PendingEdits, std::string>> pending_edits(EditsTaker take) = 0;
  virtual Task<std::optional<core::Note>> draft_note() = 0;
  virtual Task<std::expected<core::NotebookState, std::string>> migrate_legacy(std::vector<std::string> html_notes,
                                                                               std::int64_t legacy_date) = 0;
};

}  // namespace quorin::desktop
