#include "core/vault_writer.hpp"

#include <cstring>

#include "core/crypto.hpp"
#include "core/shared_attachments.hpp"
#include "core/sync/note_sync.hpp"

namespace quorin::core {
namespace {

// Room beyond the payload's size that a notebook may grow by before its
// buffer is made anew, and the headroom given to a new one: a note that grows
// a little at each save still finds the buffer large enough.
constexpr std::size_t kGrowthSlack = std::size_t{64} << 10;

}  // namespace

void VaultWriter::ready_work(std::size_t payload_size) {
  if (work_.capacity() == 0) work_ = payloads_.take_free();
  work_.clear();
  const std::size_t needed = payload_size + kGrowthSlack;
  if (work_.capacity() < needed) work_.reserve(needed + needed / 8);
}

CoreResult<NotebookState> VaultWriter::take_notebook(const NotebookVault& vault, const VaultKey& key) {
  std::optional<Kept> kept = std::move(kept_);
  kept_.reset();
  if (kept && kept->payload.shares_buffer_with(vault.payload) && kept->key == key) return std::move(kept->state);
  kept.reset();
  ready_work(vault.payload.size());
  auto opened = vault.open(key, work_);
  if (!opened) return std::unexpected(opened.error());
  auto state = sync::NoteSync::state(work_.span(), vault.id);
  work_.clear();
  return state;
}

CoreResult<NotebookVault> VaultWriter::seal(const NotebookVault& vault, const VaultKey& key,
                                            const NotebookState& state) {
  // The notebook JSON is written after room for the nonce and sealed where it
  // lies; its buffer becomes the new payload, and the next seal writes into
  // the buffer of a payload no vault holds any more.
  ready_work(vault.payload.size());
  std::memset(work_.append_space(kGcmNonceSize), 0, kGcmNonceSize);
  work_.commit_append(kGcmNonceSize);
  write_vault_payload(state, work_);
  return vault.updated_in_place(work_, key, payloads_);
}

void VaultWriter::keep(const NotebookVault& sealed, const VaultKey& key, NotebookState state) {
  kept_.emplace(Kept{sealed.payload, key, std::move(state)});
}

const NotebookState* VaultWriter::kept_notebook(const NotebookVault& vault, const VaultKey& key) const {
  if (!kept_ || !kept_->payload.shares_buffer_with(vault.payload) || !(kept_->key == key)) return nullptr;
  return &kept_->state;
}

void VaultWriter::release_buffers(std::size_t at_least) {
  if (work_.capacity() >= at_least) work_ = SecretBytes();  // wipes a notebook JSON left in it
  payloads_.release_free(at_least);
}

void VaultWriter::forget() {
  kept_.reset();
  work_.clear();
}

}  // namespace quorin::core
