// What one writer of a vault keeps from one save to the next, so that saving a
// large notebook runs near the speed of the disk and within a small multiple
// of the vault's size in memory: the buffers of the sealed payloads, reused
// instead of fresh memory at every save; and the decoded notebook of the
// vault it sealed last, so the next save need not decrypt and parse what it
// has just written. The notebook JSON is written into a free payload buffer
// and sealed where it lies, so a save fills no buffer of the notebook's size
// besides the payload (the file bytes are encoded piece by piece as the file
// is written: NotebookVault::write_canonical_json_in_pieces).
//
// A save with it reads:
//   auto state = writer.take_notebook(vault, key);   // kept, or decoded
//   ... change *state ...
//   auto next = writer.seal(vault, key, *state);
//   ... write *next's file ...
//   writer.keep(*next, key, std::move(*state));      // once the file is written
//   writer.release_buffers();                        // when saves go quiet
//
// Not synchronised: one writer (the save loop) uses it at a time. The vaults
// it returns are plain values that may go to any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/shared_bytes.hpp"
#include "core/state.hpp"
#include "core/vault.hpp"

namespace quorin::core {

class VaultWriter {
 public:
  // The notebook stored in `vault`: the one kept by keep() when `vault` holds
  // the very payload kept with it and `key` is the key kept with it, else
  // decrypted and decoded as the sync engine reads it (notes without an id
  // get their derived id). Either way nothing stays kept: the notebook is the
  // caller's to change. Crypto, UnsupportedVaultVersion, Json or
  // SyncInvalidRevision when the payload does not open or decode.
  [[nodiscard]] CoreResult<NotebookState> take_notebook(const NotebookVault& vault, const VaultKey& key);

  // Writes `state` as the vault's payload (compact JSON whose versions share
  // their note's attachments, shared_attachments.hpp) and seals it under `key` with a fresh
  // nonce into a copy of `vault` (id, version and recovery fields unchanged).
  // The notebook JSON is wiped before this returns. Crypto when sealing fails.
  [[nodiscard]] CoreResult<NotebookVault> seal(const NotebookVault& vault, const VaultKey& key,
                                               const NotebookState& state);

  // Makes room for the notebook JSON of the next seal(): about
  // `payload_size` bytes, where that is more than the sealed vault holds
  // now. A notebook that grows by much in one step (an import) is then
  // written once, not copied again at every doubling of the buffer.
  void expect_payload_size(std::size_t payload_size) { ready_work(payload_size); }

  // Keeps `state` as the notebook of `sealed`, a vault seal() returned, for
  // the next take_notebook(). Any other vault (another writer's, an older
  // one) never matches it.
  void keep(const NotebookVault& sealed, const VaultKey& key, NotebookState state);

  // The notebook kept for `vault` under `key`, to read in place (it stays
  // kept); nothing when no notebook or another vault's is kept.
  [[nodiscard]] const NotebookState* kept_notebook(const NotebookVault& vault, const VaultKey& key) const;

  // Drops the kept notebook and wipes the buffers' contents; their memory stays.
  void forget();

  // Lets go of the buffers of at least `at_least` bytes that no vault holds
  // (the one a seal would write next), keeping the notebook: for when saves
  // go quiet, so memory kept for the next save's speed does not stay
  // resident while nothing is saved. The next seal() then fills fresh memory.
  void release_buffers(std::size_t at_least);

 private:
  struct Kept {
    SharedBytes payload;  // holding it keeps its buffer from being lent again
    VaultKey key;
    NotebookState state;
  };

  // Makes work_ an empty buffer with room for a notebook of about
  // `payload_size` bytes, taking a free payload buffer before fresh memory.
  void ready_work(std::size_t payload_size);

  SecretBytes work_;  // the notebook JSON being decoded or sealed; then the payload
  SharedBytesPool payloads_;
  std::optional<Kept> kept_;
};

}  // namespace quorin::core
