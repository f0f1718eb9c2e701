// The notebook as the main page is first sent it when it asks for its bodies
// later (bootstrap_editor with "bodies": "later"): every note without its
// body and history, each note's row text and tags, and the notes in full cut
// into parts that the page fetches afterwards (editor_note_bodies). The
// first answer of a large notebook is then a small fraction of it, and the
// page draws its list from it at once.
//
// "initialNotes" of that answer, written compactly:
//   {"notes": [notes without "body" and "history"], "sort": text,
//    "excerpts": [row text per note], "tags": [[tag spellings] per note],
//    "bodies": {"handoff": number, "parts": [number of notes per part]}}
// Part i is a JSON array of the next notes in full, in the same order, each
// version's copy of an attachment its note holds in full before it written
// as the vault stores it (core/shared_attachments.hpp): the page puts those
// back from the note's own texts, and the part carries each attachment once.
//
// A notebook of more notes than a window shows is listed in two steps: the
// answer holds only the rows the list shows first in the page's order (and
// the note to be shown first), in their stored order, with
//   "rest": {"part": number, "at": [stored index per note], "count": number}
// and the handoff's part "part" (after the parts of the bodies) holds the
// other rows, {"notes", "excerpts", "tags"}, in stored order. The page then
// paints before it takes in the other ten thousand rows.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bounded_task_pool.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"

namespace quorin::desktop {

// A part closes once it holds this many bytes of notes (a single larger note
// makes a part of its own): small enough for the page to take in between two
// frames, large enough that a notebook of 20 MB comes in under a hundred.
inline constexpr std::size_t kNoteBodyPartBytes = 256 * 1024;

// Notebooks whose notes in full take less than this are sent whole: the page
// takes them in as fast as it would take their listing.
inline constexpr std::size_t kListNotebooksFrom = 1024 * 1024;

// The rows sent in the first answer: more than the tallest window shows.
inline constexpr std::size_t kFirstListedRows = 100;

// Whether `state` is large enough to be listed rather than sent whole.
[[nodiscard]] bool worth_listing(const core::NotebookState& state);

struct ListedNotebook {
  core::SecretBytes listing;             // the "initialNotes" value
  std::vector<core::SecretBytes> parts;  // the notes in full, part by part, then the other rows if any
};

struct ListingShape {
  std::size_t part_bytes = kNoteBodyPartBytes;
  std::size_t first_rows = kFirstListedRows;
  std::optional<std::string> selected_id = std::nullopt;  // the note the page shows first
  core::PieceSharing rows_sharing = {};                   // how the rows' reading of the bodies is shared
};

// The stored indices, in ascending order, of the notes the first answer
// lists: the first `shape.first_rows` in the page's order under `state.sort`
// and the selected note. Empty when every note is listed at once: there are
// no more notes than that, or the order is by title, which the page
// compares by its locale's rules.
[[nodiscard]] std::vector<std::size_t> first_listed_rows(const core::NotebookState& state, const ListingShape& shape);

// What a first answer tells the page of what follows it: the stored indices
// it lists, those the rest lists, and how many notes each part holds.
struct ListingPlan {
  std::vector<std::size_t> shown;
  std::vector<std::size_t> later;
  std::vector<std::size_t> counts;
};

struct FirstListing {
  core::SecretBytes listing;  // the "initialNotes" value
  ListingPlan plan;
};

// The first answer alone, so that the page can paint before the rest is
// made: only the notes it lists (first_listed_rows, or every note when that
// is empty) need be sanitised yet. The parts are counted from the notes as
// they stand; cleaning may change a note's size a little, never its part.
[[nodiscard]] FirstListing list_first_rows(const core::NotebookState& state, std::uint64_t handoff,
                                           const ListingShape& shape = {});

// The parts a first answer's `plan` promised, every note of `state`
// sanitised by now, letting go of each note once it is written.
[[nodiscard]] std::vector<core::SecretBytes> list_later_parts(core::NotebookState state, const ListingPlan& plan,
                                                              const ListingShape& shape = {});

// Both at once: lists `state`'s notes (sanitised already) under the handoff
// number `handoff`.
[[nodiscard]] ListedNotebook list_notebook(core::NotebookState state, std::uint64_t handoff,
                                           const ListingShape& shape = {});

}  // namespace quorin::desktop
