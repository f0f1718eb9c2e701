/*
 * Writes a run of notes as one JSON array across many calls, each filling a bounded buffer.
 * outline_note() lays out a note without its strings and records where they belong; next() then
 * alternates between outline text and escaped strings until the room runs out. Four indices carry
 * the position to the next call.
 */
#include "core/note_array_pieces.hpp"

#include <algorithm>
#include <string_view>

#include "core/canonical_json.hpp"
#include "core/text.hpp"

namespace quorin::core {

// A reversed range becomes an empty one, and too small a bound is raised.
NoteArrayPieces::NoteArrayPieces(std::size_t from, std::size_t end, std::size_t piece_bytes)
    : from_(from), end_(std::max(from, end)), piece_bytes_(std::max(piece_bytes, kLeastJsonPieceBytes)), note_(from) {}

bool NoteArrayPieces::outline_note(const NotebookState& notebook) {
  outline_.clear();
  gaps_.clear();
  if (from_ == end_) {
    outline_.append(std::string_view("[]"));
    return true;
  }
  if (end_ > notebook.notes.size()) return false;
  // For notes [2, 5), "[" precedes note 2, "," precedes 3 and 4, and "]" follows 4.
  outline_.push_back(note_ == from_ ? '[' : ',');
  JsonWriter writer(outline_);
  writer.leave_gaps(gaps_);
  write_compact_json(notebook.notes[note_], writer);
  if (note_ + 1 == end_) outline_.push_back(']');
  return true;
}

bool NoteArrayPieces::position_fits() const {
  if (gap_ == gaps_.size()) return at_ <= outline_.size();
  return at_ <= gaps_[gap_].at && in_gap_ <= gaps_[gap_].text.size();
}

NoteArrayPieces::Next NoteArrayPieces::next(const NotebookState& notebook, SecretBytes& piece) {
  piece.clear();
  if (finished_) return Next::Finished;
  if (piece.capacity() < piece_bytes_) piece.reserve(piece_bytes_);
  // The outline and gaps are rebuilt before use, so no text reference from an earlier call is
  // read.
  if (!outline_note(notebook) || !position_fits()) return Next::Changed;
  const auto room = [&] { return piece_bytes_ - piece.size(); };
  for (;;) {
    // The outline up to the next string (or to its end).
    const std::size_t stop = gap_ < gaps_.size() ? gaps_[gap_].at : outline_.size();
    if (at_ < stop) {
      std::size_t cut = std::min(stop, at_ + room());
      // A cut inside the outline moves back to a character boundary, but never behind what was
      // already handed out.
      if (cut < stop) cut = std::max(at_, utf8_cut_before(outline_.view(), cut));
      piece.append(outline_.view().substr(at_, cut - at_));
      at_ = cut;
      if (at_ < stop) return Next::Piece;
    }
    // The string there, escaped into the room left.
    if (gap_ < gaps_.size()) {
      const std::string_view text = gaps_[gap_].text;
      in_gap_ += write_escaped_prefix(text.substr(in_gap_), false, room(), piece);
      // Text left over means the room ran out; in_gap_ counts source bytes, not escaped ones.
      if (in_gap_ < text.size()) return Next::Piece;
      ++gap_;
      in_gap_ = 0;
      continue;
    }
    // The note is written whole: on to the next, or the array is.
    if (from_ == end_ || note_ + 1 == end_) {
      finished_ = true;
      return Next::Piece;
    }
    ++note_;
    at_ = 0;
    gap_ = 0;
    in_gap_ = 0;
    if (!outline_note(notebook)) return Next::Changed;
  }
}

}  // namespace quorin::core
