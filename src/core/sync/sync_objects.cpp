// Naming, sealing, authenticated reads, create-only stores and the object
// cache of NoteSync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/bytes.hpp"
#include "core/canonical_json.hpp"
#include "core/hex.hpp"
#include "core/posix_file.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/text.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core::sync {
namespace {

CoreError errno_error() {
  return CoreError::io(std::error_code(errno, std::generic_category()));
}

// The regular file at `path` when it holds at most `limit` bytes; none when it
// is missing, not a regular file, unreadable or longer.
std::optional<Bytes> read_regular_file(const std::filesystem::path& path, std::uint64_t limit, bool& exists) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Only ENOENT counts as missing. Any other failure, such as a symbolic link refused by
  // O_NOFOLLOW, sets exists, and read_cached then removes whatever stands at the path.
  exists = fd >= 0 || errno != ENOENT;
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<Bytes> out;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= limit) {
    Bytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    bool failed = false;
    // read may deliver fewer bytes than asked, so the loop goes on to the size fstat gave. An
    // early end of file means the file shrank, and it is refused like a read error.
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        failed = true;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    // A file that grew since fstat is not what the cache wrote.
    std::uint8_t extra = 0;
    if (!failed && ::read(fd, &extra, 1) == 0) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

void remove_ignoring_errors(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::string SyncCodec::digest(std::span<const std::uint8_t> bytes) {
  return hex_lower(sha256(bytes));
}

// A refused charge takes nothing from the budget. Comparing first also keeps the unsigned
// subtraction from wrapping: with 100 left, a charge of 60 leaves 40, and a following charge of 50
// fails with 40 still left.
CoreResult<void> ByteBudget::charge(std::uint64_t bytes) {
  if (bytes > remaining_) return std::unexpected(CoreError::Kind::SyncBudgetExceeded);
  remaining_ -= bytes;
  return {};
}

namespace {

// Creates `folder` and every missing ancestor with mode 0700; existing
// folders are left as they are.
CoreResult<void> create_missing_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(CoreError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  // The recursion creates the outermost missing folder first. The parent of the root is the root
  // itself, so the comparison ends the climb there.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_missing_folders(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error());
  return {};
}

// The cache's own folders are 0700 and its files 0600: object names and
// sizes are no business of other local users. The folder of a cache file,
// left wider by an older build, is narrowed.
CoreResult<void> create_private_folders(const std::filesystem::path& folder) {
  if (auto created = create_missing_folders(folder); !created) return created;
  struct stat info {};
  // 077 covers the group and other permission bits: 0755 & 077 is 055, so the folder is narrowed,
  // while 0700 gives 0 and is left alone.
  if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errno_error());
  }
  return {};
}

}  // namespace

// Writes a temporary file in the target's own folder and renames it over the target, so a reader
// finds the earlier file or the whole new one. A crash before the rename can leave the temporary
// file behind for remove_stale_cache_temps.
CoreResult<void> write_atomic_cache(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto folders = create_private_folders(path.parent_path()); !folders) return folders;
  auto uuid = Uuid::new_v4();
  if (!uuid) return std::unexpected(CoreError::Kind::Crypto);
  std::filesystem::path temporary = path;
  // remove_stale_cache_temps recognises this ending, the marker and 36 characters of UUID text, so
  // the two must change together.
  temporary += ".tmp-" + uuid->lower();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_error());
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 || !written) {
    remove_ignoring_errors(temporary);
    return std::unexpected(written ? errno_error() : written.error());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before the removal, which may overwrite errno.
    const CoreError rename_error = errno_error();
    remove_ignoring_errors(temporary);
    return std::unexpected(rename_error);
  }
  return {};
}

