// From handle_save of one edited note to the vault on disk, through the
// controller's save path (the save queue, its loop and its writer), for
// notebooks of 100, 1,000 and 10,000 notes of about 2 KB, timed against the
// physical floor in the same iterations: AES-256-GCM over the notebook bytes,
// and write, fsync and rename of a file of the vault file's size in the same
// folder followed by the fsync of that folder.
// Counters: floor_ms and ratio (see bench_support.hpp); vault_mb, the vault
// file's size; peak_x_file, the process's peak resident memory during the
// first save after the vault is installed (which decodes the vault and fills
// the writer's buffers) above its resident memory before it, over the file's
// size; warm_peak_x_file, the same for the timed saves after it, above the
// resident memory they start from.
// The benchmark runs each size several times. Released large buffers stay
// mapped for reuse, so a later run's first save would write into the memory
// of the run before and look cheaper than a first save is: the first save's
// figure is taken in the first run of each size, with the heap's free memory
// handed back to the system before the baseline is read. The program's
// allocator settings apply here too.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <future>
#include <map>

#include "bench_support.hpp"
#include "controller_bench_support.hpp"
#include "core/crypto.hpp"
#include "core/vault_labels.hpp"
#include "desktop/controller/controller.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

using bench::Clock;
using bench::seconds_since;

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when unknown.
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Starts the peak resident memory (VmHWM) afresh from the current one.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

bool save_through_controller(Runtime& runtime, AppController& controller, const std::string& id, int edit) {
  nlohmann::json note = {{"id", id},
                         {"title", "Edited"},
                         {"body", "<p>edit " + std::to_string(edit) + "</p>" + std::string(1990, 'x')},
                         {"created", 1700000000000},
                         {"updated", 1700000000000 + edit}};
  controller.handle_save({{"note", std::move(note)}, {"sort", "updated"}}, true);
  return bench::wait_for_saves(runtime, controller);
}

void BM_SaveOneNote(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  bench::BenchFolder folder("quorin-save-bench");
  Runtime runtime(2, 2);
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookState state = bench::make_notebook(notes);
  core::SecretBytes json = core::to_compact_json(state);
  const auto vault = *core::NotebookVault::create(json.span(), key, bench::kBenchPhrase);
  auto controller = bench::unlocked_controller(runtime, folder.path(), vault, key);
  if (!controller) {
    st.SkipWithError("write failed");
    return;
  }
  const core::SecretBytes file_bytes = *vault.to_canonical_json_bytes();
  const std::string edited = *state.notes[notes / 2].id;

  // The floor's inputs.
  const core::Aes256Gcm cipher(key.bytes());
  const std::string aad = core::vault_labels::purpose_text(core::vault_labels::kPayload, vault.id);
  core::Bytes sealed(json.size() + core::kSealedOverhead);
  const auto floor_path = folder.path() / "floor.quorinvault";

  // The peak counts from before the first save, which decodes the vault and
  // warms the writer's buffers as a running save loop's first save does.
  (void)::malloc_trim(0);
  const std::size_t baseline = status_bytes("VmRSS");
  const bool peak_known = reset_peak_memory();
  int edit = 0;
  if (!save_through_controller(runtime, *controller, edited, ++edit)) st.SkipWithError("first save failed");
  const std::size_t first_peak = status_bytes("VmHWM");
  // The first run of this size; later runs report its figure.
  static std::map<std::size_t, double> first_save_peaks;
  if (peak_known && !first_save_peaks.contains(notes)) {
    first_save_peaks[notes] = static_cast<double>(first_peak > baseline ? first_peak - baseline : 0);
  }
  // The saves after it, with the writer's buffers warm and its notebook kept.
  (void)::malloc_trim(0);
  const std::size_t warm_baseline = status_bytes("VmRSS");
  const bool warm_peak_known = peak_known && reset_peak_memory();

  double figure = 0;
  double floor = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    if (!save_through_controller(runtime, *controller, edited, ++edit)) st.SkipWithError("save failed");
    const double save_time = seconds_since(start);
    figure += save_time;

    start = Clock::now();
    if (!core::seal_into(cipher, json.span(), core::as_bytes(aad), sealed)) st.SkipWithError("AES failed");
    if (!bench::replace_file_floor(floor_path, file_bytes.span())) st.SkipWithError("floor write failed");
    floor += seconds_since(start);
    st.SetIterationTime(save_time);
  }
  const std::size_t peak = status_bytes("VmHWM");
  bench::report(st, figure, floor);
  st.counters["vault_mb"] = benchmark::Counter(static_cast<double>(file_bytes.size()) / 1e6);
  const auto over_file = [&](std::size_t high, std::size_t low) {
    return benchmark::Counter(static_cast<double>(high > low ? high - low : 0) /
                              static_cast<double>(file_bytes.size()));
  };
  if (first_save_peaks.contains(notes)) {
    st.counters["peak_x_file"] = benchmark::Counter(first_save_peaks[notes] / static_cast<double>(file_bytes.size()));
  }
  if (warm_peak_known) st.counters["warm_peak_x_file"] = over_file(peak, warm_baseline);
  controller->shutdown();
  controller.reset();
  runtime.shutdown();
}

BENCHMARK(BM_SaveOneNote)->Apply(bench::vault_sizes);

}  // namespace
}  // namespace quorin::desktop

QUORIN_BENCHMARK_MAIN_WITH_PROGRAM_ALLOCATOR()
