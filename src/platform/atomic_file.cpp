#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/posix_file.hpp"
#include "core/text.hpp"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;

PlatformError errno_error(int code) {
  return PlatformError::io(std::error_code(code, std::generic_category()));
}

// A path holding a NUL byte would be cut short by every system call; refuse it
// rather than act on a different file.
bool has_nul(const fs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// `path` without trailing separators, so "dir/name/" names "name".
fs::path without_trailing_separator(const fs::path& path) {
  return path.has_filename() ? path : path.parent_path();
}

PlatformResult<void> rename_path(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(errno_error(EINVAL));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(PlatformError::last_os_error());
  return {};
}

// Whether a directory entry named `path` exists (a symbolic link counts as
// itself). A name under a missing or non-directory parent does not exist.
PlatformResult<bool> entry_exists(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(errno_error(EINVAL));
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(PlatformError::last_os_error());
}

// Whether a file is reachable at `path`, following symbolic links.
PlatformResult<bool> file_exists(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(errno_error(EINVAL));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(PlatformError::last_os_error());
}

// Moves `from` to `to` only while nothing is at `to`, so putting a file back
// can never overwrite another.
PlatformResult<void> rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(errno_error(EINVAL));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(PlatformError::last_os_error());
  // The file system cannot refuse to replace: check, then rename.
  auto taken = entry_exists(to);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return std::unexpected(errno_error(EEXIST));
  return rename_path(from, to);
}

enum class Staged : std::uint8_t {
  Nothing,     // no file at the staging name
  PutBack,     // the staged file went back to the name that lacked it
  BesideBoth,  // both files exist, so the staged one is a stale copy
};

// During an exchange through the staging name at most two of the three names
// hold a file; a file at the staging name with one of the two others missing
// is the only copy of that file.
PlatformResult<Staged> put_back_staged_file(const fs::path& first, const fs::path& second, const fs::path& staging) {
  auto staged = file_exists(staging);
  if (!staged) return std::unexpected(staged.error());
  if (!*staged) return Staged::Nothing;
  for (const fs::path* place : {&first, &second}) {
    auto present = entry_exists(*place);
    if (!present) return std::unexpected(present.error());
    if (*present) continue;
    if (auto moved = rename_without_replacing(staging, *place); !moved) return std::unexpected(moved.error());
    return Staged::PutBack;
  }
  return Staged::BesideBoth;
}

PlatformResult<std::uint64_t> random_u64() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t n = ::getrandom(out + filled, sizeof value - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::last_os_error());
    }
    filled += static_cast<std::size_t>(n);
  }
  return value;
}

// The core's durable-write helpers report CoreError::Io; the platform's
// callers expect the same system error as a PlatformError.
PlatformResult<void> from_core(const core::CoreResult<void>& result) {
  if (result) return {};
  return std::unexpected(PlatformError::io(result.error().io_code()));
}

// The folder holding the entry that `path` names ("." for a bare name).
fs::path folder_of(const fs::path& path) {
  fs::path parent = without_trailing_separator(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Flushes each distinct folder of `paths` once.
PlatformResult<void> sync_folders_of(std::initializer_list<const fs::path*> paths, const FolderSync& sync) {
  std::vector<fs::path> done;
  for (const fs::path* path : paths) {
    fs::path folder = folder_of(*path);
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    if (auto synced = sync(folder); !synced) return synced;
    done.push_back(std::move(folder));
  }
  return {};
}

// Creates the missing folders of the chain ending at `folder`, outermost
// first (mode 0777 before the umask). A new folder's name lives in the folder
// above it, which is flushed after each creation.
PlatformResult<void> create_folder_chain(const fs::path& folder, const FolderSync& sync) {
  std::vector<fs::path> missing;
  for (fs::path p = without_trailing_separator(folder); !p.empty(); p = p.parent_path()) {
    auto present = entry_exists(p);
    if (!present) return std::unexpected(present.error());
    if (*present || p == p.parent_path()) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      if (errno != EEXIST) return std::unexpected(PlatformError::last_os_error());
      // Another writer made it meanwhile; it must be a folder all the same.
      struct stat info {};
      if (::stat(it->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected(errno_error(EEXIST));
    }
    if (auto synced = sync(folder_of(*it)); !synced) return synced;
  }
  return {};
}

// Writes, flushes and closes the new temporary file `file`.
PlatformResult<void> fill_and_close(core::FileDescriptor file, const ContentsWriter& contents) {
  const int fd = file.get();
  auto result = contents([fd](std::span<const std::uint8_t> piece) { return from_core(core::write_all(fd, piece)); });
  // The mode given at creation passes through the umask; the file that takes
  // the target's place must be private whatever the umask is.
  if (result && ::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) result = std::unexpected(PlatformError::last_os_error());
  if (result) result = from_core(core::sync_file(file.get()));
  auto closed = from_core(file.close());
  if (result && !closed) result = closed;
  return result;
}

}  // namespace

PlatformResult<void> sync_folder(const fs::path& folder) {
  return from_core(core::sync_folder(folder));
}

const FolderSync& system_folder_sync() {
  static const FolderSync kSync = &sync_folder;
  return kSync;
}

fs::path atomic_temp_path(const fs::path& path, std::uint64_t random) {
  fs::path target = without_trailing_separator(path);
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) name = "file";
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016" PRIx64, random);
  return target.parent_path() / ("." + name + ".tmp-" + digits);
}

namespace {

// "." + name + ".tmp-" + 16 lowercase hexadecimal digits, as atomic_temp_path makes them.
bool is_atomic_temp_name(std::string_view name) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kDigits = 16;
  if (name.size() < 1 + 1 + kMarker.size() + kDigits || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  return name.substr(0, name.size() - kDigits).ends_with(kMarker);
}

}  // namespace

std::size_t remove_stale_atomic_temps(const fs::path& folder, std::chrono::seconds min_age) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  const auto now = fs::file_time_type::clock::now();
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    if (!is_atomic_temp_name(entry.path().filename().native())) continue;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error) || entry.is_symlink(entry_error)) continue;
    const auto changed = fs::last_write_time(entry.path(), entry_error);
    if (entry_error || now - changed < min_age) continue;
    if (fs::remove(entry.path(), entry_error)) ++removed;
  }
  if (removed) (void)sync_folder(folder);
  return removed;
}

