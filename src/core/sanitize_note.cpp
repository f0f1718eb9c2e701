#include "core/sanitize_note.hpp"

#include <string>
#include <utility>

#include "core/sanitize.hpp"

namespace quorin::core {
namespace {

// The bytes the filter reads in `note`: its body and its versions' bodies.
std::size_t filtered_bytes(const Note& note) {
  std::size_t bytes = note.body.size();
  if (note.history) {
    for (const auto& version : *note.history) bytes += version.body.size();
  }
  return bytes;
}

// Sanitises the body `html` into the room it has when the clean text fits
// there without leaving most of it idle. A note sanitised on a pool's thread
// then keeps its memory where the reader put it, not in that thread's own
// heap, whose top the allocator keeps once the thread is gone.
void sanitize_in_place(std::string& html) {
  std::string clean = sanitize_note_html(html);
  if (clean.size() <= html.capacity() && clean.size() >= html.capacity() / 2) {
    html.assign(clean);
  } else {
    html = std::move(clean);
  }
}

}  // namespace

void sanitize_note(Note& note) {
  sanitize_in_place(note.body);
  if (note.history) {
    for (auto& version : *note.history) sanitize_in_place(version.body);
  }
  if (note.video) note.video = sanitize_note_video(*note.video);
}

void sanitize_note_against(Note& note, const Note* stored) {
  if (stored == nullptr) {
    sanitize_note(note);
    return;
  }
  const auto is_stored = [stored](const std::string& html) {
    if (html == stored->body) return true;
    if (!stored->history) return false;
    for (const auto& version : *stored->history) {
      if (html == version.body) return true;
    }
    return false;
  };
  if (!is_stored(note.body)) sanitize_in_place(note.body);
  if (note.history) {
    for (auto& version : *note.history) {
      if (!is_stored(version.body)) sanitize_in_place(version.body);
    }
  }
  if (note.video) note.video = sanitize_note_video(*note.video);
}

void sanitize_notes(std::vector<Note>& notes, const PieceSharing& sharing) {
  share_runs(
      notes.size(), [&notes](std::size_t i) { return filtered_bytes(notes[i]); }, sharing,
      [&notes](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) sanitize_note(notes[i]);
      });
}

}  // namespace quorin::core