// Sweeps the vault folders for temporary files whose writer never reached its rename. Entries that
// cannot be examined are skipped, and min_age spares files that another writer may still be
// filling.
std::size_t remove_stale_cache_temps(const std::filesystem::path& cache_dir, std::chrono::seconds min_age) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kUuidText = 36;
  std::error_code error;
  std::filesystem::directory_iterator vaults(cache_dir, error);
  if (error) return 0;
  const auto now = std::filesystem::file_time_type::clock::now();
  std::size_t removed = 0;
  for (const auto& vault : vaults) {
    std::error_code vault_error;
    if (!vault.is_directory(vault_error) || vault.is_symlink(vault_error)) continue;
    std::filesystem::directory_iterator files(vault.path(), vault_error);
    if (vault_error) continue;
    for (const auto& file : files) {
      const std::string name = file.path().filename().string();
      // The name must be longer than 5 + 36 = 41 characters, so the subtractions below cannot
      // wrap. A change's temporary file has 71 + 41 = 112 characters, which puts the marker at
      // position 71.
      if (name.size() <= kMarker.size() + kUuidText ||
          name.compare(name.size() - kUuidText - kMarker.size(), kMarker.size(), kMarker) != 0 ||
          !Uuid::parse(std::string_view(name).substr(name.size() - kUuidText))) {
        continue;
      }
      std::error_code file_error;
      if (!file.is_regular_file(file_error) || file.is_symlink(file_error)) continue;
      const auto changed = std::filesystem::last_write_time(file.path(), file_error);
      if (file_error || now - changed < min_age) continue;
      if (std::filesystem::remove(file.path(), file_error)) ++removed;
    }
  }
  return removed;
}

NoteSync::NoteSync(std::shared_ptr<SyncBackend> backend, const Uuid& vault_id, const VaultKey& vault_key,
                   std::optional<std::filesystem::path> cache_dir)
    : backend_(std::move(backend)),
      vault_id_(vault_id),
      vault_key_(vault_key),
      cipher_(vault_key.bytes()),
      cache_dir_(std::move(cache_dir)) {}

std::optional<std::string> NoteSync::normalized_device(const std::optional<std::string>& device) {
  if (!device) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(*device);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

// Sets or removes the "device" member of a note or version value.
void set_device(nlohmann::json& value, const std::optional<std::string>& device) {
  if (device)
    value["device"] = *device;
  else
    value.erase("device");
}

}  // namespace

// Normalises the same members as note_digest, the note's device and those of its history, so a
// note and its normalised copy have the same digest.
Note NoteSync::normalized_note(const Note& note) {
  Note copy = note;
  copy.device = normalized_device(note.device);
  if (copy.history) {
    for (auto& version : *copy.history) version.device = normalized_device(version.device);
  }
  return copy;
}

namespace {
std::atomic<std::uint64_t> notes_hashed_count{0};
}  // namespace

std::uint64_t NoteSync::notes_hashed() {
  return notes_hashed_count.load(std::memory_order_relaxed);
}

CoreResult<std::string> NoteSync::note_digest(const Note& note) {
  notes_hashed_count.fetch_add(1, std::memory_order_relaxed);
  // Normalised in the value tree, so the note's text is copied only once.
  nlohmann::json value = to_json_value(note);
  value.erase("id");
  set_device(value, normalized_device(note.device));
  if (note.history) {
    auto& history = value["history"];
    for (std::size_t i = 0; i < note.history->size(); ++i)
      set_device(history[i], normalized_device((*note.history)[i].device));
  }
  return SyncCodec::digest(canonical_json(value, true).span());
}

// An HMAC-SHA-256 under the vault key, so equal plaintext of one kind gets the same 64-digit name
// on any device holding the key; unseal recomputes it to check an object. The line feed separates
// kind from content: without it, kind "ab" with "c" would hash like "a" with "bc".
std::string NoteSync::file_id(std::span<const std::uint8_t> bytes, std::string_view kind) const {
  static constexpr std::uint8_t kLineFeed = 0x0A;
  return hex_lower(hmac_sha256_parts(vault_key_.bytes(), {as_bytes(kind), {&kLineFeed, 1}, bytes}));
}

// Ties a sealed object to its vault, kind and name. Sealing and opening must use identical text,
// so altering it in any way makes objects sealed before unreadable. The reserve counts 36
// characters for the UUID and 2 for the slashes.
std::string NoteSync::associated_data(std::string_view kind, std::string_view name) const {
  std::string text;
  text.reserve(vault_labels::kSyncObject.size() + 36 + kind.size() + name.size() + 2);
  text += vault_labels::kSyncObject;
  text += vault_id_.lower();
  text += '/';
  text += kind;
  text += '/';
  text += name;
  return text;
}

// A change lands in the vault id's folder as "change-" and its 64 digits. The epoch is not part of
// the path: the name follows from the plaintext, so one cached copy serves every epoch.
std::optional<std::filesystem::path> NoteSync::cache_file(std::string_view kind, std::string_view name) const {
  if (!cache_dir_) return std::nullopt;
  std::string file(kind);
  file += '-';
  file += name;
  return *cache_dir_ / vault_id_.lower() / file;
}

