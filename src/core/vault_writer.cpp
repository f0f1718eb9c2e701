#include "core/vault_writer.hpp"

#include "core/sync/note_sync.hpp"

namespace quorin::core {

CoreResult<NotebookState> VaultWriter::take_notebook(const NotebookVault& vault, const VaultKey& key) {
  std::optional<Kept> kept = std::move(kept_);
  kept_.reset();
  if (kept && kept->payload.shares_buffer_with(vault.payload) && kept->key == key) return std::move(kept->state);
  kept.reset();
  auto opened = vault.open(key, json_);
  if (!opened) return std::unexpected(opened.error());
  auto state = sync::NoteSync::state(json_.span(), vault.id);
  json_.clear();
  return state;
}

CoreResult<NotebookVault> VaultWriter::seal(const NotebookVault& vault, const VaultKey& key,
                                            const NotebookState& state) {
  document_.clear();
  json_.clear();
  write_compact_json(state, json_);
  auto sealed = vault.updated(json_.span(), key, payloads_);
  json_.clear();
  if (!sealed) return std::unexpected(sealed.error());
  sealed->write_canonical_json(document_);
  return sealed;
}

void VaultWriter::keep(const NotebookVault& sealed, const VaultKey& key, NotebookState state) {
  kept_.emplace(Kept{sealed.payload, key, std::move(state)});
}

void VaultWriter::forget() {
  kept_.reset();
  json_.clear();
  document_.clear();
}

}  // namespace quorin::core
