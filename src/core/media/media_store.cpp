/*
 * Keeps a folder of encrypted media files and a JSON index in step. Opening loads the index,
 * reconciles it with the folder and saves it; after that, changes go to the in-memory map under
 * the mutex and are written out by save_locked before the lock is released. Ingest reserves an id,
 * encrypts into a partial file without the lock, renames it and only then adds the entry. The
 * mutex is not recursive, so methods that call entries or local_bytes must not hold it at that
 * moment.
 */
#include "core/media/media_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/crypto.hpp"
#include "core/media/media_constants.hpp"
#include "core/media/media_writer.hpp"
#include "core/posix_file.hpp"

namespace quorin::core {
namespace {

namespace fs = std::filesystem;

// An index larger than this is not one of ours; it is read as unreadable.
constexpr std::size_t kMaxIndexSize = 64 * 1024 * 1024;

class FileInput final : public MediaInput {
 public:
  // Borrows the descriptor and does not close it; the owner must outlive this object.
  explicit FileInput(int fd) : fd_(fd) {}
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    // EINTR is passed on like other errors; the loop in ingest retries it.
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

// stat follows symbolic links, so a link to a regular file counts. A failing stat counts as no
// file.
bool is_regular_media_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes `path`; a file already gone counts as removed.
CoreResult<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_io_error());
  return {};
}

CoreResult<fs::path> prepare_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(CoreError::io(error));
  // Sets the mode explicitly, so it holds for a folder that already existed and whatever the umask
  // is.
  if (::chmod(folder.c_str(), S_IRWXU) != 0) return std::unexpected(last_io_error());
  return folder;
}

// The index as stored; empty when there is none or it does not read as one.
CoreResult<MediaIndex> load_index(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return MediaIndex{};
    return std::unexpected(last_io_error());
  }
  auto size = file_length(file.get());
  if (!size) return std::unexpected(size.error());
  auto text =
      read_up_to(file.get(), kMaxIndexSize, static_cast<std::size_t>(std::min<std::uint64_t>(*size, kMaxIndexSize)));
  if (!text) return std::unexpected(text.error());
  auto index = MediaIndex::from_json(as_text(*text));
  // Text that does not parse gives an empty index; adopt_folder_files then lists the media files
  // found on disk as not uploaded.
  return index ? std::move(*index) : MediaIndex{};
}

// Deletes leftovers of interrupted ingests and lists media files that the
// index does not know as waiting for upload.
void adopt_folder_files(const fs::path& folder, MediaIndex& index) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  const std::int64_t now = current_time_millis();
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().native();
    if (name.ends_with(kPartialExtension)) {
      ::unlink(it->path().c_str());
      continue;
    }
    auto id = MediaId::from_file_name(name);
    // A known entry wins over the file, which keeps its upload state and last access time.
    if (!id || index.entries.contains(id->to_hex())) continue;
    struct stat info {};
    const std::uint64_t size = ::stat(it->path().c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The two flags mean not uploaded and local, which is what makes pending_uploads return the
    // file. If stat failed, the size is recorded as 0.
    index.entries.emplace(id->to_hex(), MediaEntry{size, false, true, now, std::nullopt});
  }
}

}  // namespace

// The order matters: files are adopted before the local flags are recomputed, so old and new
// entries go through the same disk check. The store is returned only once the index has been
// saved.
CoreResult<std::shared_ptr<MediaStore>> MediaStore::open(const fs::path& media_folder, const Uuid& vault_id) {
  auto folder = prepare_folder(media_folder / vault_id.lower());
  if (!folder) return std::unexpected(folder.error());
  std::shared_ptr<MediaStore> store(new MediaStore(*folder));

  auto index = load_index(store->folder_ / kMediaIndexName);
  if (!index) return std::unexpected(index.error());
  adopt_folder_files(store->folder_, *index);
  for (auto& [key, entry] : index->entries) {
    // A key that is not a media id cannot name one of our files.
    auto id = MediaId::parse(key);
    // An entry with an unparsable key stays in the index but is marked not local, so local_bytes
    // does not count it.
    entry.local = id && is_regular_media_file(store->path(*id));
  }

  std::lock_guard lock(store->mutex_);
  store->index_ = std::move(*index);
  if (auto saved = store->save_locked(); !saved) return std::unexpected(saved.error());
  return store;
}

fs::path MediaStore::path(const MediaId& id) const {
  return folder_ / id.file_name();
}

// Lies in the same folder as the final file, so the rename in ingest stays within one directory.
fs::path MediaStore::partial_path(const MediaId& id) const {
  return folder_ / (id.to_hex() + std::string(kPartialExtension));
}

CoreResult<MediaFile> MediaStore::open_local(const MediaId& id) const {
  return MediaFile::open(path(id));
}

bool MediaStore::has_local(const MediaId& id) const {
  return is_regular_media_file(path(id));
}

