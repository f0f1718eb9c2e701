#include "desktop/editor/listed_notebook.hpp"

#include <algorithm>
#include <functional>

#include "core/json_writer.hpp"
#include "core/note_listing.hpp"
#include "core/shared_attachments.hpp"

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

// The list rows of the notes at `which` (at their own places; the others'
// rows stay empty), from their whole bodies (their tags may stand anywhere
// in them): many notes are read on several threads.
std::vector<core::NoteListing> list_rows(const core::NotebookState& state, const std::vector<std::size_t>& which,
                                         const ListingShape& shape) {
  std::vector<core::NoteListing> rows(state.notes.size());
  core::share_runs(
      which.size(), [&](std::size_t i) { return state.notes[which[i]].body.size(); }, shape.rows_sharing,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) rows[which[i]] = core::list_note_body(state.notes[which[i]].body);
      });
  return rows;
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

FirstListing list_first_rows(const core::NotebookState& state, std::uint64_t handoff, const ListingShape& shape) {
  FirstListing first;
  ListingPlan& plan = first.plan;
  const std::vector<std::size_t> first_rows = first_listed_rows(state, shape);
  if (first_rows.empty()) {
    plan.shown.resize(state.notes.size());
    for (std::size_t i = 0; i < plan.shown.size(); ++i) plan.shown[i] = i;
  } else {
    plan.shown = first_rows;
    plan.later.reserve(state.notes.size() - first_rows.size());
    for (std::size_t i = 0, next = 0; i < state.notes.size(); ++i) {
      if (next < first_rows.size() && first_rows[next] == i)
        ++next;
      else
        plan.later.push_back(i);
    }
  }

  // The parts as list_later_parts writes them: a part closes once its "[",
  // its notes and the commas between them reach the size.
  std::size_t bytes = 0;
  std::size_t in_part = 0;
  for (const core::Note& note : state.notes) {
    // A note whose texts alone fill a part closes it: it is not written out
    // to be measured (a note with a large attachment and a few versions
    // would be hundreds of megabytes).
    std::size_t texts = note.body.size();
    if (note.history) {
      for (const auto& version : *note.history) texts += version.body.size();
    }
    bytes += 1 + (texts >= shape.part_bytes ? texts : core::to_compact_json(note).size());
    ++in_part;
    if (bytes >= shape.part_bytes) {
      plan.counts.push_back(in_part);
      bytes = 0;
      in_part = 0;
    }
  }
  if (in_part > 0) plan.counts.push_back(in_part);

  // The rows it lists read their whole bodies (their tags may stand anywhere
  // in them): a notebook listed at once is read on several threads.
  const std::vector<core::NoteListing> rows = list_rows(state, plan.shown, shape);

  JsonWriter writer(first.listing);
  writer.begin_object();
  writer.key("notes");
  writer.begin_array();
  for (const std::size_t i : plan.shown) write_listed_note(state.notes[i], writer);
  writer.end_array();
  writer.string_member("sort", state.sort);
  write_rows(rows, plan.shown, writer);
  writer.key("bodies");
  writer.begin_object();
  writer.key("handoff");
  writer.uint64(handoff);
  writer.key("parts");
  writer.begin_array();
  for (const std::size_t n : plan.counts) writer.uint64(n);
  writer.end_array();
  writer.end_object();
  if (!plan.later.empty()) {
    writer.key("rest");
    writer.begin_object();
    writer.key("part");
    writer.uint64(plan.counts.size());
    writer.key("at");
    writer.begin_array();
    for (const std::size_t i : plan.shown) writer.uint64(i);
    writer.end_array();
    writer.key("count");
    writer.uint64(state.notes.size());
    writer.end_object();
  }
  writer.end_object();
  return first;
}

std::vector<core::SecretBytes> list_later_parts(core::NotebookState state, const ListingPlan& plan,
                                                const ListingShape& shape) {
  // The rest's rows first, while every note is still held: its small pieces
  // then take room of their own instead of landing in the gaps the freed
  // notes leave, which the parts below are to reuse.
  core::SecretBytes rest;
  if (!plan.later.empty()) {
    const std::vector<core::NoteListing> rows = list_rows(state, plan.later, shape);
    JsonWriter writer(rest);
    writer.begin_object();
    writer.key("notes");
    writer.begin_array();
    for (const std::size_t i : plan.later) write_listed_note(state.notes[i], writer);
    writer.end_array();
    write_rows(rows, plan.later, writer);
    writer.end_object();
  }

  // Then the parts. Each is written into one scratch buffer; once full, its
  // notes are let go and the part is copied out at its exact size into the
  // room they leave (their decoded form is a little larger than their JSON),
  // so the notebook is never held twice over.
  std::vector<core::SecretBytes> parts;
  core::SecretBytes scratch;
  scratch.reserve(shape.part_bytes + 8 * 1024);  // most parts fill without growing
  std::size_t first = 0;
  for (const std::size_t count : plan.counts) {
    const std::size_t end = std::min(first + count, state.notes.size());
    for (std::size_t i = first; i < end; ++i) {
      scratch.append(i == first ? "[" : ",");
      core::share_version_attachments(state.notes[i]);
      scratch.append(core::to_compact_json(state.notes[i]).span());
    }
    scratch.append("]");
    for (std::size_t i = first; i < end; ++i) let_go(state.notes[i]);
    parts.emplace_back(scratch.span());
    scratch.clear();
    first = end;
  }
  scratch = core::SecretBytes();
  state.notes = {};
  if (!plan.later.empty()) parts.push_back(std::move(rest));
  return parts;
}

ListedNotebook list_notebook(core::NotebookState state, std::uint64_t handoff, const ListingShape& shape) {
  FirstListing first = list_first_rows(state, handoff, shape);
  ListedNotebook listed;
  listed.listing = std::move(first.listing);
  listed.parts = list_later_parts(std::move(state), first.plan, shape);
  return listed;
}

}  // namespace quorin::desktop
