/*
 * Cleans a note in place: its body, the body of each version in its history, and its video if
 * present.
 */
#include "desktop/editor/editor_bridge.hpp"

#include "core/sanitize.hpp"

namespace quorin::desktop::editor_bridge {

void sanitize_note(core::Note& note) {
  note.body = core::sanitize_note_html(note.body);
  if (note.history) {
    for (auto& version : *note.history) version.body = core::sanitize_note_html(version.body);
  }
  if (note.video) note.video = core::sanitize_note_video(*note.video);
}

}  // namespace quorin::desktop::editor_bridge