// Returns a copy made under the lock, so later changes to the index do not show in it.
std::optional<MediaEntry> MediaStore::entry(const MediaId& id) const {
  std::lock_guard lock(mutex_);
  auto it = index_.entries.find(id.to_hex());
  if (it == index_.entries.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<MediaId, MediaEntry>> MediaStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<MediaId, MediaEntry>> out;
  out.reserve(index_.entries.size());
  for (const auto& [key, entry] : index_.entries) {
    if (auto id = MediaId::parse(key)) out.emplace_back(*id, entry);
  }
  return out;
}

std::uint64_t MediaStore::local_bytes() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [key, entry] : index_.entries) {
    if (entry.local) total += entry.size;
  }
  return total;
}

std::vector<MediaId> MediaStore::pending_uploads() const {
  std::vector<MediaId> out;
  // Takes no lock here because entries locks the mutex itself; the loop runs over a snapshot.
  for (const auto& [id, entry] : entries()) {
    if (entry.local && !entry.uploaded) out.push_back(id);
  }
  return out;
}

CoreResult<std::uint64_t> MediaStore::ingest_file(const fs::path& path, const MediaKey& key, const MediaId& id,
                                                  const MediaMeta& meta, const IngestProgress& progress) {
  // A chosen file: a pipe or a device would give bytes without end.
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto length = file_length(file->get());
  if (!length) return std::unexpected(length.error());
  if (*length > kMaxMediaPlaintext) return std::unexpected(CoreError::Kind::ObjectTooLarge);
  FileInput input(file->get());
  return ingest(input, key, id, meta, progress);
}

CoreResult<std::uint64_t> MediaStore::ingest(MediaInput& input, const MediaKey& key, const MediaId& id,
                                             const MediaMeta& meta, const IngestProgress& progress) {
  const fs::path partial = partial_path(id);
  const fs::path target = path(id);
  // The id must be new: never two contents under one key and nonce sequence.
  const std::string hex = id.to_hex();
  {
    std::lock_guard lock(mutex_);
    struct stat existing {};
    // The three checks and the insert below share one lock, so two threads cannot both reserve the
    // same id. lstat does not follow links, so even a dangling link under the target name blocks
    // the ingest.
    if (index_.entries.contains(hex) || ingesting_.contains(hex) || ::lstat(target.c_str(), &existing) == 0) {
      return std::unexpected(CoreError::other("This video is already stored."));
    }
    ingesting_.insert(hex);
  }
  // Gives up the reservation on every way out. It locks the mutex, which works at the end of
  // ingest because the later lock_guard is destroyed first; declaring this after that guard would
  // deadlock.
  struct Release {
    MediaStore* store;
    const std::string& hex;
    ~Release() {
      std::lock_guard lock(store->mutex_);
      store->ingesting_.erase(hex);
    }
  } release{this, hex};
  // Steps 1 to 4: the whole encrypted file under the partial name.
  auto written = [&]() -> CoreResult<void> {
    auto file = create_private_file(partial);
    if (!file) return std::unexpected(file.error());
    auto writer = MediaWriter::start(file->get(), key, id, meta);
    if (!writer) return std::unexpected(writer.error());
    // The input is read straight into the writer's chunk buffers (wiped on
    // every path), at most 1 MiB at a time.
    for (;;) {
      const std::span<std::uint8_t> room = writer->space();
      auto got = input.read(room.first(std::min(room.size(), kIngestReadSize)));
      if (!got) {
        if (got.error() == EINTR) continue;
        return std::unexpected(io_error(got.error()));
      }
      // Zero means the end of the input, which holds only as long as space() hands out a non-empty
      // buffer.
      if (*got == 0) break;
      if (auto taken = writer->commit(*got); !taken) return std::unexpected(taken.error());
      if (progress && !progress(writer->taken())) return std::unexpected(CoreError::other("Cancelled."));
    }
    if (auto finished = writer->finish(); !finished) return std::unexpected(finished.error());
    // Closed inside the lambda so that a close error counts as a failed write and the partial file
    // is deleted.
    return file->close();
  }();
  if (!written) {
    ::unlink(partial.c_str());
    return std::unexpected(written.error());
  }

  // Step 5 on: the complete file takes its name, then enters the index.
  if (::rename(partial.c_str(), target.c_str()) != 0) return std::unexpected(last_io_error());
  // Makes the new name durable before the index mentions it. After a crash in between, open finds
  // the file and adopts it.
  if (auto synced = sync_folder(folder_); !synced) return std::unexpected(synced.error());
  struct stat info {};
  // Measures the finished encrypted file, so the recorded size is not the count of video bytes
  // taken.
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(last_io_error());
  const auto size = static_cast<std::uint64_t>(info.st_size);

  std::lock_guard lock(mutex_);
  index_.entries.insert_or_assign(hex, MediaEntry{size, false, true, current_time_millis(), std::nullopt});
  if (auto saved = save_locked(); !saved) return std::unexpected(saved.error());
  return size;
}

