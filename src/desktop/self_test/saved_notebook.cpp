/*
 * Turns a vault file into its notebook in steps that can each fail: read the file, decrypt the
 * vault with the key, decode the payload. The first failure ends the chain, and only its message
 * text is passed on.
 */
#include "desktop/self_test/saved_notebook.hpp"

#include "core/secret.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault_file.hpp"

namespace quorin::desktop::self_test {

std::expected<core::NotebookState, std::string> read_saved_notebook(const std::filesystem::path& path,
                                                                    const core::VaultKey& key) {
  auto vault = core::read_vault_file(path);
  if (!vault) return std::unexpected(vault.error().message());
  return notebook_of(*vault, key);
}

std::expected<core::NotebookState, std::string> notebook_of(const core::NotebookVault& vault,
                                                            const core::VaultKey& key) {
  auto payload = vault.open(key);  // wiped when it goes out of scope
  if (!payload) return std::unexpected(payload.error().message());
  // The span borrows the bytes that payload owns, so payload must outlive this call.
  auto state = core::sync::NoteSync::state(payload->span(), vault.id);
  if (!state) return std::unexpected(state.error().message());
  return std::move(*state);
}

}  // namespace quorin::desktop::self_test
