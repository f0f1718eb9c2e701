// Encrypting videos into the media store and decrypting them by range,
// against the floor of this machine measured in the same run: AES-256-GCM
// over the same bytes through OpenSSL, and writing the same bytes to a file
// with a flush to disk. Also the memory of a 2 GiB video (the process's peak
// resident size, reset before the stage) and the work of a 1 MiB ranged read
// in the middle of it (chunks decrypted, bytes read). And the import of a
// 2 GiB video file through the desktop's own import, on the blocking pool
// where the desktop runs it: the peak resident size it adds, and its speed
// against reading the same file, sealing it and writing it out with a flush.
//
// Shared machines are often oversubscribed, so the ratios compare the
// thread's CPU time of each stage (what the work itself costs); wall-clock
// figures are reported beside them.
//
// Reading by range makes and frees a few 1 MiB buffers per request. With
// glibc's default settings those pages go back to the system at every free
// and are faulted in again at the next request, which costs more than the
// decryption on a virtual machine; the program therefore keeps freed memory
// for reuse (M_MMAP_THRESHOLD, M_TRIM_THRESHOLD), as the desktop program
// should. QUORIN_BENCH_DEFAULT_MALLOC=1 measures glibc's defaults instead.
//
// QUORIN_BENCH_DIR chooses the folder the files go to (default: the system's
// temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "controller_bench_support.hpp"
#include "core/media/media_constants.hpp"
#include "core/media/media_reader.hpp"
#include "core/media/media_store.hpp"
#include "core/posix_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/media_runtime.hpp"

namespace quorin::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1'048'576;
// The media URL scheme serves at most 4 MiB of video per request.
constexpr std::uint64_t kRangeSize = 4 * kMiB;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall-clock and CPU seconds of one stage.
struct Stage {
  double wall = 0;
  double cpu = 0;
};

template <typename Work>
void timed(Stage& stage, Work&& work) {
  const auto wall = Clock::now();
  const double cpu = thread_cpu_seconds();
  work();
  stage.cpu += thread_cpu_seconds() - cpu;
  stage.wall += seconds_since(wall);
}

double gb_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e9;
}

fs::path bench_root() {
  const char* chosen = std::getenv("QUORIN_BENCH_DIR");
  fs::path base = chosen && *chosen ? fs::path(chosen) : fs::temp_directory_path();
  return base / ("quorin-media-bench-" + std::to_string(::getpid()));
}

// A size line of /proc/self/status in KiB: "VmHWM" (the peak resident size)
// or "VmRSS" (the resident size now).
std::uint64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1));
    }
  }
  return 0;
}
// Starts VmHWM again from the resident size now (Linux).
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A video that holds no memory of its own: the first read into each of the
// ingest's buffers fills it with pseudo-random bytes and later reads leave
// them there, since the cost of sealing does not depend on the bytes (and
// making new ones would be measured as the store's work).
class GeneratedInput final : public MediaInput {
 public:
  explicit GeneratedInput(std::uint64_t total) : left_(total) {}
  std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, out.size()));
    if (filled_.insert(out.data()).second) {
      std::uint64_t state = filled_.size();
      for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = static_cast<std::uint8_t>(state >> 56);
      }
    }
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
  std::set<const std::uint8_t*> filled_;
};

// Counts what a reader takes from its source.
class CountingSource final : public MediaSource {
 public:
  explicit CountingSource(MediaSource& inner) : inner_(inner) {}
  CoreResult<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override {
    ++reads;
    bytes += length;
    return inner_.read_at(offset, length);
  }
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;

 private:
  MediaSource& inner_;
};

// AES-256-GCM through OpenSSL over `total` bytes in 1 MiB pieces, in place.
void seal_floor(std::uint64_t total) {
  const std::array<std::uint8_t, 32> key{7};
  const Aes256Gcm cipher(key);
  Bytes chunk(kMediaChunkSize, 0x5a);
  std::array<std::uint8_t, kGcmTagSize> tag{};
  for (std::uint64_t done = 0; done < total; done += chunk.size()) {
    const auto nonce = chunk_nonce(done / chunk.size());
    if (!gcm_encrypt(cipher, nonce, {}, chunk, chunk, tag)) std::abort();
    benchmark::DoNotOptimize(tag.data());
  }
}

