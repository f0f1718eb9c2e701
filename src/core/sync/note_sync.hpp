// NoteSync: the sync engine bound to one vault for one sync run.
//
// The binding holds the bucket (a shared SyncBackend), the vault id, the vault
// key (AES-256-GCM key of every sync object and HMAC key of its name) and an
// optional local object cache. Every object but the checkpoint is named by a
// keyed hash of its own plaintext, sealed under the vault key with the name
// in its associated data, written at most once, and read back authenticated:
// a name that does not match its content is refused like a failed decryption.
//
// One binding serves one run on one thread; it is not synchronised. The
// object cache may be shared by runs of the same vault, since every cache
// write replaces a whole file by renaming a uniquely named temporary file and
// a cache file's content is fixed by its name. The associated functions
// (state, digests, normalisation, name checks) are pure and thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/sync/attachment_blobs.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/sync_backend.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core::sync {

// Lower-case hexadecimal SHA-256 digests (content digests, checkpoint digests).
struct SyncCodec {
  [[nodiscard]] static std::string digest(std::span<const std::uint8_t> bytes);
};

// A byte counter owned by one run and charged by every read (the download
// budget) or by every plaintext processed (the processing budget).
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t bytes) : remaining_(bytes) {}
  // SyncBudgetExceeded, charging nothing, when fewer than `bytes` are left.
  [[nodiscard]] CoreResult<void> charge(std::uint64_t bytes);
  [[nodiscard]] std::uint64_t remaining() const { return remaining_; }

 private:
  std::uint64_t remaining_;
};

// What one run may read and process. Both bound the memory and the traffic of
// a run; a receive that reaches either applies what fits and leaves the rest
// to the next run (see NoteSync::receive).
struct SyncBudgets {
  std::uint64_t download = kDownloadBudget;      // sealed bytes read, cache hits included
  std::uint64_t processing = kProcessingBudget;  // plaintext of new change records and put-back attachments
};

// The logical names a run has written or verified; store adds to it.
using KnownNames = std::unordered_set<std::string>;

// Writes `bytes` to `path` through a uniquely named temporary file and a
// rename, creating missing folders; no flush to stable storage (a cache file
// lost in a power cut is fetched again).
[[nodiscard]] CoreResult<void> write_atomic_cache(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes);

// Removes what cache writers killed midway left in the cache's vault folders
// under `cache_dir`: regular files named as write_atomic_cache's temporary
// files (the target's name, ".tmp-" and a UUID) whose last change is at least
// `min_age` old. Other files are never touched; failures are skipped. How
// many were removed.
std::size_t remove_stale_cache_temps(const std::filesystem::path& cache_dir, std::chrono::seconds min_age);

class NoteSync {
 public:
  // `cache_dir` is the root of the object cache ("sync-cache"); none caches nothing.
  NoteSync(std::shared_ptr<SyncBackend> backend, const Uuid& vault_id, const VaultKey& vault_key,
           std::optional<std::filesystem::path> cache_dir);

  [[nodiscard]] const std::shared_ptr<SyncBackend>& backend() const { return backend_; }
  [[nodiscard]] const Uuid& vault_id() const { return vault_id_; }
  // The budgets of every later run of this binding (the defaults unless set).
  void set_budgets(const SyncBudgets& budgets) { budgets_ = budgets; }
  [[nodiscard]] const SyncBudgets& budgets() const { return budgets_; }

  // ---- The notebook --------------------------------------------------------

  // An empty payload is an empty notebook sorted "updated" without a cursor;
  // other bytes must be a notebook state (else Json), whose versions get back
  // the attachments the vault shares with their note (shared_attachments.hpp;
  // Other when that would pass its limits). A note without an id is
  // given the SHA-256, in lower-case hex, of the upper-case vault id, ":" and
  // its position; SyncInvalidRevision when two notes then share an id. The
  // cursor is kept as stored.
  [[nodiscard]] static CoreResult<NotebookState> state(std::span<const std::uint8_t> payload, const Uuid& vault_id);

