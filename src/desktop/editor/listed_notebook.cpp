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
  std::vector<std::size_t> counts;
  std::vector<core::NoteListing> rows;
  rows.reserve(state.notes.size());
  core::SecretBytes notes;
  JsonWriter notes_writer(notes);
  notes_writer.begin_array();

  // One pass: each note is listed, then written in full into the current
  // part and let go, so the notebook is never held twice over.
  core::SecretBytes part;
  std::size_t count = 0;
  const auto close_part = [&] {
    part.append("]");
    listed.parts.push_back(std::move(part));
    counts.push_back(count);
    part = core::SecretBytes();
    count = 0;
  };
  for (core::Note& note : state.notes) {
    write_listed_note(note, notes_writer);
    rows.push_back(core::list_note_body(note.body));
    if (count == 0) part.reserve(part_bytes + 8 * 1024);  // most parts fill without growing
    part.append(count == 0 ? "[" : ",");
    part.append(core::to_compact_json(note).span());
    ++count;
    if (part.size() >= part_bytes) close_part();
    note = core::Note();
  }
  if (count > 0) close_part();
  notes_writer.end_array();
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
