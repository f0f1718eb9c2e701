// The notebook that a vault file holds on disk, read independently of what
// the pages or the controller keep in memory: the self-test's checks compare
// it with what they expect to have been saved.
//
// Stateless; blocks on the file and on decryption: call it from a task or a
// blocking job, never the GTK main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/state.hpp"
#include "core/vault.hpp"

namespace quorin::desktop::self_test {

// The notebook of the vault file at `path` opened with `key`; the decrypted
// payload is wiped before returning. Failure: the core error's text.
[[nodiscard]] std::expected<core::NotebookState, std::string> read_saved_notebook(const std::filesystem::path& path,
                                                                                  const core::VaultKey& key);
// The same for a vault document already read.
[[nodiscard]] std::expected<core::NotebookState, std::string> notebook_of(const core::NotebookVault& vault,
                                                                          const core::VaultKey& key);

}  // namespace quorin::desktop::self_test
