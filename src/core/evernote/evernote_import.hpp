// EvernoteImport: turns an Evernote export (ENEX) into notes of this
// notebook. The export is read with the project's own pull tokenizer in one
// forward pass on the calling thread; notes are converted and sanitised in
// small groups as soon as their elements end, by a few threads of the
// reading's own (one fewer than the cores it may use, at most three, joined
// before it returns), so memory stays within the file, the notes produced
// and a few groups in progress. The result is the same for any number of
// threads. Nothing but the named file is ever read: entities are never
// expanded, documents never fetched.
//
// Every note of a batch is as sanitize_note leaves it: the conversion writes
// only what the sanitizer keeps unchanged, and a note where it cannot goes
// through the sanitizer. Pure apart from read_file's one read; any thread,
// no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/state.hpp"

namespace quorin::core::evernote {

// The converted and sanitised notes of one export, in file order, and what the conversion counted.
struct EvernoteBatch {
  std::vector<Note> notes;
  std::uint64_t source_links = 0;       // notes that got a source paragraph
  std::uint64_t encrypted_notes = 0;    // notes with at least one encrypted section
  std::uint64_t unconverted_items = 0;  // undecodable resources, unreadable notes, lost images and media
  std::uint64_t oversized_images = 0;   // images of more pixels than a note shows, attached as files
};

// Told how many bytes of the export have been read, and the total.
using ImportProgress = std::function<void(std::size_t done, std::size_t total)>;

// Texts the importer writes.
inline constexpr std::string_view kDefaultNoteTitle = "Imported note";
inline constexpr std::string_view kNoteIdPrefix = "evernote-";
inline constexpr std::string_view kParseFailurePrefix = "Could not parse Evernote export: ";
// What a reading asked to stop fails with.
inline constexpr std::string_view kImportCancelled = "The import was cancelled.";

struct EvernoteImport {
  // Reads the whole file and converts it; Io when it cannot be read or is no
  // regular file.
  [[nodiscard]] static CoreResult<EvernoteBatch> read_file(const std::filesystem::path& path,
                                                           const ImportProgress& progress = {},
                                                           std::stop_token stop = {});
  // Converts an export held in memory. A malformed export (not well-formed,
  // a bad reference in its text, or cut off anywhere before its end) and a
  // file that is not one export (empty, text, another kind of document,
  // anything but blanks and declarations around its <en-export> element)
  // fail whole with Other: "Could not parse Evernote export: " and the fault.
  // Notes that would take more than the export's output budget
  // (output_budget.hpp) fail it with Other and the budget's text; a stop
  // requested through `stop` ends it soon with Other: kImportCancelled.
  // `threads`: how many threads convert besides the calling one, when not
  // the default.
  [[nodiscard]] static CoreResult<EvernoteBatch> read_bytes(std::string_view bytes, const ImportProgress& progress = {},
                                                            std::optional<std::size_t> threads = std::nullopt,
                                                            std::stop_token stop = {});
  // & < > " as entities; the apostrophe stays.
  [[nodiscard]] static std::string escape(std::string_view text);
};

// Whether the notes handed to add_imported_notes still need sanitize_note:
// only the notes of an EvernoteBatch, straight from the reading, have had it.
enum class ImportedBodies : std::uint8_t { Unchecked, Sanitized };

// Appends to `notebook` the notes whose ids neither it nor an earlier note of
// `notes` has, each passed through sanitize_note unless `bodies` says they
// were, and answers how many were added. The notes already there, their
// order and the sort stay as they were: importing the same export again adds
// nothing.
[[nodiscard]] std::uint64_t add_imported_notes(NotebookState& notebook, std::vector<Note> notes,
                                               ImportedBodies bodies = ImportedBodies::Unchecked);

// An export date, "YYYYMMDDTHHMMSSZ" (blanks around it allowed), as
// milliseconds since the Unix epoch in UTC; 0 for any other text.
[[nodiscard]] std::int64_t parse_enex_date(std::string_view text);

// The note's tags as one text ("#a #b_c"): each tag's runs of letters, digits,
// "_" and combining marks joined by "_"; empty when no tag has a run.
[[nodiscard]] std::string tag_line(const std::vector<std::string>& tags);

}  // namespace quorin::core::evernote
