#include "desktop/sync/sync_run.hpp"

#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

core::CoreResult<core::sync::WriteOnceOutcome> RecordingSyncBackend::write_once(std::string_view logical_name,
                                                                                std::span<const std::uint8_t> bytes) {
  auto outcome = inner_->write_once(logical_name, bytes);
  if (outcome && outcome->created) {
    std::lock_guard lock(mutex_);
    created_.push_back(UploadedObject{std::string(logical_name), static_cast<std::int64_t>(bytes.size())});
  }
  return outcome;
}

std::vector<UploadedObject> RecordingSyncBackend::take_created() {
  std::lock_guard lock(mutex_);
  std::vector<UploadedObject> created = std::move(created_);
  created_.clear();
  return created;
}

namespace {

using LocalNotes = core::sync::NoteSync::LocalNotes;
using Listing = std::vector<core::sync::RemoteSyncObject>;
using Entries = std::vector<core::sync::NoteSync::EpochEntry>;

// Whether the vault's list of epochs holds a checkpoint that `cursor` should
// move to: a newer epoch, or the vault folder's own made again. Cheap: reads
// the short list (and its entries, from the cache after the first run), kept
// in `entries` for the rest of the run.
core::CoreResult<bool> epoch_moved(const core::sync::NoteSync& engine, const core::sync::SyncCursor& cursor,
                                   std::optional<Entries>& entries) {
  auto read = engine.epoch_entries();
  if (!read) return std::unexpected(read.error());
  entries = std::move(*read);
  bool root_listed = false;
  bool cursor_listed = false;
  for (const auto& entry : *entries) {
    if (entry.generation > 0) return cursor.epoch != entry.digest;
    root_listed = true;
    cursor_listed = cursor_listed || entry.digest == cursor.checkpoint;
  }
  return cursor.epoch.has_value() || (root_listed && !cursor_listed);
}

// The start of a run on the payload an idle run found: the baseline of a
// notebook whose cursor has a current index is the bucket still holding a
// checkpoint, in the epoch it still lives in; then the listing, unless it
// holds nothing new. Ends the run (true) when there is nothing to do;
// otherwise `entries` and `listed` are the list of epochs and the listing
// for the binding and the receive that follow.
core::CoreResult<bool> ended_as_idle(SyncRunResult& result, const core::sync::NoteSync& engine,
                                     const std::shared_ptr<const SyncedPayload>& synced, bool pull,
                                     std::optional<Entries>& entries, std::optional<Listing>& listed) {
  auto moved = epoch_moved(engine, synced->cursor, entries);
  if (!moved) return std::unexpected(moved.error());
  if (*moved) return false;
  engine.backend()->use_epoch(synced->cursor.epoch);
  auto present = engine.backend()->has_checkpoint();
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::unexpected(core::CoreError::Kind::SyncUnavailable);
  if (pull) {
    auto beyond = engine.changes_beyond(synced->cursor);
    if (!beyond) return std::unexpected(beyond.error());
    if (*beyond) {
      listed = std::move(**beyond);
      return false;
    }
  }
  result.idle = synced;
  result.message = std::string(pull ? kSyncUpToDate : kSyncPublished);
  return true;
}

std::string damaged_text(const std::vector<std::string>& damaged) {
  std::string text(kSyncDamagedChange);
  text.replace(text.find("{}"), 2, damaged.front());
  return text;
}

// The steps of a run from decoding the vault to receiving; each failure is
// the core error that ends the run. Fields reached before a failure keep
// their values.
core::CoreResult<void> run_steps(SyncRunResult& result, const core::sync::NoteSync& engine,
                                 const core::NotebookVault& vault, const core::VaultKey& key, bool pull,
                                 const std::shared_ptr<const SyncedPayload>& synced) {
  // The very payload an idle run read: its notes still match its cursor.
  const bool as_last_synced = synced && synced->payload.shares_buffer_with(vault.payload);
  std::optional<Entries> entries;
  std::optional<Listing> listed;
  if (as_last_synced) {
    auto idle = ended_as_idle(result, engine, synced, pull, entries, listed);
    if (!idle) return std::unexpected(idle.error());
    if (*idle) return {};
  }

  // Decrypt and decode the local state L; the plaintext is wiped on release.
  auto decoded = VaultStore::decode(vault, key, vault.id);
  if (!decoded) return std::unexpected(std::move(decoded.error().error));
  core::NotebookState local = std::move(*decoded);
  if (pull) result.state_before = local;

  // Bind the notebook to the bucket's current checkpoint: adopt it (never
  // synced here), move to a newer one (another device published a fresh
  // checkpoint, or the bucket's was made again), or upload this vault as
  // the first one.
  auto bound = engine.bind(local, vault, std::move(entries));
  if (!bound) return std::unexpected(bound.error());
  const bool moved = bound->adopted || !local.sync;
  result.moved_checkpoint = bound->adopted;
  if (moved) listed.reset();
  if (!pull && moved && bound->state.sync && bound->state.sync->incomplete) {
    // The notebook changes with the move, and a publish-only result keeps
    // only a cursor: a pulling run takes the move whole.
    result.more_to_receive = true;
    result.message = std::string(kSyncReceivingFirst);
    return {};
  }

  auto base = engine.baseline(std::move(bound->state));
  if (!base) return std::unexpected(base.error());
  auto published = engine.publish(
      std::move(*base), as_last_synced && local.sync && !moved ? LocalNotes::AsLastSynced : LocalNotes::MayDiffer);
  if (!published) return std::unexpected(published.error());

  if (!pull) {
    if (published->sync && (!local.sync || *published->sync != *local.sync)) result.cursor = published->sync;
    result.message = std::string(kSyncPublished);
    return {};
  }

  result.state_after_publish = *published;
  const bool unchanged = !moved && local.sync && published->sync && local.sync->notes == published->sync->notes;
  std::unordered_set<std::string> known;
  if (published->sync) known = published->sync->applied;
  auto received = engine.receive(std::move(*published), unchanged, std::move(listed));
  if (!received) return std::unexpected(received.error());
  if (unchanged && received->unchanged && received->state.sync) {
    // Hashing every note found nothing to publish and the bucket nothing new:
    // the next run on this very payload can skip both.
    result.notice_change = SyncRunResult::NoticeChange::Clear;
    result.idle = std::make_shared<const SyncedPayload>(SyncedPayload{vault.payload, std::move(*received->state.sync)});
    result.message = std::string(kSyncUpToDate);
    return {};
  }
  if (received->state.sync) {
    for (const auto& id : received->state.sync->applied) {
      if (!known.contains(id)) result.newly_applied.insert(id);
    }
  }
  result.final_state = std::move(received->state);
  result.more_to_receive = received->more_within_reach;
  result.incomplete = !received->complete;
  result.damaged = std::move(received->damaged);
  result.notice_change = received->complete ? SyncRunResult::NoticeChange::Clear : SyncRunResult::NoticeChange::Show;
  if (!result.damaged.empty()) {
    result.message = damaged_text(result.damaged);
    result.notice = std::string(kNoticeDamaged);
    result.failed = true;
  } else if (!received->complete) {
    result.message = std::string(kSyncCatchingUp);
    result.notice = std::string(kNoticeReceiving);
  } else {
    result.message = std::string(moved && local.sync ? kSyncMovedCheckpoint : kSyncUpToDate);
  }
  return {};
}

}  // namespace