  // ---- Binding the notebook to the bucket and publishing -------------------
  // A run calls, in order: state; when the notebook has no cursor,
  // has_checkpoint and then rebased_on_checkpoint (a checkpoint exists) or
  // initialize (none does); baseline; publish; receive. Nothing here changes
  // the local vault: the caller stores what a successful run returns.

  // Uploads the canonical vault document as the checkpoint, create-only; an
  // existing checkpoint is left as it is. Versions that share their note's
  // attachments go up whole where the checkpoint still fits its size limit.
  [[nodiscard]] CoreResult<void> initialize(const NotebookVault& vault) const;
  // As initialize; the new checkpoint's digest when this call created it.
  [[nodiscard]] CoreResult<std::optional<std::string>> initialize_checkpoint(const NotebookVault& vault) const;
  // A cursor rooted in the checkpoint with digest `checkpoint_digest`: one
  // seed revision per note, an empty applied set and a version-2 index.
  [[nodiscard]] CoreResult<SyncCursor> seed_cursor(const std::vector<Note>& notes,
                                                   const std::string& checkpoint_digest) const;
  // A never-synced notebook adopting the bucket's checkpoint: its own notes,
  // then the checkpoint's notes it lacks, with a cursor seeded from the
  // checkpoint and marked incomplete until a receive takes the bucket's changes.
  [[nodiscard]] CoreResult<NotebookState> rebased_on_checkpoint(NotebookState notebook) const;
  // Checks that the notebook shares the checkpoint's history (SyncConflict if
  // not): a cursor must name the checkpoint's digest; without a cursor the
  // notes must equal the checkpoint's, and a seeded cursor is added.
  [[nodiscard]] CoreResult<NotebookState> verify_checkpoint_baseline(NotebookState notebook) const;
  // SyncUnavailable when the bucket has no checkpoint; a cursor without a
  // current index is verified against the checkpoint.
  [[nodiscard]] CoreResult<NotebookState> baseline(NotebookState notebook) const;
  // What the caller knows of its notes against the notebook's own cursor.
  enum class LocalNotes : std::uint8_t {
    // Anything may have changed: every note is hashed and compared with its
    // cursor version.
    MayDiffer,
    // The notebook is exactly one that an earlier run published nothing from
    // and received nothing into, known by identity (the very sealed payload
    // that run read, never a comparison of contents): every note's digest
    // is its cursor version's and every version has its note, so there is
    // nothing to publish and nothing needs hashing.
    AsLastSynced,
  };
  // Publishes one change object per note whose digest differs from the
  // cursor's (its attachments first) and one tombstone per note the cursor
  // knows and the notebook no longer has; the notes are returned unchanged
  // with the advanced cursor. A cursor marked incomplete holds back the
  // edits of notes it knows (new notes and deletions still go): the next
  // complete receive keeps them, beside what other devices published when
  // that came first. SyncNoVault without a cursor.
  [[nodiscard]] CoreResult<NotebookState> publish(NotebookState notebook,
                                                  LocalNotes local = LocalNotes::MayDiffer) const;
  // Stores one change record and returns its change id.
  [[nodiscard]] CoreResult<std::string> publish_change(const ChangeRecord& record, KnownNames& known,
                                                       ByteBudget& budget) const;
  // The head revisions of a cursor version (none for no version), or the
  // parents of a record: without empty texts or duplicates, ascending.
  [[nodiscard]] static std::vector<std::string> cursor_parents(const SyncVersion* version);
  [[nodiscard]] static std::vector<std::string> all_parents(const ChangeRecord& record);

  // ---- Epochs: which checkpoint to live on --------------------------------------

