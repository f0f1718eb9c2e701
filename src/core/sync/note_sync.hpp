// The sync engine's view of a vault's notebook (NoteSync).
//
// NoteSync::state turns the decrypted payload of a vault into the notebook
// state the engine works on: every note gets an id, derived from the vault id
// and its position when it has none, so every device names it the same way.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/state.hpp"
#include "core/sync/sync_backend.hpp"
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

  // Whether `name` is 64 lower-case hexadecimal digits, ".", then `suffix`;
  // the S3 backend classifies logical names with it too.
  [[nodiscard]] static bool is_sync_object(std::string_view name, std::string_view suffix) {
    return is_sync_object_name(name, suffix);
  }
};

}  // namespace quorin::core::sync
