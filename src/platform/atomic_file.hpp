// Whole-file replacement and the exchange of two files, each such that a
// reader or a crash sees the old state or the new one, never a mixture.
//
// Every rename, exchange and folder creation is followed by a flush of the
// folder that holds the changed name, so a power cut cannot bring back the
// old file (or no file) after a write was reported done.
//
// The writes, file flushes and folder flushes are the core's (posix_file.hpp),
// so vault files and media files follow one set of rules.
//
// Stateless and blocking; call from blocking jobs. Calls on different targets
// are independent; callers serialise writes of the same target themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "platform/platform_error.hpp"

namespace quorin::platform {

// Flushes the entries of `folder` (names created, renamed or removed in it) to
// stable storage: core::sync_folder's rule (a file system without folder
// flushes counts as flushed) with the error as a PlatformError. Io when the
// folder cannot be opened or flushed.
[[nodiscard]] PlatformResult<void> sync_folder(const std::filesystem::path& folder);

// How the functions below flush a folder; tests pass their own to watch the
// flushes or make them fail.
using FolderSync = std::function<PlatformResult<void>(const std::filesystem::path& folder)>;
// sync_folder as a FolderSync.
[[nodiscard]] const FolderSync& system_folder_sync();

// Replaces the file at `path` with `contents`: a fresh temporary file beside
// it (mode 0600) is written, flushed to stable storage and renamed over
// `path`, and then the folder is flushed; on a failure before the rename the
// temporary file is removed and `path` keeps its old contents. A failed flush
// of the folder after the rename is reported as the write's error: the new
// contents are in place but may not survive a power cut. With `create_parent`
// the missing folders of the parent chain are created first, each followed
// by a flush of the folder that holds it. A path without a parent folder
// fails with a Message error; every file-system failure is an Io error
// carrying the system's error.
[[nodiscard]] PlatformResult<void> write_atomic(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> contents, bool create_parent,
                                                const FolderSync& sync = system_folder_sync());

// Writes of one file's contents, piece by piece in order: returns the first
// failure of `write`, or its own.
using PieceWrite = std::function<PlatformResult<void>(std::span<const std::uint8_t>)>;
using ContentsWriter = std::function<PlatformResult<void>(const PieceWrite& write)>;

// write_atomic of the contents that `contents` writes piece by piece, for a
// file too large to build in memory first; a failure of `contents` leaves
// `path` as it was, as a failed write does.
[[nodiscard]] PlatformResult<void> write_atomic_in_pieces(const std::filesystem::path& path,
                                                          const ContentsWriter& contents, bool create_parent,
                                                          const FolderSync& sync = system_folder_sync());

// The temporary name that write_atomic uses for `path` with the random number
// `random`: ".", the final component (or "file" when it is not UTF-8 text),
// ".tmp-" and `random` as 16 lowercase hexadecimal digits, in `path`'s folder.
// A writer killed mid-write leaves such a file behind (a whole sealed vault
// copy); remove_stale_atomic_temps sweeps them at start-up.
[[nodiscard]] std::filesystem::path atomic_temp_path(const std::filesystem::path& path, std::uint64_t random);

// Removes, from `folder` itself (not its sub-folders), every regular file
// named as atomic_temp_path names them whose last change is at least
// `min_age` old: a younger one may belong to a writer still at work. Files
// of any other naming are never touched. Returns how many were removed;
// failures to list or remove are skipped.
std::size_t remove_stale_atomic_temps(const std::filesystem::path& folder, std::chrono::seconds min_age);

// Exchanges the contents of `first` and `second` in one atomic step where the
// file system can; otherwise through swap_via_staging with `staging`, a
// scratch name in the same folder. A completed exchange is followed by a
// flush of the folders involved; its failure is the exchange's error.
[[nodiscard]] PlatformResult<void> swap_files_atomic(const std::filesystem::path& first,
                                                     const std::filesystem::path& second,
                                                     const std::filesystem::path& staging,
                                                     const FolderSync& sync = system_folder_sync());

// The fall-back exchange by three renames: `first` to `staging`, `second` to
// `first`, `staging` to `second`; a failed rename rolls the earlier ones back.
// A file found at `staging` first is settled as recover_interrupted_swap
// does, except that one found beside both files is a stale copy and removed.
[[nodiscard]] PlatformResult<void> swap_via_staging(const std::filesystem::path& first,
                                                    const std::filesystem::path& second,
                                                    const std::filesystem::path& staging,
                                                    const FolderSync& sync = system_folder_sync());

// Mends an exchange through `staging` that a crash interrupted: a file at
// `staging` while `first` is missing goes back to `first`; otherwise, while
// `second` is missing, to `second`. Either way both names then hold whole
// files (the exchange undone or completed). With both files present, or no
// file at `staging`, nothing is touched; a file put back is followed by a
// flush of its folder. Run at start-up before any flow uses these files.
[[nodiscard]] PlatformResult<void> recover_interrupted_swap(const std::filesystem::path& first,
                                                            const std::filesystem::path& second,
                                                            const std::filesystem::path& staging,
                                                            const FolderSync& sync = system_folder_sync());

}  // namespace quorin::platform