  // One entry of the vault's list of epochs: a checkpoint's digest and its
  // generation (0 for the vault folder's own checkpoint made again).
  struct EpochEntry {
    std::string digest;
    std::uint64_t generation = 0;
  };
  // A checkpoint in the bucket: its epoch (none: the vault folder's own), its
  // generation, its digest and the vault document.
  struct CheckpointAt {
    std::optional<std::string> epoch;
    std::uint64_t generation = 0;
    std::string digest;
    NotebookVault vault;
  };
  // The entries that open, newest first (generation, then digest, descending).
  [[nodiscard]] CoreResult<std::vector<EpochEntry>> epoch_entries() const;
  // The checkpoint a device joining now should take: the newest listed epoch
  // whose checkpoint is there, else the vault folder's own; none when the
  // bucket holds neither. Leaves the backend on that epoch.
  [[nodiscard]] CoreResult<std::optional<CheckpointAt>> current_checkpoint() const;
  // What bind hands on: the notebook ready for baseline and publish, and
  // whether it moved to another checkpoint than its cursor's.
  struct Bound {
    NotebookState state;
    bool adopted = false;
  };
  // The first step of every run, in place of the checkpoint steps: a
  // notebook without a cursor adopts the newest checkpoint (or uploads
  // `vault` as the first one); a cursor whose checkpoint was replaced by a
  // newer one, or made again, moves to it (adopt). Leaves the backend on the
  // epoch the returned cursor lives in. `read_before`: the entries this run
  // already read, so that one run lists them once.
  [[nodiscard]] CoreResult<Bound> bind(NotebookState local, const NotebookVault& vault,
                                       std::optional<std::vector<EpochEntry>> read_before = std::nullopt) const;
  // The notebook moved to `target`: a cursor seeded from it (marked
  // incomplete until a receive there completes) and, per note, its content
  // where this device had nothing else; this device's edit where it was made
  // on the very version the checkpoint holds; the edit beside the
  // checkpoint's version where it was made on another; and for versions both
  // had published, the newer leading as in a merge. Notes the checkpoint
  // lacks stay (published as new); a deletion of the very version it holds
  // stands.
  [[nodiscard]] CoreResult<NotebookState> adopt(NotebookState local, const CheckpointAt& target) const;
  // Publishes the notebook as a fresh checkpoint in an epoch of its own and
  // lists it as the newest, after moving to the newest there is; edits held
  // back go in beside the version they were made on. The notebook comes
  // back with a complete cursor on the new epoch.
  [[nodiscard]] CoreResult<NotebookState> publish_fresh_checkpoint(NotebookState local,
                                                                   const NotebookVault& vault) const;
  // Lists the vault folder's checkpoint `digest` as made again (generation
  // 0), so that devices whose cursors name the one it replaced move to it.
  [[nodiscard]] CoreResult<void> list_remade_checkpoint(const std::string& digest) const {
    return add_epoch_entry(digest, 0);
  }
  // The vault a device that joins writes: `checkpoint` (read from the bucket
  // with digest `digest`, in `epoch`) with a cursor seeded from it and marked
  // incomplete, so that its first run knows these notes are the bucket's
  // and not edits of its own, whichever checkpoint is the newest by then.
  [[nodiscard]] static CoreResult<NotebookVault> joined_vault(const NotebookVault& checkpoint, const VaultKey& key,
                                                              const std::string& digest,
                                                              std::optional<std::string> epoch);

  // ---- Merging and receiving -------------------------------------------------