void MediaStore::touch(const MediaId& id) {
  std::lock_guard lock(mutex_);
  auto it = index_.entries.find(id.to_hex());
  // The new time stays in memory even when the save fails, and goes out with the next successful
  // save.
  if (it != index_.entries.end()) it->second.last_access = current_time_millis();
  (void)save_locked();
}

CoreResult<void> MediaStore::mark_uploaded(const MediaId& id, std::uint64_t size) {
  // The disk is checked before locking, in keeping with file work staying outside the mutex.
  const bool local = has_local(id);
  std::lock_guard lock(mutex_);
  auto [it, created] = index_.entries.try_emplace(id.to_hex());
  // An existing entry keeps its size and last access; the argument `size` is used only for a new
  // one.
  if (created) {
    it->second.size = size;
    it->second.last_access = current_time_millis();
  }
  it->second.uploaded = true;
  it->second.upload.reset();
  it->second.local = local;
  return save_locked();
}

CoreResult<std::size_t> MediaStore::recheck_uploads() {
  std::lock_guard lock(mutex_);
  std::size_t marked = 0;
  for (auto& [key, entry] : index_.entries) {
    // Entries without a local copy are left as uploaded, since there is no file here to send
    // again.
    if (!entry.local || !entry.uploaded) continue;
    entry.uploaded = false;
    entry.upload.reset();
    ++marked;
  }
  // Nothing changed, so the index file is not rewritten.
  if (marked == 0) return marked;
  if (auto saved = save_locked(); !saved) return std::unexpected(saved.error());
  return marked;
}

CoreResult<void> MediaStore::set_pending_upload(const MediaId& id, std::optional<PendingUpload> upload) {
  std::lock_guard lock(mutex_);
  auto it = index_.entries.find(id.to_hex());
  // For an unknown id the upload is dropped; no entry is created.
  if (it != index_.entries.end()) it->second.upload = std::move(upload);
  return save_locked();
}

CoreResult<std::vector<MediaId>> MediaStore::evict(std::uint64_t limit, const std::set<MediaId>& protected_ids) {
  std::vector<std::pair<MediaId, MediaEntry>> candidates;
  for (auto& candidate : entries()) {
    const MediaEntry& entry = candidate.second;
    if (entry.local && entry.uploaded && !protected_ids.contains(candidate.first)) {
      candidates.push_back(std::move(candidate));
    }
  }
  // Oldest use first; the stable sort keeps entries with equal times in key order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second.last_access < b.second.last_access; });

  // Counts all local entries, including protected and not yet uploaded ones, so the total can stay
  // above the limit after every candidate is gone. Example: limit 100 with candidates of 60, 50
  // and 40, oldest first, starts at 150; deleting the 60 leaves 90 and the loop stops.
  std::uint64_t total = local_bytes();
  std::vector<MediaId> removed;
  for (const auto& [id, entry] : candidates) {
    if (total <= limit) break;
    if (auto deleted = remove_file(path(id)); !deleted) return std::unexpected(deleted.error());
    removed.push_back(id);
    // The candidates and the total were read under separate locks and may disagree; min keeps the
    // unsigned total from wrapping.
    total -= std::min(total, entry.size);
  }
  if (removed.empty()) return removed;

  std::lock_guard lock(mutex_);
  for (const MediaId& id : removed) {
    auto it = index_.entries.find(id.to_hex());
    // The entry stays, still marked uploaded, so the video remains known without its local copy.
    // It is looked up again because another thread may have removed it meanwhile.
    if (it != index_.entries.end()) it->second.local = false;
  }
  if (auto saved = save_locked(); !saved) return std::unexpected(saved.error());
  return removed;
}

CoreResult<void> MediaStore::remove(const MediaId& id) {
  // The file goes before the entry: with the reverse order, a crash in between would leave a file
  // that the next open adopts as waiting for upload.
  if (auto deleted = remove_file(path(id)); !deleted) return deleted;
  std::lock_guard lock(mutex_);
  index_.entries.erase(id.to_hex());
  return save_locked();
}

// The data is flushed before the rename, so the index name does not come to point at half-written
// content after a crash, and the folder sync makes the rename itself durable. The temporary name
// is fixed, so the mutex is also what keeps two writers apart.
CoreResult<void> MediaStore::save_locked() const {
  const SecretBytes json = index_.to_json();
  const fs::path temp = folder_ / kMediaIndexTempName;
  auto file = create_private_file(temp);
  if (!file) return std::unexpected(file.error());
  if (auto ok = write_all(file->get(), json.span()); !ok) return ok;
  if (auto ok = sync_file(file->get()); !ok) return ok;
  if (auto ok = file->close(); !ok) return ok;
  if (::rename(temp.c_str(), (folder_ / kMediaIndexName).c_str()) != 0) return std::unexpected(last_io_error());
  return sync_folder(folder_);
}

}  // namespace quorin::core
