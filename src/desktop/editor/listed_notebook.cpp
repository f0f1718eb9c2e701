#include "desktop/editor/listed_notebook.hpp"

#include <algorithm>
#include <functional>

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

// The page's order under `sort` as a key per note, the greater key first:
// the page compares the dates as script numbers (doubles), and a tie puts
// the later stored note first.
std::function<double(const core::Note&)> page_order_key(std::string_view sort) {
  if (sort == "newest") return [](const core::Note& note) { return static_cast<double>(note.created); };
  if (sort == "oldest") return [](const core::Note& note) { return -static_cast<double>(note.created); };
  return [](const core::Note& note) { return static_cast<double>(note.updated); };
}

void write_rows(const std::vector<core::NoteListing>& rows, const std::vector<std::size_t>& which, JsonWriter& writer) {
  writer.key("excerpts");
  writer.begin_array();
  for (const std::size_t i : which) writer.string(rows[i].excerpt);
  writer.end_array();
  writer.key("tags");
  writer.begin_array();
  for (const std::size_t i : which) {
    writer.begin_array();
    for (const auto& tag : rows[i].tags) writer.string(tag);
    writer.end_array();
  }
  writer.end_array();
}

}  // namespace

std::vector<std::size_t> first_listed_rows(const core::NotebookState& state, const ListingShape& shape) {
  const std::vector<core::Note>& notes = state.notes;
  if (notes.size() <= shape.first_rows || state.sort == "title") return {};
  const auto key = page_order_key(state.sort);
  std::vector<double> keys;
  keys.reserve(notes.size());
  for (const core::Note& note : notes) keys.push_back(key(note));
  std::vector<std::size_t> order(notes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto shown_before = [&keys](std::size_t a, std::size_t b) {
    return keys[a] != keys[b] ? keys[a] > keys[b] : a > b;
  };
  const auto end = order.begin() + static_cast<std::ptrdiff_t>(shape.first_rows);
  std::nth_element(order.begin(), end, order.end(), shown_before);
  order.erase(end, order.end());
  if (shape.selected_id) {
    const auto selected = std::ranges::find(notes, shape.selected_id, &core::Note::id);
    const auto at = static_cast<std::size_t>(selected - notes.begin());
    if (selected != notes.end() && std::ranges::find(order, at) == order.end()) order.push_back(at);
  }
  std::ranges::sort(order);
  return order;
}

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

ListedNotebook list_notebook(core::NotebookState state, std::uint64_t handoff, const ListingShape& shape) {
  ListedNotebook listed;
  const std::size_t part_bytes = shape.part_bytes;
  const std::vector<std::size_t> first_rows = first_listed_rows(state, shape);
  std::vector<std::size_t> shown(state.notes.size());  // the stored indices the answer lists
  std::vector<std::size_t> later;                      // and those the rest lists
  if (first_rows.empty()) {
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
  } else {
    shown = first_rows;
    later.reserve(state.notes.size() - first_rows.size());
    for (std::size_t i = 0, next = 0; i < state.notes.size(); ++i) {
      if (next < first_rows.size() && first_rows[next] == i)
        ++next;
      else
        later.push_back(i);
    }
  }

  // The list first, while every note is still held: its small pieces then
  // take room of their own instead of landing in the gaps the freed notes
  // leave, which the parts below are to reuse.
  // Each row reads its whole body (its tags may stand anywhere in it): a
  // long notebook's rows are read on several threads.
  std::vector<core::NoteListing> rows(state.notes.size());
  core::share_runs(
      state.notes.size(), [&state](std::size_t i) { return state.notes[i].body.size(); }, shape.rows_sharing,
      [&state, &rows](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) rows[i] = core::list_note_body(state.notes[i].body);
      });
  const auto write_notes = [&state](const std::vector<std::size_t>& which, JsonWriter& writer) {
    writer.begin_array();
    for (const std::size_t i : which) write_listed_note(state.notes[i], writer);
    writer.end_array();
  };
  core::SecretBytes notes;
  JsonWriter notes_writer(notes);
  write_notes(shown, notes_writer);
  core::SecretBytes rest;
  if (!later.empty()) {
    JsonWriter writer(rest);
    writer.begin_object();
    writer.key("notes");
    write_notes(later, writer);
    write_rows(rows, later, writer);
    writer.end_object();
  }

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
  write_rows(rows, shown, writer);
  writer.key("bodies");
  writer.begin_object();
  writer.key("handoff");
  writer.uint64(handoff);
  writer.key("parts");
  writer.begin_array();
  for (const std::size_t n : counts) writer.uint64(n);
  writer.end_array();
  writer.end_object();
  if (!later.empty()) {
    writer.key("rest");
    writer.begin_object();
    writer.key("part");
    writer.uint64(listed.parts.size());
    writer.key("at");
    writer.begin_array();
    for (const std::size_t i : shown) writer.uint64(i);
    writer.end_array();
    writer.key("count");
    writer.uint64(shown.size() + later.size());
    writer.end_object();
    listed.parts.push_back(std::move(rest));
  }
  writer.end_object();
  return listed;
}

}  // namespace quorin::desktop
