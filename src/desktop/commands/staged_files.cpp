#include "desktop/commands/staged_files.hpp"

#include <utility>

namespace quorin::desktop {

std::uint64_t StagedFiles::stage_paths(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  batch_ = Batch{++last_token_, std::move(paths)};
  return batch_->token;
}

std::optional<std::vector<std::filesystem::path>> StagedFiles::take_staged(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (!batch_ || batch_->token != token) return std::nullopt;
  auto paths = std::move(batch_->paths);
  batch_.reset();
  return paths;
}

}  // namespace quorin::desktop
