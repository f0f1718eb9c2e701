// Small notes for the sync tests: a note with an id, a title, a body made
// from the title, and one time for both its creation and its last change.
#pragma once

#include <cstdint>
#include <string>

#include "core/state.hpp"

namespace quorin::testing {

inline core::Note make_note(const std::string& id, const std::string& title, std::int64_t time = 1) {
  core::Note note;
  note.id = id;
  note.title = title;
  note.body = "<p>" + title + "</p>";
  note.created = time;
  note.updated = time;
  return note;
}

}  // namespace quorin::testing