// Writing `total` bytes to a fresh file and flushing it to disk.
void write_floor(const fs::path& path, std::uint64_t total) {
  Bytes chunk(kMediaChunkSize, 0x33);
  auto file = create_private_file(path);
  for (std::uint64_t done = 0; done < total; done += chunk.size()) {
    if (!write_all(file->get(), chunk)) std::abort();
  }
  if (!sync_file(file->get())) std::abort();
}

// Reads the whole video in ranges of kRangeSize; returns the bytes decrypted.
std::uint64_t read_by_ranges(const MediaReader& reader, MediaSource& source) {
  const MediaHeader& header = reader.header();
  std::uint64_t decrypted = 0;
  for (std::uint64_t offset = 0; offset < header.plaintext_length; offset += kRangeSize) {
    const auto run = header.chunks_covering(offset, std::min(kRangeSize, header.plaintext_length - offset));
    auto chunks = reader.read_chunks(source, run->first, run->last);
    if (!chunks) std::abort();
    for (const auto& chunk : *chunks) decrypted += chunk.size();
  }
  return decrypted;
}

// Ingest and ranged reads of a 256 MiB video against AES and the disk.
void BM_MediaThroughput(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  const std::uint64_t file_size = kMediaHeaderSize + size + size / kMediaChunkSize * kGcmTagSize;
  const fs::path root = bench_root();
  const Uuid vault_id = *Uuid::parse("3f2a6c1e-8b4d-4e7a-9c10-5d6e7f809a1b");
  auto store = *MediaStore::open(root, vault_id);
  const std::array<std::uint8_t, 32> vault_key{};
  Stage aes, write, ingest, read;
  for (auto _ : state) {
    const MediaId id = *MediaId::generate();
    const MediaKey key = MediaKey::derive_raw(vault_key, vault_id, id);
    timed(aes, [&] { seal_floor(size); });
    timed(write, [&] { write_floor(root / "floor", file_size); });
    fs::remove(root / "floor");
    timed(ingest, [&] {
      GeneratedInput input(size);
      if (!store->ingest(input, key, id, {"video/mp4", "bench.mp4"}, nullptr)) std::abort();
    });
    timed(read, [&] {
      auto file = store->open_local(id);
      auto reader = MediaReader::from_source(*file, key, id);
      if (read_by_ranges(*reader, *file) != size) std::abort();
    });
    if (!store->remove(id)) std::abort();
  }
  const std::uint64_t bytes = size * state.iterations();
  state.counters["aes_GBps"] = gb_per_s(bytes, aes.cpu);
  state.counters["write_fsync_GBps"] = gb_per_s(bytes, write.wall);
  state.counters["ingest_GBps"] = gb_per_s(bytes, ingest.wall);
  state.counters["ingest_cpu_GBps"] = gb_per_s(bytes, ingest.cpu);
  state.counters["range_read_GBps"] = gb_per_s(bytes, read.wall);
  state.counters["range_read_cpu_GBps"] = gb_per_s(bytes, read.cpu);
  // Opening costs what sealing does, so one floor serves both directions.
  state.counters["ingest_vs_aes"] = aes.cpu / ingest.cpu;
  state.counters["range_read_vs_aes"] = aes.cpu / read.cpu;
  // The floor of an ingest: sealing plus writing the bytes to disk.
  state.counters["ingest_vs_aes_plus_write"] = (aes.wall + write.wall) / ingest.wall;
  fs::remove_all(root);
}

