/*
 * Carries one change of the open vault from the session to its file and back. A transaction starts
 * by waiting for the vault-writer lock and copying vault and key under the state locks. Its reads
 * and writes then run as blocking jobs on those copies, with no state lock held meanwhile, so the
 * session may change while a file is written. For that reason the same check, vault_change_holds,
 * runs twice: before the copies are taken and again when the caller passes the written vault to
 * install_if_current.
 */
#include "desktop/controller/notebook_transaction.hpp"

#include "desktop/controller/controller.hpp"

namespace quorin::desktop {
namespace {

VaultWriteError failed(std::string_view prefix, std::string message) {
  message.insert(0, prefix);
  return VaultWriteError{VaultWriteError::Kind::Failed, std::move(message)};
}

// Seals `notebook`, writes it in place of `vault` and lets the writer keep
// it; the writer keeps nothing new unless the file holds it.
VaultWriteResult<WrittenNotebook> seal_and_write(core::VaultWriter& writer, const VaultStore& store,
                                                 core::VaultRole role, const core::NotebookVault& vault,
                                                 const core::VaultKey& key, core::NotebookState notebook,
                                                 const VaultWriteTexts& texts) {
  auto sealed = writer.seal(vault, key, notebook);
  if (!sealed) return std::unexpected(failed(texts.seal, sealed.error().message()));
  auto written = store.write_vault(store.path_for(role), *sealed, {&vault});
  if (!written) {
    // The text goes in front of the store's own error instead of through failed(), so the error
    // keeps its kind and callers can still tell the causes apart.
    written.error().message.insert(0, texts.write);
    return std::unexpected(std::move(written.error()));
  }
  // This has to come before the return, which moves the sealed vault out.
  writer.keep(*sealed, key, std::move(notebook));
  return WrittenNotebook{std::move(*sealed), *written};
}

}  // namespace

std::string unreadable_notebook(const core::CoreError& error) {
  // These two kinds are worded as a failure to open the vault; every other kind counts as a
  // failure to decode what was inside.
  const bool opening =
      error.kind() == core::CoreError::Kind::Crypto || error.kind() == core::CoreError::Kind::UnsupportedVaultVersion;
  return VaultDecodeError{opening ? VaultDecodeError::Step::Open : VaultDecodeError::Step::Decode, error}.message();
}

VaultWriteResult<std::optional<WrittenNotebook>> write_notebook_change(
    core::VaultWriter& writer, const VaultStore& store, core::VaultRole role, const core::NotebookVault& vault,
    const core::VaultKey& key, const NotebookChange& change, const VaultWriteTexts& texts) {
  core::CoreResult<core::NotebookState> stored = writer.take_notebook(vault, key);
  // The change runs before `stored` is checked, because it may put a whole new notebook in place
  // of one that could not be read, as a full snapshot in a save batch does.
  auto edit = change(stored);
  if (!edit) return std::unexpected(std::move(edit.error()));
  // An empty optional is success without a write. It is returned before the check of `stored`, so
  // an unreadable notebook is no error when there is nothing to write.
  if (!edit->write) return std::optional<WrittenNotebook>();
  if (!stored) return std::unexpected(failed(texts.seal, stored.error().message()));
  // Must precede sealing, which fills the buffer. A payload of 1000 bytes with a growth of 500
  // announces 1500.
  if (edit->payload_growth > 0) writer.expect_payload_size(vault.payload.size() + edit->payload_growth);
  auto written = seal_and_write(writer, store, role, vault, key, std::move(*stored), texts);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::optional<WrittenNotebook>(std::move(*written));
}

VaultWriteResult<WrittenNotebook> write_whole_notebook(core::VaultWriter& writer, const VaultStore& store,
                                                       core::VaultRole role, const core::NotebookVault& vault,
                                                       const core::VaultKey& key, core::NotebookState notebook,
                                                       const VaultWriteTexts& texts) {
  return seal_and_write(writer, store, role, vault, key, std::move(notebook), texts);
}

VaultTransaction::VaultTransaction(AppController& controller, AsyncMutex::Guard writer, core::NotebookVault vault,
                                   core::VaultKey key, VaultChange change)
    : controller_(&controller),
      writer_(std::move(writer)),
      vault_(std::move(vault)),
      key_(std::move(key)),
      change_(std::move(change)) {}

namespace {

// For a job whose result never came back from run_blocking; errors the job itself returns keep
// their own kind and text.
VaultWriteError lost_job(std::string message) {
  return VaultWriteError{VaultWriteError::Kind::Failed, std::move(message)};
}

}  // namespace

Task<std::expected<core::NotebookState, std::string>> VaultTransaction::read_notebook() {
  // The job owns copies of the vault and key and captures no `this`, so it does not depend on
  // where the transaction object lives. The controller is only pointed to and must outlive the
  // job.
  auto job = [controller = controller_, vault = vault_,
              key = key_]() -> std::expected<core::NotebookState, std::string> {
    std::lock_guard writing(controller->save_writer_mutex_);
    auto notebook = controller->save_writer_.take_notebook(vault, key);
    if (!notebook) return std::unexpected(unreadable_notebook(notebook.error()));
    return std::move(*notebook);
  };
  auto reading = run_blocking(controller_->runtime_.blocking(), std::move(job));
  auto read = co_await std::move(reading);
  // Two results are nested here: the outer one says whether the job ran, the inner one, returned
  // below as it is, whether the notebook could be read.
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(*read);
}

// Runs on the calling thread and may wait there for save_writer_mutex_. The notebook is filed
// under the vault and key the transaction began with, so it fits only while nothing newer has been
// written.
void VaultTransaction::keep_unchanged(core::NotebookState notebook) {
  std::lock_guard writing(controller_->save_writer_mutex_);
  controller_->save_writer_.keep(vault_, key_, std::move(notebook));
}

Task<VaultWriteResult<std::optional<WrittenNotebook>>> VaultTransaction::write_change(NotebookChange change,
                                                                                      VaultWriteTexts texts) {
  // `change` is the edit passed in, while change_ is the record of the vault it is for. The edit
  // is called on a pool thread with save_writer_mutex_ held.
  auto job = [controller = controller_, role = change_.role, vault = vault_, key = key_, change = std::move(change),
              texts]() {
    std::lock_guard writing(controller->save_writer_mutex_);
    return write_notebook_change(controller->save_writer_, controller->store_, role, vault, key, change, texts);
  };
  auto writing = run_blocking(controller_->runtime_.blocking(), std::move(job));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(lost_job(std::move(written.error())));
  co_return std::move(*written);
}

Task<VaultWriteResult<WrittenNotebook>> VaultTransaction::write_notebook(core::NotebookState notebook,
                                                                         VaultWriteTexts texts) {
  // The lambda is mutable because it moves the notebook out of its own capture, so it can run only
  // once.
  auto job = [controller = controller_, role = change_.role, vault = vault_, key = key_, notebook = std::move(notebook),
              texts]() mutable {
    std::lock_guard writing(controller->save_writer_mutex_);
    return write_whole_notebook(controller->save_writer_, controller->store_, role, vault, key, std::move(notebook),
                                texts);
  };
  auto writing = run_blocking(controller_->runtime_.blocking(), std::move(job));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(lost_job(std::move(written.error())));
  co_return std::move(*written);
}

Task<VaultWriteResult<core::NotebookVault>> VaultTransaction::write_document(core::NotebookVault next) {
  // Neither the notebook nor save_writer_ is touched, so save_writer_mutex_ is not taken. The
  // return type is spelled out because the two returns differ in type.
  auto job = [controller = controller_, role = change_.role, vault = vault_,
              next = std::move(next)]() mutable -> VaultWriteResult<core::NotebookVault> {
    if (auto written = controller->store_.write_document(role, next, {}, {&vault}); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return std::move(next);
  };
  auto writing = run_blocking(controller_->runtime_.blocking(), std::move(job));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(lost_job(std::move(written.error())));
  co_return std::move(*written);
}

// A false result does not undo the write: the caller passes a vault that is already in the file,
// and only the session stays as it was.
bool VaultTransaction::install_if_current(core::NotebookVault written) {
  const bool installed = controller_->install_if_current(change_, std::move(written));
  // Nothing is ever saved into a vault that is not open: what the writer
  // kept of it only holds memory.
  if (!installed) controller_->forget_saved_notebook();
  return installed;
}

bool AppController::vault_change_holds(const WindowFields& window, const VaultSessionFields& session,
                                       const SyncDriverFields& sync, const VaultChange& change) {
  // unlocked() is tested first, since the vault is dereferenced right after it.
  if (!session.unlocked() || session.vault()->id != change.vault_id || session.role() != change.role) return false;
  // A change without a generation ignores closing, so an ordinary save can still be installed
  // while the window closes.
  if (!change.sync_generation) return true;
  return !window.closing() && sync.sync_generation() == *change.sync_generation;
}

bool AppController::install_if_current(const VaultChange& change, core::NotebookVault written) {
  // The guards follow LockRank order and are held together through check and replacement, so the
  // session cannot change in between. A caller must hold none of them.
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  if (!vault_change_holds(*window, *session, *sync, change)) return false;
  session->replace_vault(std::move(written));
  // An idle run's payload is never the one just written.
  if (change.sync_generation) sync->forget_synced();
  return true;
}

Task<std::optional<VaultTransaction>> AppController::begin_vault_transaction(VaultChange change) {
  auto locking = vault_writer_.lock();
  // The session is read only after this wait, so the copied vault includes what the previous
  // transaction installed.
  AsyncMutex::Guard writer = co_await std::move(locking);
  co_return vault_transaction_under(std::move(writer), std::move(change));
}

// For a caller that already has the writer lock. The guard is taken by value, so it ends here when
// the change no longer holds.
std::optional<VaultTransaction> AppController::vault_transaction_under(AsyncMutex::Guard writer, VaultChange change) {
  std::optional<core::NotebookVault> vault;
  std::optional<core::VaultKey> key;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (vault_change_holds(*window, *session, *sync, change)) {
      vault = *session->vault();
      key = *session->vault_key();
    }
  }
  if (!vault) return std::nullopt;
  return VaultTransaction(*this, std::move(writer), std::move(*vault), std::move(*key), std::move(change));
}

// The answer may be out of date once the session lock is dropped; beginning a transaction checks
// it again.
std::optional<VaultChange> AppController::open_vault_change() {
  auto session = session_.lock();
  if (!session->unlocked()) return std::nullopt;
  return VaultChange{session->vault()->id, session->role(), std::nullopt};
}

}  // namespace quorin::desktop
