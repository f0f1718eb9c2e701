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
// And the memory of an export of a notebook holding one attachment of 60 MB,
// with and without this device's sync cursor (which makes the export seal its
// payload anew): the peak resident memory it adds, over the notebook's size.
// Counters: floor_ms, the floor's mean time per iteration; ratio, the
// figure's time over the floor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "core/base64.hpp"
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
using Clock = bench::Clock;

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

using bench::BenchFolder;
using bench::make_notebook;
using bench::replace_file_floor;
using bench::report;
using bench::seconds_since;

void BM_SealVault(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  BenchFolder folder("quorin-vault-bench");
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
  if (auto first = writer.seal(vault, key, state); first && bench::write_vault_file(path, *first)) {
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
    if (!next || !bench::write_vault_file(path, *next)) st.SkipWithError("seal failed");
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
  BenchFolder folder("quorin-vault-bench");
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

// A size line of /proc/self/status in bytes: "VmHWM" (the peak resident
// size since the last reset) or "VmRSS".
double status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// An export as the program writes one: the vault made ready for export,
// then its document written to the file in pieces. range(0): whether the
// notebook carries this device's sync cursor.
void BM_ExportLargeAttachmentPeak(benchmark::State& st) {
  BenchFolder folder("quorin-export-bench");
  const fs::path path = folder.path() / "export.quorinvault";
  const VaultKey key = *VaultKey::generate();
  double notebook_bytes = 0;
  std::optional<NotebookVault> vault;
  {
    std::string file(std::size_t{60} << 20, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 13);
    NotebookState state;
    Note note;
    note.id = "1000000123456789abcdef0123456789";
    note.title = "Scans";
    note.body = "<p><a data-attachment=\"scans.bin\" href=\"data:application/octet-stream;base64," +
                base64_encode(as_bytes(file)) + "\">scans.bin</a></p>";
    note.created = 1700000000000;
    note.updated = note.created + 1;
    state.notes.push_back(std::move(note));
    if (st.range(0) != 0) {
      state.sync.emplace();
      state.sync->checkpoint = "checkpoint-1";
    }
    const SecretBytes json = to_compact_json(state);
    notebook_bytes = static_cast<double>(json.size());
    vault = *NotebookVault::create(json.span(), key, kPhrase);
  }
  double peak = 0;
  for (auto _ : st) {
    const double before = status_bytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    {
      auto exported = exported_vault(*vault, &key);
      if (!exported) st.SkipWithError("the export failed");
      auto written = platform::write_atomic_in_pieces(
          path,
          [&](const platform::PieceWrite& write) -> platform::PlatformResult<void> {
            platform::PlatformResult<void> failed;
            const bool whole = exported->write_canonical_json_in_pieces([&](std::span<const std::uint8_t> piece) {
              failed = write(piece);
              return failed.has_value();
            });
            return whole ? platform::PlatformResult<void>() : failed;
          },
          true);
      if (!written) st.SkipWithError("the export's file was not written");
    }
    peak = std::max(peak, status_bytes("VmHWM") - before);
  }
  st.counters["notebook_mb"] = notebook_bytes / 1e6;
  st.counters["peak_mb"] = peak / 1e6;
  st.counters["peak_over_notebook"] = peak / notebook_bytes;
}

BENCHMARK(BM_SealVault)->Apply(bench::vault_sizes);
BENCHMARK(BM_OpenVault)->Apply(bench::vault_sizes);
BENCHMARK(BM_ExportLargeAttachmentPeak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::core

BENCHMARK_MAIN();
