// What the Evernote import flow (AppController::import_evernote_from_path,
// defined in evernote_import_flow.cpp) answers, its fixed texts, and the
// change of the notebook it writes through a VaultTransaction, as every
// writer of the vault does. Plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/evernote/evernote_import.hpp"
#include "core/note_array_pieces.hpp"
#include "core/state.hpp"
#include "core/vault.hpp"
#include "desktop/controller/notebook_transaction.hpp"

namespace quorin::desktop {

// The outcome of an import that succeeded. The converted notes themselves
// are not handed back: they went into the vault, and keeping a second copy
// of an export's worth of notes would only raise the import's peak memory.
struct EvernoteImportResult {
  std::uint64_t added = 0;  // notes the vault did not hold yet
  std::uint64_t converted = 0;
  std::uint64_t source_links = 0;
  std::uint64_t encrypted_notes = 0;
  std::uint64_t unconverted_items = 0;
  std::uint64_t oversized_images = 0;  // attached as files: more pixels than a note shows
};

// The change that adds the notes of an export to the stored notebook, as a
// save changes it: the new notes of `batch` (sanitised by the reading that
// made it) are added (add_imported_notes), and `added` is told how many
// the notebook did not hold yet. A notebook that cannot be read fails it.
[[nodiscard]] NotebookChange add_imported_notes_change(std::shared_ptr<core::evernote::EvernoteBatch> batch,
                                                       std::shared_ptr<std::uint64_t> added);

// Adds the notes of `notebook` from index `from` on to a page batch until it
// holds `max_bytes` of titles and bodies (and at least one note): the index
// after the batch's last note.
[[nodiscard]] std::size_t next_page_batch_end(const core::NotebookState& notebook, std::size_t from,
                                              std::size_t max_bytes);
// How much note text one batch of imported notes hands the page at a time:
// enough that a large import takes few requests, little enough that the page
// takes each at once and its list stays usable in between.
inline constexpr std::size_t kImportedNotesPerPageBatch = std::size_t{4} << 20;
// The most bytes of JSON one piece of a batch carries to the page: a batch
// of one huge note goes in many, so no text of its size is ever held whole.
inline constexpr std::size_t kImportedNotesPieceBytes = std::size_t{1} << 20;

// The hand-over of the notes an import added to the page: batch after batch
// (next_page_batch_end) of the last `added` notes of the notebook the writer
// keeps, each written in pieces (core::NoteArrayPieces) and claimed by a
// request once its pieces are sent. The notebook is handed in again for each
// step, from under the writer's mutex, so no pointer into it is kept across
// the sending. One owner.
class ImportedNotesHandOver {
 public:
  explicit ImportedNotesHandOver(std::uint64_t added, std::size_t piece_bytes = kImportedNotesPieceBytes)
      : added_(added), piece_bytes_(piece_bytes) {}

  enum class Step {
    Piece,  // the next piece of the batch is in the buffer: send it as piece_index()
    Batch,  // every piece of the batch is written: claim batch_pieces() of them
    Done,   // every added note was handed over
    Lost,   // the notebook is gone or changed: the page must reload instead
  };
  [[nodiscard]] Step next(const core::NotebookState* kept, core::SecretBytes& piece);

  [[nodiscard]] std::uint64_t piece_index() const { return pieces_ - 1; }
  [[nodiscard]] std::uint64_t batch_pieces() const { return pieces_; }

 private:
  std::uint64_t added_;
  std::size_t piece_bytes_;
  std::optional<std::size_t> count_;  // the notebook's notes, as the first step found them
  std::size_t from_ = 0;              // the first note of the batch being written
  std::size_t end_ = 0;               // the note after it
  std::optional<core::NoteArrayPieces> batch_;
  std::uint64_t pieces_ = 0;  // pieces of the batch written so far
};

inline constexpr std::string_view kEvernoteFinishEditingStatus = "Finish editing before importing notes";
inline constexpr std::string_view kEvernoteFinishEditing = "Finish editing before importing notes.";
inline constexpr std::string_view kEvernoteImportFailed = "Evernote import failed: ";
inline constexpr std::string_view kEvernoteSavesPending = "Pending note saves could not complete.";
// The notes would make the vault file too large to open again; nothing was imported.
inline constexpr std::string_view kEvernoteTooLarge =
    "Evernote import failed: the notes would make the vault larger than 128 MB, the most it can hold. Import a "
    "smaller export, or delete notes or history versions you no longer need. Nothing was imported.";
inline constexpr std::string_view kEvernoteNoVault = "No vault is unlocked.";
// Another flow is changing the open vault (an import, a replacement, a lock or the close).
inline constexpr std::string_view kEvernoteBusy = "Another change of the vault is in progress; try again when it ends.";
// The file picker both entry points open, and its failure text.
inline constexpr std::string_view kEvernoteFilterName = "Evernote Export";
inline constexpr std::string_view kEvernoteExtension = "enex";
inline constexpr std::string_view kSelectedFileUnresolved = "Could not resolve selected file: ";
// The status line while the export is read (said once; the page shows how
// far it has come beside it), and when it was cancelled.
inline constexpr std::string_view kEvernoteImportingStatus = "Importing Evernote notes\u2026 Press Esc to cancel.";
inline constexpr std::string_view kEvernoteCancelledStatus = "Evernote import cancelled";
inline constexpr std::string_view kEvernoteImportCancelled = "Evernote import cancelled.";
// What a flow that must wait for the running import says (the lock).
inline constexpr std::string_view kEvernoteImportRunning =
    "Wait for the Evernote import to finish, or press Esc to cancel it.";

}  // namespace quorin::desktop
