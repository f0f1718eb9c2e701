#include "core/sanitize_note.hpp"

#include "core/sanitize.hpp"

namespace quorin::core {

void sanitize_note(Note& note) {
  note.body = sanitize_note_html(note.body);
  if (note.history) {
    for (auto& version : *note.history) version.body = sanitize_note_html(version.body);
  }
  if (note.video) note.video = sanitize_note_video(*note.video);
}

}  // namespace quorin::core