  // One live head of a note and the note it resolved to (normalised).
  struct Branch {
    std::string head;
    Note note;
  };
  // One note from several heads, the same whatever their order: the newest
  // head's content, every other head's content and every history entry kept
  // once per device, newest first. Returns the note and the newest head.
  [[nodiscard]] static CoreResult<std::pair<Note, std::string>> merge_branches(const std::string& note_id,
                                                                               const std::vector<Branch>& branches);
  // `shown` with `beside` kept as a conflicting version: `shown`'s content
  // stays the note's content, and `beside`'s content and history join its
  // history by the merge's rules, whatever their dates. How an edit made on
  // a note this device had not fully received is kept without being
  // published over what other devices hold.
  [[nodiscard]] static CoreResult<Note> keep_beside(const Note& shown, const Note& beside);
  // What receive returns: the new notebook and whether it holds every
  // listed change.
  struct Received {
    NotebookState state;
    // False when a budget ended the run first: the notebook then holds a
    // part of the changes, closed under ancestry, and the next receive goes
    // on from its cursor. The caller stores it like a complete result.
    bool complete = true;
    // The bucket held nothing new: the notebook came back as it went in.
    bool unchanged = false;
    // Not complete, and another run can take more (a budget ended this one);
    // false when only damaged changes are left.
    bool more_within_reach = false;
    // The logical names of listed changes that could not be read (they do
    // not open, or do not read as a change): never applied.
    std::vector<std::string> damaged;
  };
  // Applies the other devices' changes to the notebook that this run's
  // publish returned: downloads the changes the cursor's index lacks (within
  // the download and processing budgets), rebuilds every note's heads,
  // merges diverged heads and returns the new notebook and cursor.
  // `publish_changed_nothing` lets an idle run return without downloading.
  // A bucket that lost changes this device applied is SyncUnavailable.
  //
  // A device far behind may need more than one run's budgets. Such a run
  // records the graph of every change it read in the cursor's index and
  // applies only changes whose ancestors are all known, so every note moves
  // to a state of its own history, never to a blend of a change with a
  // missing ancestor; "applied" lists exactly the changes whose effect the
  // notes hold, so later runs finish the rest and end with the notebook that
  // one unbounded run would give. A run that can make no progress at all
  // (one note's heads exceed a whole budget) fails with SyncBudgetExceeded.
  // `listed`, when given, is this run's listing of the change objects
  // (changes_beyond's), read instead of listing again.
  [[nodiscard]] CoreResult<Received> receive(NotebookState state, bool publish_changed_nothing,
                                             std::optional<std::vector<RemoteSyncObject>> listed = {}) const;
  // Lists the change objects: none when the bucket holds exactly the
  // changes `cursor` applied and indexed (a run that publishes nothing then
  // has nothing to receive either), else the listing for receive. Needs only
  // the cursor, so an idle run reads no notebook; a listing error is returned.
  [[nodiscard]] CoreResult<std::optional<std::vector<RemoteSyncObject>>> changes_beyond(const SyncCursor& cursor) const;

  // ---- Names, digests and sealed objects -----------------------------------

  // Whether `name` is 64 lower-case hexadecimal digits, ".", then `suffix`;
  // the S3 backend classifies logical names with it too.
  [[nodiscard]] static bool is_sync_object(std::string_view name, std::string_view suffix) {
    return is_sync_object_name(name, suffix);
  }
  // The note with its device, and every history entry's device, trimmed of
  // white space and removed when blank; nothing else changes.
  [[nodiscard]] static Note normalized_note(const Note& note);
  // A device name trimmed of Unicode white space; none when blank.
  [[nodiscard]] static std::optional<std::string> normalized_device(const std::optional<std::string>& device);
  // SHA-256 of the normalised note's canonical JSON without its id: equal for
  // notes that differ only in id or device white space.
  [[nodiscard]] static CoreResult<std::string> note_digest(const Note& note);
  // How many note digests this process has computed: what a run hashed is
  // the difference across it (the benchmarks report it; an idle run's is 0).
  [[nodiscard]] static std::uint64_t notes_hashed();

  // HMAC-SHA-256 under the vault key of `kind`, a line feed and `bytes`, in
  // lower-case hex: the name of an object of that kind with that plaintext.
  [[nodiscard]] std::string file_id(std::span<const std::uint8_t> bytes, std::string_view kind) const;
  // The cache file of an object, or none without a cache directory.
  [[nodiscard]] std::optional<std::filesystem::path> cache_file(std::string_view kind, std::string_view name) const;
  // Opens a sealed object and checks that its plaintext has the name `name`;
  // SyncInvalidRevision for anything short, unauthentic or misnamed.
  [[nodiscard]] CoreResult<SecretBytes> unseal(std::span<const std::uint8_t> sealed, std::string_view kind,
                                               std::string_view name) const;
  // Reads an object through the cache (when `use_cache`) or the backend,
  // charging `budget` with its sealed length, and unseals it. A cache file
  // that is unreadable, too long or unauthentic is deleted and the object is
  // downloaded; an authentic download is cached when no file is there.
  [[nodiscard]] CoreResult<SecretBytes> read_authenticated(std::string_view logical_name, std::string_view kind,
                                                           std::string_view name, std::uint64_t limit, bool use_cache,
                                                           ByteBudget& budget) const;
  // Writes an object once. A name already known to the run, or already in
  // the bucket, is read back instead and must hold the same plaintext (else
  // SyncInvalidRevision); the stored object is never replaced.
  [[nodiscard]] CoreResult<void> store(std::span<const std::uint8_t> plaintext, std::string_view logical_name,
                                       std::string_view kind, std::string_view name, std::uint64_t limit,
                                       KnownNames& known, ByteBudget& budget) const;

