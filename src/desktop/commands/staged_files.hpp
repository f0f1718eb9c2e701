// StagedFiles: the one batch of file paths that the user picked, pasted or
// dropped and that the page fetches or imports by its token in a later
// command. Only the newest batch is kept: staging replaces any earlier one, and
// taking a batch removes it, so a token is good for one take at most.
//
// Threads: every method may be called from any thread; one mutex guards the batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace quorin::desktop {

class StagedFiles {
 public:
  // Keeps `paths` as the staged batch in place of any earlier one; returns its new token.
  [[nodiscard]] std::uint64_t stage_paths(std::vector<std::filesystem::path> paths);
  // The batch staged under `token`, removed; nothing for an unknown, spent or replaced token.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> take_staged(std::uint64_t token);

 private:
  struct Batch {
    std::uint64_t token = 0;
    std::vector<std::filesystem::path> paths;
  };
  std::mutex mutex_;
  std::uint64_t last_token_ = 0;  // guarded by mutex_; tokens start at 1 and only grow
  std::optional<Batch> batch_;    // guarded by mutex_
};

}  // namespace quorin::desktop
