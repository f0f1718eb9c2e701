// StagedFiles: the one batch of file paths that the user picked, pasted or
// dropped and that the page fetches (an attachment) or imports (videos) by its
// token in a later command; the media runtime holds the one instance. Only the newest batch is kept: staging replaces
// any earlier one, and taking a batch removes it, so a token is good for one take at most.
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
  // Keeps `paths` as the staged batch under `token`, in place of any earlier one.
  // The caller hands out tokens, never the same one twice.
  void stage(std::uint64_t token, std::vector<std::filesystem::path> paths);
  // The batch staged under `token`, removed; nothing for an unknown, spent or replaced token.
  [[nodiscard]] std::optional<std::vector<std::filesystem::path>> take_staged(std::uint64_t token);
  // Forgets the staged batch; tokens handed out before stay spent.
  void clear();

 private:
  struct Batch {
    std::uint64_t token = 0;
    std::vector<std::filesystem::path> paths;
  };
  std::mutex mutex_;
  std::optional<Batch> batch_;  // guarded by mutex_
};

}  // namespace quorin::desktop
