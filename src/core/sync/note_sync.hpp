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
#include "core/sync/sync_backend.hpp"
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

// The logical names a run has written or verified; store adds to it.
using KnownNames = std::unordered_set<std::string>;

// Writes `bytes` to `path` through a uniquely named temporary file and a
// rename, creating missing folders; no flush to stable storage (a cache file
// lost in a power cut is fetched again).
[[nodiscard]] CoreResult<void> write_atomic_cache(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes);

class NoteSync {
 public:
  // `cache_dir` is the root of the object cache ("sync-cache"); none caches nothing.
  NoteSync(std::shared_ptr<SyncBackend> backend, const Uuid& vault_id, const VaultKey& vault_key,
           std::optional<std::filesystem::path> cache_dir);

  [[nodiscard]] const std::shared_ptr<SyncBackend>& backend() const { return backend_; }
  [[nodiscard]] const Uuid& vault_id() const { return vault_id_; }

  // ---- The notebook --------------------------------------------------------

  // An empty payload is an empty notebook sorted "updated" without a cursor;
  // other bytes must be a notebook state (else Json). A note without an id is
  // given the SHA-256, in lower-case hex, of the upper-case vault id, ":" and
  // its position; SyncInvalidRevision when two notes then share an id. The
  // cursor is kept as stored.
  [[nodiscard]] static CoreResult<NotebookState> state(std::span<const std::uint8_t> payload, const Uuid& vault_id);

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

 private:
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
};

}  // namespace quorin::core::sync
