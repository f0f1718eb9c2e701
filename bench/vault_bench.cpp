// Sealing and opening vaults of 100, 1,000 and 10,000 notes of about 2 KB,
// each timed against its physical floor in the same iterations, so the ratio
// holds however busy the machine is:
//   seal: one edited note's notebook written as JSON, sealed, encoded and
//         durably replaced on disk (VaultWriter and write_atomic, as the save
//         loop does, after a first save that warmed its buffers); floor: AES-256-GCM over the same notebook bytes, and
//         write, fsync and rename of a file of the vault file's size in the
//         same folder followed by the fsync of that folder;
//   open: the vault file read, checked, decoded, decrypted and parsed, as an
//         unlock does; floor: AES-256-GCM decryption of the payload and the
//         parse of the notebook.
// Counters: floor_ms, the floor's mean time per iteration; ratio, the
// figure's time over the floor's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/crypto.hpp"
#include "core/state.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault.hpp"
#include "core/vault_file.hpp"
#include "core/vault_labels.hpp"
#include "core/vault_writer.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

NotebookState make_notebook(std::size_t notes) {
  NotebookState state;
  std::string body;
  while (body.size() < 2000) body += "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit.</p>";
  for (std::size_t i = 0; i < notes; ++i) {
    Note note;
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
  BenchFolder() : path_(fs::temp_directory_path() / ("quorin-vault-bench-" + std::to_string(::getpid()))) {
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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least a durable replacement of `bytes` at `path` can cost: write, fsync
// and rename of a new file, then fsync of the folder.
bool replace_file_floor(const fs::path& path, std::span<const std::uint8_t> bytes) {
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

void report(benchmark::State& st, double figure, double floor) {
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["floor_ms"] = benchmark::Counter(floor / iterations * 1000);
  st.counters["ratio"] = benchmark::Counter(figure / floor);
}

void BM_SealVault(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  BenchFolder folder;
  const fs::path path = folder.path() / "notebook.quorinvault";
  const fs::path floor_path = folder.path() / "floor.quorinvault";
  const VaultKey key = *VaultKey::generate();
  NotebookState state = make_notebook(notes);
  NotebookVault vault = *NotebookVault::create(to_compact_json(state).span(), key, kPhrase);
  VaultWriter writer;

  // The floor's inputs, warm like the writer's buffers after its first save.
  const SecretBytes json = to_compact_json(state);
  const Aes256Gcm cipher(key.bytes());
  const std::string aad = vault_labels::purpose_text(vault_labels::kPayload, vault.id);
  Bytes sealed(json.size() + kSealedOverhead);
  const SecretBytes file_bytes = *vault.to_canonical_json_bytes();

  // The writer of a running save loop has saved before: its buffers are warm.
  if (auto first = writer.seal(vault, key, state); first && platform::write_atomic(path, writer.document(), true)) {
    vault = std::move(*first);
  } else {
    st.SkipWithError("first seal failed");
  }

  double figure = 0;
  double floor = 0;
  int edit = 0;
  for (auto _ : st) {
    state.notes[notes / 2].body = "<p>edit " + std::to_string(++edit) + "</p>" + std::string(1990, 'x');
    auto start = Clock::now();
    auto next = writer.seal(vault, key, state);
    if (!next || !platform::write_atomic(path, writer.document(), true)) st.SkipWithError("seal failed");
    vault = std::move(*next);
    const double seal_time = seconds_since(start);
    figure += seal_time;

    start = Clock::now();
    if (!seal_into(cipher, json.span(), as_bytes(aad), sealed)) st.SkipWithError("AES failed");
    if (!replace_file_floor(floor_path, file_bytes.span())) st.SkipWithError("floor write failed");
    floor += seconds_since(start);
    st.SetIterationTime(seal_time);
  }
  report(st, figure, floor);
}

void BM_OpenVault(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  BenchFolder folder;
  const fs::path path = folder.path() / "notebook.quorinvault";
  const VaultKey key = *VaultKey::generate();
  const SecretBytes json = to_compact_json(make_notebook(notes));
  const NotebookVault vault = *NotebookVault::create(json.span(), key, kPhrase);
  if (!platform::write_atomic(path, vault.to_canonical_json_bytes()->span(), true)) st.SkipWithError("write failed");

  const Aes256Gcm cipher(key.bytes());
  const std::string aad = vault_labels::purpose_text(vault_labels::kPayload, vault.id);
  SecretBytes plain;

  double figure = 0;
  double floor = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    {
      auto read = read_vault_file(path);
      auto opened = read ? read->open(key) : CoreResult<SecretBytes>(std::unexpected(CoreError::Kind::Crypto));
      auto parsed = opened ? sync::NoteSync::state(opened->span(), vault.id)
                           : CoreResult<NotebookState>(std::unexpected(CoreError::Kind::Crypto));
      if (!parsed || parsed->notes.size() != notes) st.SkipWithError("open failed");
    }
    const double open_time = seconds_since(start);
    figure += open_time;

    start = Clock::now();
    {
      if (!open_sealed_into(cipher, vault.payload, as_bytes(aad), plain)) st.SkipWithError("AES failed");
      auto parsed = sync::NoteSync::state(plain.span(), vault.id);
      benchmark::DoNotOptimize(parsed);
    }
    floor += seconds_since(start);
    st.SetIterationTime(open_time);
  }
  report(st, figure, floor);
}

// 100, 1,000 and 10,000 notes, timed by hand (figure only), for long enough
// that a busy machine's noise averages out.
void vault_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(100)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->MinWarmUpTime(0.5)
      ->MinTime(2.0);
}

BENCHMARK(BM_SealVault)->Apply(vault_sizes);
BENCHMARK(BM_OpenVault)->Apply(vault_sizes);

}  // namespace
}  // namespace quorin::core

BENCHMARK_MAIN();
