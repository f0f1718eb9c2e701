// Merging a background pull around the note the user is editing: the pulled
// notes with the edited note's local content, and a cursor in which that
// note's synced version is again the one this device had before the pull, so
// the next run publishes the local edit on top of the pulled heads.
//
// Pure functions on values the caller owns; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/state.hpp"
#include "core/sync/sync_records.hpp"

namespace quorin::desktop {

// The head revisions of a synced version: its revision and its list of
// revisions, without empty texts. None gives the empty set.
[[nodiscard]] std::set<std::string> cursor_head_set(const core::sync::SyncVersion* version);

// The notes and cursor to store after the page kept note `note_id` open
// during a background pull. `pulled`: the run's final state (or its state
// after publishing when it has none); `published`: its state after
// publishing; `edited`: the local note with that id.
[[nodiscard]] std::pair<std::vector<core::Note>, std::optional<core::sync::SyncCursor>> merge_partial_background_sync(
    const core::NotebookState& pulled, const core::NotebookState& published, const std::string& note_id,
    const core::Note& edited);

}  // namespace quorin::desktop