SyncRunResult perform_sync_with_backend(std::shared_ptr<core::sync::SyncBackend> backend,
                                        const core::NotebookVault& vault, const core::VaultKey& key, bool pull,
                                        const std::optional<std::filesystem::path>& cache_dir,
                                        std::shared_ptr<const SyncedPayload> synced) {
  SyncRunResult result = SyncRunResult::default_unavailable();
  auto recorder = std::make_shared<RecordingSyncBackend>(std::move(backend));
  core::CoreResult<void> outcome;
  {
    const core::sync::NoteSync engine(recorder, vault.id, key, cache_dir);
    outcome = run_steps(result, engine, vault, key, pull, synced);
  }
  // What the run created is reported after a failure too.
  result.uploaded = recorder->take_created();
  if (!outcome) {
    result.failed = true;
    result.message = std::string(kSyncErrorPrefix) + outcome.error().message();
    // A bucket that lost this vault's checkpoint, or changes this device had
    // applied: nothing in place mends that, a fresh checkpoint does.
    if (outcome.error().kind() == core::CoreError::Kind::SyncUnavailable) {
      result.message += kPublishFreshCheckpointAdvice;
      result.notice_change = SyncRunResult::NoticeChange::Show;
      result.notice = std::string(kNoticeLost);
    }
  }
  return result;
}

