#include "desktop/sync/background_merge.hpp"

namespace quorin::desktop {

std::set<std::string> cursor_head_set(const core::sync::SyncVersion* version) {
  std::set<std::string> heads;
  if (version == nullptr) return heads;
  if (!version->revision.empty()) heads.insert(version->revision);
  if (version->revisions) {
    for (const auto& revision : *version->revisions) {
      if (!revision.empty()) heads.insert(revision);
    }
  }
  return heads;
}

namespace {

const core::sync::SyncVersion* version_of(const core::NotebookState& state, const std::string& note_id) {
  if (!state.sync) return nullptr;
  auto found = state.sync->notes.find(note_id);
  return found == state.sync->notes.end() ? nullptr : &found->second;
}

// 1. The pulled notes with every note of that id replaced by the edited
//    note in place, or the edited note appended when none matched.
std::vector<core::Note> notes_around_edit(const core::NotebookState& pulled, const std::string& note_id,
                                          const core::Note& edited) {
  std::vector<core::Note> notes;
  notes.reserve(pulled.notes.size() + 1);
  bool matched = false;
  for (const auto& note : pulled.notes) {
    if (note.id && *note.id == note_id) {
      notes.push_back(edited);
      matched = true;
    } else {
      notes.push_back(note);
    }
  }
  if (!matched) notes.push_back(edited);
  return notes;
}

}  // namespace

std::pair<std::vector<core::Note>, std::optional<core::sync::SyncCursor>> merge_partial_background_sync(
    const core::NotebookState& pulled, const core::NotebookState& published, const std::string& note_id,
    const core::Note& edited) {
  std::vector<core::Note> notes = notes_around_edit(pulled, note_id, edited);

  // 2. The working cursor: the pulled one, else the published one.
  std::optional<core::sync::SyncCursor> cursor = pulled.sync ? pulled.sync : published.sync;

  // 3. and 4. Nothing to withdraw when the pull did not move this note.
  const core::sync::SyncVersion* pulled_version = version_of(pulled, note_id);
  const core::sync::SyncVersion* published_version = version_of(published, note_id);
  if (pulled_version == nullptr && published_version == nullptr) return {std::move(notes), std::move(cursor)};
  if (pulled_version != nullptr && published_version != nullptr && *pulled_version == *published_version) {
    return {std::move(notes), std::move(cursor)};
  }

  // 5. The heads the pull added for this note.
  std::set<std::string> added = cursor_head_set(pulled_version);
  for (const auto& head : cursor_head_set(published_version)) added.erase(head);

  // 6. The note's synced version goes back to the published one. A cursor
  //    exists here: one of the two versions came from a cursor.
  if (published_version != nullptr) {
    cursor->notes.insert_or_assign(note_id, *published_version);
  } else {
    cursor->notes.erase(note_id);
  }

  // 7. The added heads count as not applied, so the next run sees them again.
  for (const auto& head : added) {
    cursor->applied.erase(head);
    if (cursor->revision_index) cursor->revision_index->changes.erase(head);
  }
  return {std::move(notes), std::move(cursor)};
}

}  // namespace quorin::desktop