// A 2 GiB video: the peak memory of ingesting and reading it, and what a
// 1 MiB ranged read from its middle costs.
void BM_TwoGibibyteVideo(benchmark::State& state) {
  const fs::path root = bench_root();
  const Uuid vault_id = *Uuid::parse("3f2a6c1e-8b4d-4e7a-9c10-5d6e7f809a1b");
  auto store = *MediaStore::open(root, vault_id);
  const std::array<std::uint8_t, 32> vault_key{};
  for (auto _ : state) {
    const MediaId id = *MediaId::generate();
    const MediaKey key = MediaKey::derive_raw(vault_key, vault_id, id);
    const std::uint64_t rss_before = status_kib("VmRSS");
    reset_peak_rss();

    Stage ingest, read;
    timed(ingest, [&] {
      GeneratedInput input(kMaxMediaPlaintext);
      if (!store->ingest(input, key, id, {"video/mp4", "two-gib.mp4"}, nullptr)) std::abort();
    });
    auto file = store->open_local(id);
    auto reader = MediaReader::from_source(*file, key, id);
    timed(read, [&] {
      if (read_by_ranges(*reader, *file) != kMaxMediaPlaintext) std::abort();
    });
    const std::uint64_t peak = status_kib("VmHWM");

    CountingSource counting(*file);
    const std::uint64_t middle = kMaxMediaPlaintext / 2 + kMiB / 2;
    const auto run = reader->header().chunks_covering(middle, kMiB);
    auto chunks = reader->read_chunks(counting, run->first, run->last);
    if (!chunks) std::abort();

    state.counters["ingest_GBps"] = gb_per_s(kMaxMediaPlaintext, ingest.wall);
    state.counters["ingest_cpu_GBps"] = gb_per_s(kMaxMediaPlaintext, ingest.cpu);
    state.counters["range_read_GBps"] = gb_per_s(kMaxMediaPlaintext, read.wall);
    state.counters["range_read_cpu_GBps"] = gb_per_s(kMaxMediaPlaintext, read.cpu);
    state.counters["peak_rss_raise_MiB"] = static_cast<double>(peak > rss_before ? peak - rss_before : 0) / 1024.0;
    state.counters["middle_1MiB_chunks_decrypted"] = static_cast<double>(chunks->size());
    state.counters["middle_1MiB_source_reads"] = static_cast<double>(counting.reads);
    state.counters["middle_1MiB_bytes_read"] = static_cast<double>(counting.bytes);
    if (!store->remove(id)) std::abort();
  }
  fs::remove_all(root);
}

// A file the import takes as an MP4 video of `size` bytes that costs no disk
// space: a file-type box, an empty movie box and the header of a media-data box spanning the
// rest, whose content is a hole (read back as zeros, which cost sealing what
// any bytes do).
bool make_sparse_mp4(const fs::path& path, std::uint64_t size) {
  static constexpr std::uint8_t kFileType[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                               0, 0, 2, 0,  'i', 's', 'o', 'm', 'i', 's', 'o', '2'};
  // An empty index in front: the importer refuses an MP4 without one.
  static constexpr std::uint8_t kMovie[] = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
  std::array<std::uint8_t, 16> media_data{0, 0, 0, 1, 'm', 'd', 'a', 't'};
  const std::uint64_t box = size - sizeof(kFileType) - sizeof(kMovie);
  for (int i = 0; i < 8; ++i) media_data[8 + i] = static_cast<std::uint8_t>(box >> (56 - 8 * i));
  auto file = create_private_file(path);
  return file && write_all(file->get(), kFileType) && write_all(file->get(), kMovie) &&
         write_all(file->get(), media_data) && ::ftruncate(file->get(), static_cast<off_t>(size)) == 0 && file->close();
}

// The least an import can cost: reading `source` in 1 MiB pieces, sealing
// each with AES-256-GCM in place, writing it to a new file, and a flush.
bool read_seal_write_floor(const fs::path& source, const fs::path& target) {
  const std::array<std::uint8_t, 32> key{9};
  const Aes256Gcm cipher(key);
  // A chunk and its tag, written together.
  Bytes sealed(kMediaChunkSize + kGcmTagSize);
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  auto out = create_private_file(target);
  bool ok = static_cast<bool>(out);
  for (std::uint64_t index = 0; ok; ++index) {
    const ssize_t got = ::read(in, sealed.data(), kMediaChunkSize);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    const auto size = static_cast<std::size_t>(got);
    const std::span<std::uint8_t> piece(sealed.data(), size);
    const std::span<std::uint8_t, kGcmTagSize> tag(sealed.data() + size, kGcmTagSize);
    ok = gcm_encrypt(cipher, chunk_nonce(index), {}, piece, piece, tag) &&
         write_all(out->get(), std::span(sealed.data(), size + kGcmTagSize));
  }
  ::close(in);
  return ok && sync_file(out->get()) && out->close();
}

