/*
 * Keeps at most one batch of paths under a mutex; staging replaces it, and a take with its token
 * hands it over and empties the slot.
 */
#include "desktop/commands/staged_files.hpp"

#include <utility>

namespace quorin::desktop {

void StagedFiles::stage(std::uint64_t token, std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  batch_ = Batch{token, std::move(paths)};
}

std::optional<std::vector<std::filesystem::path>> StagedFiles::take_staged(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  // A token that does not match leaves the current batch staged.
  if (!batch_ || batch_->token != token) return std::nullopt;
  auto paths = std::move(batch_->paths);
  batch_.reset();
  return paths;
}

void StagedFiles::clear() {
  std::lock_guard lock(mutex_);
  batch_.reset();
}

}  // namespace quorin::desktop