SyncRunResult perform_sync(const core::sync::VaultSyncSettings& settings, const core::NotebookVault& vault,
                           const core::VaultKey& key, platform::S3SecretStore& secret_store, bool pull,
                           const std::optional<std::filesystem::path>& cache_dir,
                           std::shared_ptr<core::s3::S3HttpTransport> transport, core::s3::CancelFlag cancel,
                           std::shared_ptr<const SyncedPayload> synced,
                           std::chrono::steady_clock::duration time_limit) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  SyncRunResult result = SyncRunResult::default_unavailable();
  if (settings.vault_id != vault.id) {
    result.message = std::string(kSyncOtherVault);
    result.failed = true;
    return result;
  }
  std::optional<core::SecretString> secret = secret_store.load_secret(vault.id);  // wipes itself
  if (!secret || secret->empty()) {
    result.message = std::string(kSyncMissingCredentials);
    result.failed = true;
    return result;
  }
  if (!transport) transport = std::make_shared<core::s3::DefaultS3Transport>();
  auto backend =
      std::make_shared<core::s3::S3SyncBackend>(settings.config, std::move(*secret), vault.id, std::move(transport));
  backend->cancel_with(std::move(cancel));
  backend->end_requests_at(deadline);
  return perform_sync_with_backend(std::move(backend), vault, key, pull, cache_dir, std::move(synced));
}

std::expected<FreshCheckpoint, std::string> perform_fresh_checkpoint(
    const core::sync::VaultSyncSettings& settings, const core::NotebookVault& vault, const core::VaultKey& key,
    platform::S3SecretStore& secret_store, const std::optional<std::filesystem::path>& cache_dir,
    std::shared_ptr<core::s3::S3HttpTransport> transport, core::s3::CancelFlag cancel) {
  if (settings.vault_id != vault.id) return std::unexpected(std::string(kSyncOtherVault));
  std::optional<core::SecretString> secret = secret_store.load_secret(vault.id);
  if (!secret || secret->empty()) return std::unexpected(std::string(kSyncMissingCredentials));
  if (!transport) transport = std::make_shared<core::s3::DefaultS3Transport>();
  auto s3 =
      std::make_shared<core::s3::S3SyncBackend>(settings.config, std::move(*secret), vault.id, std::move(transport));
  s3->cancel_with(std::move(cancel));
  s3->end_requests_at(std::chrono::steady_clock::now() + kSyncRunTimeLimit);
  auto recorder = std::make_shared<RecordingSyncBackend>(std::move(s3));
  std::expected<core::NotebookState, std::string> published = std::unexpected(std::string());
  {
    const core::sync::NoteSync engine(recorder, vault.id, key, cache_dir);
    auto decoded = VaultStore::decode(vault, key, vault.id);
    if (!decoded) return std::unexpected(std::string(kFreshCheckpointFailed) + decoded.error().message());
    auto fresh = engine.publish_fresh_checkpoint(std::move(*decoded), vault);
    if (!fresh) return std::unexpected(std::string(kFreshCheckpointFailed) + fresh.error().message());
    published = std::move(*fresh);
  }
  return FreshCheckpoint{std::move(*published), recorder->take_created()};
}

}  // namespace quorin::desktop
