// The sync engine's view of a vault's notebook (NoteSync).
//
// NoteSync::state turns the decrypted payload of a vault into the notebook
// state the engine works on: every note gets an id, derived from the vault id
// and its position when it has none, so every device names it the same way.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/state.hpp"
#include "core/uuid.hpp"

namespace quorin::core::sync {

class NoteSync {
 public:
  // An empty payload is an empty notebook sorted "updated" without a cursor;
  // other bytes must be a notebook state (else Json). A note without an id is
  // given the SHA-256, in lower-case hex, of the upper-case vault id, ":" and
  // its position; SyncInvalidRevision when two notes then share an id. The
  // cursor is kept as stored.
  [[nodiscard]] static CoreResult<NotebookState> state(std::span<const std::uint8_t> payload, const Uuid& vault_id);
};

}  // namespace quorin::core::sync
