// VaultTransaction: the one way a change of the open vault reaches its file
// and the session. Every writer of the open vault (the save loop, sync
// results, the stale-cursor reset, the fresh checkpoint, the Evernote import,
// the recovery backup) goes the same steps:
//   1. the vault-writer lock, and the vault, key and role the session holds
//      while the change it was begun for still holds (begin_vault_transaction);
//   2. the notebook the save loop's writer kept from its last write of that
//      very vault, else the vault decrypted and decoded once;
//   3. the change, sealed into the writer's reused buffers and written
//      through VaultStore::write_vault (the size limit, the fault seam);
//   4. the writer keeps the written notebook for the next change, and the
//      written vault is installed only while the same vault is still open in
//      the same role (and, for a sync result, its generation still holds and
//      the window is not closing); a vault not installed drops what the
//      writer kept, since nothing will ever be saved into it.
// The lock is released when the transaction ends, on every way out.
//
// write_notebook_change and write_whole_notebook are the blocking step 2-3
// on their own, for the save batch and the import's tests.
//
// Threads: a transaction belongs to the task that began it; its writes run
// on the blocking pool. Never held across wait_for_saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/pin.hpp"
#include "core/state.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "core/vault_writer.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/runtime/async_mutex.hpp"
#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

class AppController;

// The vault a change was made for, and what must still hold for the vault
// written by it to become the open one.
struct VaultChange {
  core::Uuid vault_id;
  core::VaultRole role = core::VaultRole::Main;
  // A sync result's: the sync generation it belongs to. It is installed only
  // while that generation holds and the window is not closing.
  std::optional<std::uint64_t> sync_generation;
};

// What a change did to the stored notebook.
struct NotebookEdit {
  bool write = true;  // false: nothing changed, nothing is written
  // How much the notebook JSON grows beyond the vault's payload now, when it
  // grew by much in one step (an import): the writer makes room once
  // instead of at every doubling.
  std::size_t payload_growth = 0;
};

// A change of the stored notebook: `stored` is the notebook as the vault
// holds it, or why it could not be read; the change may replace it.
using NotebookChange = std::function<VaultWriteResult<NotebookEdit>(core::CoreResult<core::NotebookState>& stored)>;

struct WrittenNotebook {
  core::NotebookVault vault;
  // The size of the written file while it is still over the limit.
  std::optional<std::uint64_t> size_over_limit;
};

// Why a stored notebook could not be read, as VaultDecodeError words it.
[[nodiscard]] std::string unreadable_notebook(const core::CoreError& error);

// Steps 2 and 3 for `vault` (the file of `role`), through `writer` and
// `store`: nothing when the change wrote nothing. Nothing is written when a
// step fails; texts.seal and texts.write go before the failure's cause.
[[nodiscard]] VaultWriteResult<std::optional<WrittenNotebook>> write_notebook_change(
    core::VaultWriter& writer, const VaultStore& store, core::VaultRole role, const core::NotebookVault& vault,
    const core::VaultKey& key, const NotebookChange& change, const VaultWriteTexts& texts);
// Step 3 for a notebook that replaces the stored one whole (no need to read it).
[[nodiscard]] VaultWriteResult<WrittenNotebook> write_whole_notebook(
    core::VaultWriter& writer, const VaultStore& store, core::VaultRole role, const core::NotebookVault& vault,
    const core::VaultKey& key, core::NotebookState notebook, const VaultWriteTexts& texts);

class VaultTransaction {
 public:
  VaultTransaction(AppController& controller, AsyncMutex::Guard writer, core::NotebookVault vault, core::VaultKey key,
                   VaultChange change);
  VaultTransaction(VaultTransaction&&) noexcept = default;
  VaultTransaction& operator=(VaultTransaction&&) noexcept = default;
  VaultTransaction(const VaultTransaction&) = delete;
  VaultTransaction& operator=(const VaultTransaction&) = delete;
  ~VaultTransaction() = default;

  // The vault and key as the session held them when the transaction began.
  [[nodiscard]] const core::NotebookVault& vault() const { return vault_; }
  [[nodiscard]] const core::VaultKey& key() const { return key_; }
  [[nodiscard]] const VaultChange& change() const { return change_; }

  // Step 2 alone, on the blocking pool, for a change decided over several
  // steps (a sync result the page is asked about): the notebook is the
  // caller's until it is written (write_notebook) or handed back unchanged
  // (keep_unchanged). The error is the reason in the user's words.
  Task<std::expected<core::NotebookState, std::string>> read_notebook();
  // `notebook`, read and not changed, is kept again for the next change.
  void keep_unchanged(core::NotebookState notebook);
  // Steps 2 and 3 on the blocking pool; the error of a lost job is Failed.
  Task<VaultWriteResult<std::optional<WrittenNotebook>>> write_change(NotebookChange change, VaultWriteTexts texts);
  Task<VaultWriteResult<WrittenNotebook>> write_notebook(core::NotebookState notebook, VaultWriteTexts texts);
  // Writes a changed vault document with the same notebook (a recovery
  // backup attached) in place of the open one.
  Task<VaultWriteResult<core::NotebookVault>> write_document(core::NotebookVault next);
  // Step 4: true when `written` became the open vault.
  bool install_if_current(core::NotebookVault written);
  // Ends the transaction early: other writers may go on.
  void release() { writer_.release(); }

 private:
  AppController* controller_;
  AsyncMutex::Guard writer_;
  core::NotebookVault vault_;
  core::VaultKey key_;
  VaultChange change_;
};

}  // namespace quorin::desktop