  // ---- Attachments ----------------------------------------------------------

  // The note with every inline base64 attachment of its body and history
  // stored as a blob and replaced by its reference, in document order.
  [[nodiscard]] CoreResult<Note> stored(const Note& note, KnownNames& known, ByteBudget& budget) const;
  // The note with every blob reference replaced by the attachment's data:
  // URI; each blob is charged to `download` (sealed) and `processing` (plain).
  [[nodiscard]] CoreResult<Note> materialize(const Note& note, ByteBudget& download, ByteBudget& processing) const;

 private:
  struct Checkpoint {
    std::string digest;  // of the bytes as read
    NotebookVault vault;
  };
  struct ReceiveRun;

  // "<change id>.quorinchange"
  [[nodiscard]] static std::string change_name(std::string_view change_id);
  [[nodiscard]] std::string seed_id(std::string_view checkpoint_digest, std::string_view note_id) const;
  // The bucket's checkpoint, refused when it belongs to another vault.
  [[nodiscard]] CoreResult<Checkpoint> read_checkpoint() const;
  // The checkpoint's notes, every one with an id.
  [[nodiscard]] CoreResult<std::vector<Note>> checkpoint_notes(const NotebookVault& vault) const;
  [[nodiscard]] CoreResult<const std::unordered_map<std::string, Note>*> loaded_checkpoint_notes(ReceiveRun& run) const;
  // The checkpoint of `epoch`, none when it is not there; SyncInvalidRevision
  // for an epoch whose checkpoint is not the one its name says.
  [[nodiscard]] CoreResult<std::optional<CheckpointAt>> checkpoint_at(std::optional<std::string> epoch) const;
  // The newest listed epoch (generation above 0) whose checkpoint is there.
  [[nodiscard]] CoreResult<std::optional<CheckpointAt>> newest_epoch(const std::vector<EpochEntry>& entries) const;
  [[nodiscard]] CoreResult<void> add_epoch_entry(std::string_view digest, std::uint64_t generation) const;
  // The note a cursor version names, from its change object or the checkpoint.
  [[nodiscard]] CoreResult<Note> version_content(const SyncVersion& version) const;
  [[nodiscard]] CoreResult<ChangeRecord> download_change(ReceiveRun& run, const std::string& id,
                                                         const std::string& name) const;
  [[nodiscard]] CoreResult<void> build_entries(ReceiveRun& run, bool reuse_index) const;
  [[nodiscard]] static CoreResult<void> check_graph(ReceiveRun& run);
  [[nodiscard]] CoreResult<Note> resolve_head(ReceiveRun& run, const std::string& note_id,
                                              const std::string& head) const;
  [[nodiscard]] CoreResult<std::vector<Branch>> resolve_live_heads(ReceiveRun& run, const std::string& note_id,
                                                                   const std::vector<std::string>& live) const;
  [[nodiscard]] static CoreResult<Note> rewrite_note_bodies(const Note& note, HtmlPattern pattern,
                                                            const HtmlReplacer& replacer);
  [[nodiscard]] std::string associated_data(std::string_view kind, std::string_view name) const;
  // The cached object when it is authentic and within `limit`; otherwise the
  // cache file is removed and nothing is returned.
  [[nodiscard]] std::optional<SecretBytes> read_cached(const std::filesystem::path& path, std::string_view kind,
                                                       std::string_view name, std::uint64_t limit,
                                                       std::uint64_t& sealed_size) const;

  std::shared_ptr<SyncBackend> backend_;
  Uuid vault_id_;
  VaultKey vault_key_;
  Aes256Gcm cipher_;
  std::optional<std::filesystem::path> cache_dir_;
  SyncBudgets budgets_;
};

}  // namespace quorin::core::sync
