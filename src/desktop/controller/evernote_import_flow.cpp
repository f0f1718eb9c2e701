// Adding the notes of an Evernote export to the open vault (main or decoy).
//
// The page stops editing for the whole import (as for a vault replacement),
// so no edit can start, and no whole-list save be sent, that would not know
// the notes the import hands it at the end. The notes are
// added to the vault as the vault-writer lock finds it: every save batch
// holds that lock from its copy to its install, so an edit saved while the
// export was being converted is kept, never overwritten by a copy taken
// before it. The vault file is replaced atomically in one write: a failure or
// a kill at any point leaves it exactly as it was.
#include <algorithm>
#include <functional>

#include "core/evernote/evernote_import.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/editor/editor_client.hpp"

namespace quorin::desktop {
namespace {

// Clears the vault-change flag on every way out of the flow, its task aborted included.
class VaultChangeGuard {
 public:
  explicit VaultChangeGuard(std::function<void()> release) : release_(std::move(release)) {}
  VaultChangeGuard(const VaultChangeGuard&) = delete;
  VaultChangeGuard& operator=(const VaultChangeGuard&) = delete;
  ~VaultChangeGuard() {
    if (release_) release_();
  }

 private:
  std::function<void()> release_;
};

}  // namespace

NotebookChange add_imported_notes_change(std::shared_ptr<core::evernote::EvernoteBatch> batch,
                                         std::shared_ptr<std::uint64_t> added) {
  return [batch = std::move(batch),
          added = std::move(added)](core::CoreResult<core::NotebookState>& stored) -> VaultWriteResult<NotebookEdit> {
    if (!stored)
      return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, unreadable_notebook(stored.error())});
    *added =
        core::evernote::add_imported_notes(*stored, std::move(batch->notes), core::evernote::ImportedBodies::Sanitized);
    // Room for the grown notebook's JSON at once: the text of the new notes,
    // an eighth more for escapes, and their fields.
    std::size_t grown = 0;
    for (auto note = stored->notes.end() - static_cast<std::ptrdiff_t>(*added); note != stored->notes.end(); ++note) {
      grown += note->body.size() + note->title.size() + (note->id ? note->id->size() : 0) + 128;
    }
    return NotebookEdit{.write = true, .payload_growth = grown + grown / 8};
  };
}

std::size_t next_page_batch_end(const core::NotebookState& notebook, std::size_t from, std::size_t max_bytes) {
  std::size_t bytes = 0;
  std::size_t end = from;
  while (end < notebook.notes.size()) {
    const core::Note& note = notebook.notes[end];
    bytes += note.title.size() + note.body.size();
    if (bytes > max_bytes && end > from) break;
    ++end;
  }
  return end;
}

ImportedNotesHandOver::Step ImportedNotesHandOver::next(const core::NotebookState* kept, core::SecretBytes& piece) {
  if (kept == nullptr) return Step::Lost;
  if (!count_) {
    count_ = kept->notes.size();
    from_ = *count_ - std::min<std::size_t>(*count_, added_);
  }
  if (kept->notes.size() != *count_) return Step::Lost;
  if (!batch_) {
    if (from_ >= *count_) return Step::Done;
    end_ = next_page_batch_end(*kept, from_, kImportedNotesPerPageBatch);
    batch_.emplace(from_, end_, piece_bytes_);
    pieces_ = 0;
  }
  switch (batch_->next(*kept, piece)) {
    case core::NoteArrayPieces::Next::Piece: ++pieces_; return Step::Piece;
    case core::NoteArrayPieces::Next::Finished:
      batch_.reset();
      from_ = end_;
      return Step::Batch;
    case core::NoteArrayPieces::Next::Changed: break;
  }
  return Step::Lost;
}

bool AppController::cancel_evernote_import() {
  return window_.lock()->stop_import();
}