PlatformResult<void> write_atomic(const fs::path& path, std::span<const std::uint8_t> contents, bool create_parent,
                                  const FolderSync& sync) {
  return write_atomic_in_pieces(
      path, [contents](const PieceWrite& write) { return write(contents); }, create_parent, sync);
}

PlatformResult<void> write_atomic_in_pieces(const fs::path& path, const ContentsWriter& contents, bool create_parent,
                                            const FolderSync& sync) {
  fs::path target = without_trailing_separator(path);
  if (target.empty() || !target.has_relative_path()) {
    return std::unexpected(
        PlatformError::message("Target path has no parent directory: " + core::to_utf8_lossy(path.native())));
  }
  if (has_nul(target)) return std::unexpected(errno_error(EINVAL));

  fs::path parent = target.parent_path();
  if (create_parent && !parent.empty()) {
    if (auto created = create_folder_chain(parent, sync); !created) return created;
  }

  auto random = random_u64();
  if (!random) return std::unexpected(random.error());
  fs::path temp = atomic_temp_path(target, *random);

  // Exclusive creation: a name that exists belongs to another writer and is
  // left alone.
  core::FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!file.valid()) return std::unexpected(PlatformError::last_os_error());

  auto written = fill_and_close(std::move(file), contents);
  if (written) written = rename_path(temp, target);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Until the folder is flushed, a power cut can undo the rename.
  return sync(folder_of(target));
}

PlatformResult<void> swap_files_atomic(const fs::path& first, const fs::path& second, const fs::path& staging,
                                       const FolderSync& sync) {
  if (!has_nul(first) && !has_nul(second) &&
      ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
    return sync_folders_of({&first, &second}, sync);
  }
  // A missing file or a file system that cannot exchange names: the fall-back
  // reports what is really wrong.
  return swap_via_staging(first, second, staging, sync);
}

PlatformResult<void> swap_via_staging(const fs::path& first, const fs::path& second, const fs::path& staging,
                                      const FolderSync& sync) {
  // 1. A file left at the staging name by an interrupted exchange may be the
  //    only copy of a vault: put it back; only a stale copy is removed.
  auto staged = put_back_staged_file(first, second, staging);
  if (!staged) return std::unexpected(staged.error());
  if (*staged == Staged::BesideBoth) {
    std::error_code ignored;
    fs::remove(staging, ignored);
  }

  // 2. Nothing has changed if this fails.
  if (auto moved = rename_path(first, staging); !moved) return moved;

  // 3.
  if (auto moved = rename_path(second, first); !moved) {
    (void)rename_path(staging, first);
    return moved;
  }

  // 4.
  if (auto moved = rename_path(staging, second); !moved) {
    (void)rename_path(first, second);
    (void)rename_path(staging, first);
    return moved;
  }
  return sync_folders_of({&first, &second, &staging}, sync);
}

PlatformResult<void> recover_interrupted_swap(const fs::path& first, const fs::path& second, const fs::path& staging,
                                              const FolderSync& sync) {
  // A stale copy beside both files stays: the next exchange removes it.
  auto staged = put_back_staged_file(first, second, staging);
  if (!staged) return std::unexpected(staged.error());
  if (*staged == Staged::PutBack) return sync_folders_of({&first, &second, &staging}, sync);
  return {};
}

}  // namespace quorin::platform