CoreResult<SecretBytes> NoteSync::unseal(std::span<const std::uint8_t> sealed, std::string_view kind,
                                         std::string_view name) const {
  if (sealed.size() < kSealedOverhead) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  auto plaintext = open_sealed(cipher_, sealed, as_bytes(associated_data(kind, name)));
  if (!plaintext) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  // Authentic but sealed under another name: a swapped or replayed object.
  if (file_id(plaintext->span(), kind) != name) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  return std::move(*plaintext);
}

// A cached file gets the same unsealing and name check as a download. One that fails, is too long
// or is no regular file is deleted, so that read_authenticated can fetch the object again and
// refill the place.
std::optional<SecretBytes> NoteSync::read_cached(const std::filesystem::path& path, std::string_view kind,
                                                 std::string_view name, std::uint64_t limit,
                                                 std::uint64_t& sealed_size) const {
  bool exists = false;
  if (auto bytes = read_regular_file(path, limit, exists)) {
    if (auto plaintext = unseal(*bytes, kind, name)) {
      sealed_size = bytes->size();
      return std::move(*plaintext);
    }
  }
  if (exists) remove_ignoring_errors(path);
  return std::nullopt;
}

CoreResult<SecretBytes> NoteSync::read_authenticated(std::string_view logical_name, std::string_view kind,
                                                     std::string_view name, std::uint64_t limit, bool use_cache,
                                                     ByteBudget& budget) const {
  // Checked before name goes into a cache path: hexadecimal digits cannot form a separator or
  // "..".
  if (!is_lower_hex(name, kObjectNameLength)) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  const auto cache_path = cache_file(kind, name);
  if (use_cache && cache_path) {
    std::uint64_t sealed_size = 0;
    if (auto plaintext = read_cached(*cache_path, kind, name, limit, sealed_size)) {
      // A hit costs what the download would have cost, so a run's budget does not depend on the
      // state of the cache.
      if (auto charged = budget.charge(sealed_size); !charged) return std::unexpected(charged.error());
      return std::move(*plaintext);
    }
  }
  auto sealed = backend_->read(logical_name, limit);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto charged = budget.charge(sealed->size()); !charged) return std::unexpected(charged.error());
  auto plaintext = unseal(*sealed, kind, name);
  if (!plaintext) return std::unexpected(plaintext.error());
  if (cache_path) {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as present. An existing
    // entry is left alone, also when use_cache is false.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*cache_path, error))) {
      (void)write_atomic_cache(*cache_path, *sealed);  // a cache that cannot be written only costs a download
    }
  }
  return std::move(*plaintext);
}

// Puts an object in the bucket or proves that the same plaintext is there already. A name in known
// is read back and compared; any other is sealed and offered to write_once, and read back if the
// object already existed. Reading back spends budget, while a fresh upload spends none.
CoreResult<void> NoteSync::store(std::span<const std::uint8_t> plaintext, std::string_view logical_name,
                                 std::string_view kind, std::string_view name, std::uint64_t limit, KnownNames& known,
                                 ByteBudget& budget) const {
  if (plaintext.size() + kSealedOverhead > limit) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
  auto verify_stored = [&](bool use_cache) -> CoreResult<void> {
    auto stored = read_authenticated(logical_name, kind, name, limit, use_cache, budget);
    if (!stored) return std::unexpected(stored.error());
    if (!stored->equals(plaintext)) return std::unexpected(CoreError::Kind::SyncInvalidRevision);
    return {};
  };
  if (known.contains(std::string(logical_name))) return verify_stored(true);

  auto sealed = seal(cipher_, plaintext, as_bytes(associated_data(kind, name)));
  if (!sealed) return std::unexpected(CoreError::Kind::Crypto);
  auto outcome = backend_->write_once(logical_name, *sealed);
  if (!outcome) return std::unexpected(outcome.error());
  // Recorded whether or not this call created it, since the object exists in both cases; a later
  // store of the same name then skips the upload.
  known.emplace(logical_name);
  // The cache is bypassed because a local copy says nothing about the object another writer put in
  // the bucket.
  if (!outcome->created) return verify_stored(false);
  if (const auto path = cache_file(kind, name)) (void)write_atomic_cache(*path, *sealed);
  return {};
}

}  // namespace quorin::core::sync