// Reads `path` through once: the first reader of a hole pays for filling the
// page cache with zeros, which neither the import nor its floor should.
bool read_through(const fs::path& path) {
  Bytes buffer(kIngestReadSize);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = 0;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
  }
  ::close(fd);
  return got == 0;
}

// Removes a benchmark's folder, with its 2 GiB files, on every way out.
struct RemovedFolder {
  fs::path path;
  ~RemovedFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A 2 GiB video file imported as the desktop imports a dropped or picked
// one (AppController::ingest_video_path on the blocking pool): the peak
// resident size the import adds, and its speed against the floor.
void BM_TwoGibibyteImport(benchmark::State& state) {
  const RemovedFolder root{bench_root()};
  fs::create_directories(root.path);
  const fs::path source = root.path / "two-gib.mp4";
  if (!make_sparse_mp4(source, kMaxMediaPlaintext) || !read_through(source)) {
    state.SkipWithError("could not make the video file");
    return;
  }
  desktop::Runtime runtime(2, 2);
  const VaultKey vault_key = *VaultKey::generate();
  const auto vault =
      NotebookVault::create(as_bytes(R"({"notes":[],"sort":"updated"})"), vault_key, bench::kBenchPhrase);
  auto controller = vault ? bench::unlocked_controller(runtime, root.path / "data", *vault, vault_key) : nullptr;
  if (!controller) {
    state.SkipWithError("could not open a vault");
    return;
  }
  Stage floor, import;
  double peak_raise_kib = 0;
  // The floor is the faster of two runs, one on each side of the import,
  // since a shared machine's disk keeps changing pace.
  const auto floor_run = [&] {
    Stage run;
    timed(run, [&] {
      if (!read_seal_write_floor(source, root.path / "floor")) state.SkipWithError("floor failed");
    });
    fs::remove(root.path / "floor");
    return run;
  };
  for (auto _ : state) {
    const Stage before = floor_run();

    (void)::malloc_trim(0);
    const std::uint64_t rss_before = status_kib("VmRSS");
    reset_peak_rss();
    std::promise<std::expected<desktop::MediaInfo, std::string>> done;
    double import_cpu = 0;
    const auto wall = Clock::now();
    desktop::asio::post(runtime.blocking(), [&] {
      const double cpu = thread_cpu_seconds();
      auto [ingest, cancel] = media_runtime(*controller).state().new_ingest_token();
      auto info = media_runtime(*controller).ingest_video_path(source, 1, cancel);
      media_runtime(*controller).state().finish_ingest(ingest);
      import_cpu = thread_cpu_seconds() - cpu;
      done.set_value(std::move(info));
    });
    const auto info = done.get_future().get();
    import.wall += seconds_since(wall);
    import.cpu += import_cpu;
    const std::uint64_t peak = status_kib("VmHWM");
    const Stage after = floor_run();
    floor.wall += std::min(before.wall, after.wall);
    floor.cpu += std::min(before.cpu, after.cpu);
    peak_raise_kib = std::max(peak_raise_kib, static_cast<double>(peak > rss_before ? peak - rss_before : 0));
    if (!info || info->size != kMaxMediaPlaintext) {
      state.SkipWithError(info ? "the import lost bytes" : info.error().c_str());
      break;
    }
  }
  const std::uint64_t bytes = kMaxMediaPlaintext * state.iterations();
  state.counters["peak_rss_raise_MiB"] = peak_raise_kib / 1024.0;
  state.counters["import_GBps"] = gb_per_s(bytes, import.wall);
  state.counters["import_cpu_GBps"] = gb_per_s(bytes, import.cpu);
  state.counters["floor_GBps"] = gb_per_s(bytes, floor.wall);
  state.counters["import_vs_floor"] = floor.wall / import.wall;
  state.counters["import_cpu_vs_floor_cpu"] = floor.cpu / import.cpu;
  controller->shutdown();
  controller.reset();
  runtime.shutdown();
}

BENCHMARK(BM_TwoGibibyteVideo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TwoGibibyteImport)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MediaThroughput)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorin::core

int main(int argc, char** argv) {
  const char* default_malloc = std::getenv("QUORIN_BENCH_DEFAULT_MALLOC");
  if (!default_malloc || std::string_view(default_malloc) != "1") {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
