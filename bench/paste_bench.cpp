// A 5 MB plain-text paste, from the back end's side: the page inserts the
// pasted text as one text node and posts the note with editor_save_note, so
// what the back end does is read the request's JSON text into the command's
// arguments (the shell's IPC parse) and save the note through the
// controller's save path (the save queue, its loop and its writer) until the
// vault is on disk. The page's own part, the insertion, is timed by the page
// tests and the real-program paste test, not here.
//
// Timed against its physical floor in the same iterations: one copy and one
// length scan of the request text (the least a parse can do with it),
// AES-256-GCM over the notebook, and write, fsync and rename of a file of the
// vault file's size followed by the fsync of its folder.
// Counters: floor_ms and ratio (see bench_support.hpp) for the whole path;
// parse_ms and parse_ratio for the IPC parse alone against the copy and scan;
// paste_mb, the request's size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <vector>

#include "bench_support.hpp"
#include "controller_bench_support.hpp"
#include "core/crypto.hpp"
#include "core/vault_labels.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/shell/ipc_request.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

using bench::Clock;
using bench::seconds_since;

constexpr std::string_view kPasteLine = "Tide 04:12 high, 10:31 low; wind NW 4, swell 1.2 m\n";
constexpr std::size_t kPasteLines = 100000;  // five megabytes
constexpr std::int64_t kCreated = 1700000000000;

// The request body the page posts for the pasted note: its text kept in one
// paragraph with its line breaks, as the editor saves a plain-text paste.
std::string paste_request(const std::string& id, const std::string& text, int edit) {
  nlohmann::json note = {{"id", id},
                         {"title", "Pasted tide tables"},
                         {"body", "<p>" + text + std::to_string(edit) + "</p>"},
                         {"created", kCreated},
                         {"updated", kCreated + edit}};
  return nlohmann::json{{"payload", {{"note", std::move(note)}, {"sort", "updated"}}}}.dump();
}

void BM_SaveFiveMegabytePaste(benchmark::State& st) {
  bench::BenchFolder folder("quorin-paste-bench");
  Runtime runtime(2, 2);
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookState state = bench::make_notebook(100);
  const std::string id = *state.notes.front().id;
  const auto vault = *core::NotebookVault::create(core::to_compact_json(state).span(), key, bench::kBenchPhrase);
  auto controller = bench::unlocked_controller(runtime, folder.path(), vault, key);
  if (!controller) {
    st.SkipWithError("write failed");
    return;
  }

  std::string text;
  text.reserve(kPasteLine.size() * kPasteLines);
  for (std::size_t i = 0; i < kPasteLines; ++i) text += kPasteLine;
  int edit = 0;
  // The first save decodes the vault and warms the writer's buffers.
  {
    auto args = shell::ipc::arguments_from_body(paste_request(id, text, ++edit));
    if (!args) st.SkipWithError("parse failed");
    controller->handle_save(std::move((*args)["payload"]), true);
    if (!bench::wait_for_saves(runtime, *controller)) st.SkipWithError("first save failed");
  }

  // The floor's inputs: the notebook as it is saved with the paste, and the vault file's size.
  core::NotebookState pasted = state;
  pasted.notes.front().body = "<p>" + text + "</p>";
  const core::SecretBytes json = core::to_compact_json(pasted);
  const core::Aes256Gcm cipher(key.bytes());
  const std::string aad = core::vault_labels::purpose_text(core::vault_labels::kPayload, vault.id);
  core::Bytes sealed(json.size() + core::kSealedOverhead);
  const std::vector<std::uint8_t> file_bytes(std::filesystem::file_size(controller->paths().vault_path()), 'v');
  const auto floor_path = folder.path() / "floor.quorinvault";

  double figure = 0, floor = 0, parse = 0, parse_floor = 0;
  std::size_t request_size = 0;
  std::string copy;
  for (auto _ : st) {
    const std::string request = paste_request(id, text, ++edit);
    request_size = request.size();
    auto start = Clock::now();
    auto args = shell::ipc::arguments_from_body(request);
    const double parse_time = seconds_since(start);
    if (!args) st.SkipWithError("parse failed");
    controller->handle_save(std::move((*args)["payload"]), true);
    if (!bench::wait_for_saves(runtime, *controller)) st.SkipWithError("save failed");
    const double path_time = seconds_since(start);
    figure += path_time;
    parse += parse_time;

    start = Clock::now();
    copy.resize(request.size());
    std::memcpy(copy.data(), request.data(), request.size());
    benchmark::DoNotOptimize(std::strlen(copy.c_str()));
    const double scan_time = seconds_since(start);
    parse_floor += scan_time;
    if (!core::seal_into(cipher, json.span(), core::as_bytes(aad), sealed)) st.SkipWithError("AES failed");
    if (!bench::replace_file_floor(floor_path, file_bytes)) st.SkipWithError("floor write failed");
    floor += seconds_since(start);
    st.SetIterationTime(path_time);
  }
  bench::report(st, figure, floor);
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["parse_ms"] = benchmark::Counter(parse / iterations * 1000);
  st.counters["parse_ratio"] = benchmark::Counter(parse / parse_floor);
  st.counters["paste_mb"] = benchmark::Counter(static_cast<double>(request_size) / 1e6);
  controller->shutdown();
  controller.reset();
  runtime.shutdown();
}

BENCHMARK(BM_SaveFiveMegabytePaste)->Unit(benchmark::kMillisecond)->UseManualTime()->MinWarmUpTime(0.5)->MinTime(3.0);

}  // namespace
}  // namespace quorin::desktop

BENCHMARK_MAIN();
