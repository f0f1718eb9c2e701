#include "desktop/editor/listed_notebook.hpp"

#include "core/json_writer.hpp"
#include "core/note_listing.hpp"

namespace quorin::desktop {
namespace {

using core::JsonWriter;

// A note's members but its body and history, in the stored order.
void write_listed_note(const core::Note& note, JsonWriter& writer) {
  writer.begin_object();
  if (note.id) writer.string_member("id", *note.id);
  writer.string_member("title", note.title);
  writer.key("created");
  writer.int64(note.created);
  writer.key("updated");
  writer.int64(note.updated);
  if (note.device) writer.string_member("device", *note.device);
  if (note.video) {
    writer.key("video");
    writer.value(*note.video);
  }
  writer.end_object();
}

// Frees `note`'s memory now. Assigning an empty note would not: a string
// assigned a short one keeps its old buffer and copies into it.
void let_go(core::Note& note) {
  [[maybe_unused]] const core::Note gone(std::move(note));
}

}  // namespace

bool worth_listing(const core::NotebookState& state) {
  std::size_t bytes = 0;
  for (const core::Note& note : state.notes) {
    bytes += note.body.size();
    if (note.history) {
      for (const auto& version : *note.history) bytes += version.body.size();
    }
    if (bytes >= kListNotebooksFrom) return true;
  }
  return false;
}

ListedNotebook list_notebook(core::NotebookState state, std::uint64_t handoff, std::size_t part_bytes) {
  ListedNotebook listed;

  // The list first, while every note is still held: its small pieces then
  // take room of their own instead of landing in the gaps the freed notes
  // leave, which the parts below are to reuse.
  std::vector<core::NoteListing> rows;
  rows.reserve(state.notes.size());
  core::SecretBytes notes;
  JsonWriter notes_writer(notes);
  notes_writer.begin_array();
  for (const core::Note& note : state.notes) {
    write_listed_note(note, notes_writer);
    rows.push_back(core::list_note_body(note.body));
  }
  notes_writer.end_array();

  // Then the parts. Each is written into one scratch buffer; once full, its
  // notes are let go and the part is copied out at its exact size into the
  // room they leave (their decoded form is a little larger than their JSON),
  // so the notebook is never held twice over.
  std::vector<std::size_t> counts;
  core::SecretBytes scratch;
  scratch.reserve(part_bytes + 8 * 1024);  // most parts fill without growing
  std::size_t first = 0;
  const auto close_part = [&](std::size_t end) {
    scratch.append("]");
    for (std::size_t i = first; i < end; ++i) let_go(state.notes[i]);
    listed.parts.emplace_back(scratch.span());
    counts.push_back(end - first);
    scratch.clear();
    first = end;
  };
  for (std::size_t i = 0; i < state.notes.size(); ++i) {
    scratch.append(i == first ? "[" : ",");
    scratch.append(core::to_compact_json(state.notes[i]).span());
    if (scratch.size() >= part_bytes) close_part(i + 1);
  }
  if (first < state.notes.size()) close_part(state.notes.size());
  scratch = core::SecretBytes();
  state.notes = {};

  JsonWriter writer(listed.listing);
  writer.begin_object();
  writer.key("notes");
  writer.raw_value(notes.span());
  writer.string_member("sort", state.sort);
  writer.key("excerpts");
  writer.begin_array();
  for (const auto& row : rows) writer.string(row.excerpt);
  writer.end_array();
  writer.key("tags");
  writer.begin_array();
  for (const auto& row : rows) {
    writer.begin_array();
    for (const auto& tag : row.tags) writer.string(tag);
    writer.end_array();
  }
  writer.end_array();
  writer.key("bodies");
  writer.begin_object();
  writer.key("handoff");
  writer.uint64(handoff);
  writer.key("parts");
  writer.begin_array();
  for (const std::size_t n : counts) writer.uint64(n);
  writer.end_array();
  writer.end_object();
  writer.end_object();
  return listed;
}

}  // namespace quorin::desktop
