// What the vault benchmarks share: the notebook they save, a folder of their
// own, and the physical floor of a durable replacement of a file, with the
// counters that report a figure against its floor.
//
// Single-threaded helpers for a benchmark's own thread.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "core/state.hpp"
#include "core/vault.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `notes` notes of about 2 KB each, with ids as the pages make them.
inline core::NotebookState make_notebook(std::size_t notes) {
  core::NotebookState state;
  std::string body;
  while (body.size() < 2000) body += "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit.</p>";
  for (std::size_t i = 0; i < notes; ++i) {
    core::Note note;
    note.id = std::to_string(100000 + i) + "0123456789abcdef0123456789";
    note.title = "Note " + std::to_string(i);
    note.body = body;
    note.created = 1700000000000 + static_cast<std::int64_t>(i);
    note.updated = note.created + 1;
    state.notes.push_back(std::move(note));
  }
  return state;
}

// A folder for one benchmark, removed with its files.
class BenchFolder {
 public:
  explicit BenchFolder(std::string_view name)
      : path_(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~BenchFolder() { fs::remove_all(path_); }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least a durable replacement of `bytes` at `path` can cost: write, fsync
// and rename of a new file, then fsync of the folder.
inline bool replace_file_floor(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path temp = path.parent_path() / ".floor.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && folder >= 0 && ::fsync(folder) == 0;
  if (folder >= 0) ::close(folder);
  return ok;
}

// Counters: floor_ms, the floor's mean time per iteration; ratio, the
// figure's time over the floor's.
inline void report(benchmark::State& st, double figure, double floor) {
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["floor_ms"] = benchmark::Counter(floor / iterations * 1000);
  st.counters["ratio"] = benchmark::Counter(figure / floor);
}

// Writes `vault`'s file as the save loop does: encoded piece by piece into
// the file, without a buffer of the whole document.
inline bool write_vault_file(const fs::path& path, const core::NotebookVault& vault) {
  auto written = platform::write_atomic_in_pieces(
      path,
      [&vault](const platform::PieceWrite& write) -> platform::PlatformResult<void> {
        platform::PlatformResult<void> failed;
        if (vault.write_canonical_json_in_pieces([&](std::span<const std::uint8_t> piece) {
              failed = write(piece);
              return failed.has_value();
            })) {
          return {};
        }
        return failed;
      },
      true);
  return written.has_value();
}

// 100, 1,000 and 10,000 notes, timed by hand (figure only), for long enough
// that a busy machine's noise averages out.
inline void vault_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->MinWarmUpTime(0.5)
      ->MinTime(2.0);
}

}  // namespace quorin::bench
