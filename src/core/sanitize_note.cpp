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
  // The stored text a sent one most likely is is tried first: version i was
  // stored as version i - 1 (an edit put a version before it) or i, the
  // newest one as the body.
  const std::size_t stored_versions = stored->history ? stored->history->size() : 0;
  const auto stored_text = [stored](std::size_t at) -> const std::string& {
    return at == 0 ? stored->body : (*stored->history)[at - 1].body;
  };
  const auto is_stored = [&](const std::string& html, std::size_t likely) {
    for (std::size_t at = likely; at <= likely + 1 && at <= stored_versions; ++at) {
      if (html == stored_text(at)) return true;
    }
    for (std::size_t at = 0; at <= stored_versions; ++at) {
      if ((at < likely || at > likely + 1) && html == stored_text(at)) return true;
    }
    return false;
  };
  if (!is_stored(note.body, 0)) sanitize_in_place(note.body);
  if (note.history) {
    for (std::size_t i = 0; i < note.history->size(); ++i) {
      if (!is_stored((*note.history)[i].body, i)) sanitize_in_place((*note.history)[i].body);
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
