// The compact JSON array of a run of a notebook's notes, handed out in pieces
// of bounded size, for a receiver that takes a text in parts (the page an
// import hands its notes to).
//
// Each note is written as write_compact_json writes it, but every string is
// escaped straight into the piece, a slice at a time, so no buffer of a
// note's size is ever needed. No piece ends inside a UTF-8 sequence: when the
// notes are well-formed text, so is every piece. Between pieces only indices
// and offsets are kept, never pointers into the notebook: it is handed in
// again for each piece, and must be the same notebook, unchanged. One owner
// at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "core/json_writer.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"

namespace quorin::core {

// The least bound a piece may have: room for the longest escape (\u00XX).
inline constexpr std::size_t kLeastJsonPieceBytes = 8;

class NoteArrayPieces {
 public:
  // The notes [from, end) in pieces of at most `piece_bytes` bytes (at least
  // kLeastJsonPieceBytes).
  NoteArrayPieces(std::size_t from, std::size_t end, std::size_t piece_bytes);

  enum class Next {
    Piece,     // the next piece is in the buffer
    Finished,  // every piece was handed out
    Changed,   // the notebook is not the one the pieces so far came from
  };
  // Writes the next piece into `piece`, which it empties first (wiping what
  // it held) and never grows beyond the bound: a buffer reused for every
  // piece keeps its memory.
  [[nodiscard]] Next next(const NotebookState& notebook, SecretBytes& piece);

  [[nodiscard]] std::size_t piece_bytes() const { return piece_bytes_; }

 private:
  // The current note's outline: its JSON with the strings left out, after
  // the array's "[" or the "," before it, with the "]" after the last.
  [[nodiscard]] bool outline_note(const NotebookState& notebook);
  // Whether the position kept between pieces lies in the outline just made.
  [[nodiscard]] bool position_fits() const;

  std::size_t from_;
  std::size_t end_;
  std::size_t piece_bytes_;
  bool finished_ = false;
  // Where the writing stands: the note, the bytes of its outline handed
  // out, its next string and the bytes of that string handed out.
  std::size_t note_;
  std::size_t at_ = 0;
  std::size_t gap_ = 0;
  std::size_t in_gap_ = 0;
  SecretBytes outline_;  // short texts of the note (a video's names) may lie in it
  std::vector<JsonWriter::Gap> gaps_;
};

}  // namespace quorin::core