Task<std::expected<EvernoteImportResult, std::string>> AppController::import_evernote_from_path(
    std::filesystem::path path) {
  // One change of the open vault at a time: an import, a replacement, the
  // lock and the close all refuse to start while this flag is set.
  std::stop_source stop;
  VaultChange change;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (!session->vault()) co_return std::unexpected(std::string(kEvernoteNoVault));
    if (session->composing_at_launch() || window->closing() || window->replace_in_progress()) {
      co_return std::unexpected(std::string(kEvernoteBusy));
    }
    window->begin_import(stop);
    change = VaultChange{session->vault()->id, session->role(), std::nullopt};
  }
  // The progress shown while converting does not outlast the import, and a
  // failure puts back the status line it found.
  const std::string status_before = current_status_message().value_or(std::string());
  bool progress_shown = false;
  bool finished = false;
  VaultChangeGuard guard([this, &progress_shown, &finished, status_before] {
    window_.lock()->import_ended();
    if (progress_shown && deps_.editor) deps_.editor->set_import_progress(false, 0, 0);
    if (progress_shown && !finished) set_sync_message(status_before);
    abandon_replacement();
  });

  // 1. The page must have no open edit; from its answer on it stays blocked
  //    for editing, while its list and the open note stay readable.
  bool editor_idle = false;
  if (deps_.editor) {
    auto asking = deps_.editor->begin_pull();
    editor_idle = co_await std::move(asking);
  }
  if (!editor_idle) {
    set_sync_message(std::string(kEvernoteFinishEditingStatus));
    co_return std::unexpected(std::string(kEvernoteFinishEditing));
  }
  sync_menus_and_progress();

  // 2. Convert on the blocking pool. The start is said once on the status
  //    line; how far it has come goes to the page's progress bar only.
  auto self = shared_from_this();
  auto convert = [self, path, token = stop.get_token()]() {
    std::uint64_t shown = 101;
    auto progress = [&self, &shown](std::size_t done, std::size_t total) {
      const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
      if (percent == shown || !self->deps_.editor) return;
      shown = percent;
      self->deps_.editor->set_import_progress(true, done, total);
    };
    return core::evernote::EvernoteImport::read_file(path, progress, token);
  };
  progress_shown = true;
  if (deps_.editor) deps_.editor->set_import_progress(true, 0, 0);
  set_sync_message(std::string(kEvernoteImportingStatus));
  auto converting = run_blocking(runtime_.blocking(), std::move(convert));
  auto converted = co_await std::move(converting);
  const auto cancelled = [&]() -> std::expected<EvernoteImportResult, std::string> {
    finished = true;
    set_sync_message(std::string(kEvernoteCancelledStatus));
    return std::unexpected(std::string(kEvernoteImportCancelled));
  };
  if (stop.stop_requested()) co_return cancelled();
  if (!converted) co_return std::unexpected(std::string(kEvernoteImportFailed) + converted.error());
  if (!*converted) co_return std::unexpected(std::string(kEvernoteImportFailed) + converted->error().message());
  core::evernote::EvernoteBatch batch = std::move(**converted);
  EvernoteImportResult result{0,
                              batch.notes.size(),
                              batch.source_links,
                              batch.encrypted_notes,
                              batch.unconverted_items,
                              batch.oversized_images};

  // 3. Every queued save is on disk, and from here to the hand-over to the
  //    page no other writer changes the vault.
  auto draining = drain_saves_and_lock_writer();
  AsyncMutex::Guard writer = co_await std::move(draining);
  if (!writer.owns_lock()) co_return std::unexpected(std::string(kEvernoteSavesPending));
  // The last moment a cancel is honoured: from here the vault is written.
  if (stop.stop_requested()) co_return cancelled();

  // 4. The vault as the last save left it.
  std::optional<VaultTransaction> transaction = vault_transaction_under(std::move(writer), change);
  if (!transaction) co_return std::unexpected(std::string(kEvernoteNoVault));
  const core::VaultRole role = change.role;

  // 5. to 8. Decode (or take the notebook the last save kept), add and
  //    write, off the task threads, as every change of the vault.
  auto added = std::make_shared<std::uint64_t>(0);
  auto adding_notes =
      add_imported_notes_change(std::make_shared<core::evernote::EvernoteBatch>(std::move(batch)), added);
  auto writing = transaction->write_change(std::move(adding_notes), {});
  auto written = co_await std::move(writing);
  if (!written) {
    co_return std::unexpected(written.error().too_large() ? std::string(kEvernoteTooLarge)
                                                          : std::move(written.error().message));
  }
  if (!*written) co_return std::unexpected(std::string(kEvernoteImportFailed) + "nothing to write.");
  result.added = *added;

  // 9. and 10. Installed only while the same vault is open in the same role.
  //    The writer keeps the notebook of an installed vault for the next
  //    save; one not installed is never saved into, so it is dropped.
  const core::NotebookVault installed_vault = (**written).vault;  // shares the sealed payload
  const core::VaultKey key = transaction->key();
  const bool installed = transaction->install_if_current(std::move((**written).vault));

  // 11. The page gets the new notes in batches from the notebook the writer
  //     keeps (no second copy of an export's worth of notes), still under the
  //     vault-writer lock, so no save changes it meanwhile; the list and the
  //     open note stay as they are. Each batch goes in pieces written one at
  //     a time into one buffer, so even a note of the vault's size is never
  //     held as one text. A re-import that added nothing costs the page
  //     nothing. Only when it cannot take them does it reload.
  bool page_has_notes = installed;
  if (installed && result.added > 0 && deps_.editor) {
    ImportedNotesHandOver hand_over(result.added);
    core::SecretBytes piece;  // wiped between pieces and when the hand-over ends
    for (;;) {
      ImportedNotesHandOver::Step step = ImportedNotesHandOver::Step::Lost;
      {
        std::lock_guard reading(save_writer_mutex_);
        step = hand_over.next(save_writer_.kept_notebook(installed_vault, key), piece);
      }
      if (step == ImportedNotesHandOver::Step::Done) break;
      bool taken = false;
      if (step == ImportedNotesHandOver::Step::Piece) {
        auto sending = deps_.editor->send_imported_notes_piece(hand_over.piece_index(), piece);
        taken = co_await std::move(sending);
      } else if (step == ImportedNotesHandOver::Step::Batch) {
        auto adding = deps_.editor->add_imported_notes(hand_over.batch_pieces());
        taken = co_await std::move(adding);
      }
      if (!taken) {
        page_has_notes = false;
        break;
      }
    }
  }
  transaction->release();

  // 12. and 13.
  finished = true;
  if (deps_.editor && !page_has_notes) deps_.editor->reload_editor();
  std::string done = "Imported " + std::to_string(result.added) + " notes";
  if (result.unconverted_items > 0) {
    done += "; " + std::to_string(result.unconverted_items) + (result.unconverted_items == 1 ? " item" : " items") +
            " could not be converted";
  }
  if (result.oversized_images > 0) {
    // Each such link carries the full reason as its title.
    done += "; " + std::to_string(result.oversized_images) +
            (result.oversized_images == 1 ? " image is" : " images are") +
            " too large to show in a note: attached as a file";
  }
  set_sync_message(std::move(done));
  if (role == core::VaultRole::Main) schedule_publish();
  co_return result;
}

}  // namespace quorin::desktop
