// The back end's share of a large notebook's first answer to the main page,
// stage by stage, for 10,000 notes of about 2 KB: decrypting the vault's
// payload, reading the notebook JSON (ids and the shared attachments'
// expansion included), sanitising every note, and the listing whose first
// answer the page paints from. The floor, in the same iterations, is a plain
// copy of the decrypted payload's bytes into a warm buffer: the least any
// reader of them costs. Counters: each stage's mean milliseconds, the floor's,
// and each stage's and the whole read's ratio to the floor; `cores` is how
// many cores the process may use.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.hpp"
#include "controller_bench_support.hpp"
#include "core/bounded_task_pool.hpp"
#include "core/sanitize_note.hpp"
#include "core/sync/note_sync.hpp"
#include "desktop/editor/listed_notebook.hpp"

namespace quorin::bench {
namespace {

void BM_ReadNotebookForPage(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  const core::VaultKey key = *core::VaultKey::generate();
  const core::SecretBytes json = core::to_compact_json(make_notebook(notes));
  const core::NotebookVault vault = *core::NotebookVault::create(json.span(), key, kBenchPhrase);
  core::SecretBytes copy(json.size());

  double decrypt = 0, parse = 0, sanitise = 0, listing = 0, floor = 0;
  for (auto _ : st) {
    auto start = Clock::now();
    auto payload = vault.open_once(key);
    if (!payload) {
      st.SkipWithError("decrypt failed");
      break;
    }
    const double decrypt_time = seconds_since(start);

    start = Clock::now();
    auto state = core::sync::NoteSync::state(payload->span(), vault.id);
    if (!state || state->notes.size() != notes) {
      st.SkipWithError("read failed");
      break;
    }
    const double parse_time = seconds_since(start);

    // The floor between the stages, while the payload is still at hand.
    start = Clock::now();
    std::memcpy(copy.data(), payload->data(), payload->size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    floor += seconds_since(start);
    *payload = core::SecretBytes();

    start = Clock::now();
    core::sanitize_notes(state->notes);
    const double sanitise_time = seconds_since(start);

    start = Clock::now();
    auto listed = desktop::list_notebook(std::move(*state), 1, {});
    benchmark::DoNotOptimize(listed.listing.data());
    const double listing_time = seconds_since(start);

    decrypt += decrypt_time;
    parse += parse_time;
    sanitise += sanitise_time;
    listing += listing_time;
    st.SetIterationTime(decrypt_time + parse_time + sanitise_time + listing_time);
  }
  const auto n = static_cast<double>(st.iterations());
  const auto ms = [n](double seconds) { return benchmark::Counter(seconds / n * 1000); };
  st.counters["decrypt_ms"] = ms(decrypt);
  st.counters["parse_ms"] = ms(parse);
  st.counters["sanitise_ms"] = ms(sanitise);
  st.counters["listing_ms"] = ms(listing);
  st.counters["decrypt_x"] = decrypt / floor;
  st.counters["parse_x"] = parse / floor;
  st.counters["sanitise_x"] = sanitise / floor;
  st.counters["listing_x"] = listing / floor;
  report(st, decrypt + parse + sanitise + listing, floor);
  st.counters["cores"] = static_cast<double>(core::available_cores());
  st.counters["notebook_mb"] = static_cast<double>(json.size()) / 1e6;
}

BENCHMARK(BM_ReadNotebookForPage)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinWarmUpTime(0.5)
    ->MinTime(3.0);

}  // namespace
}  // namespace quorin::bench

QUORIN_BENCHMARK_MAIN_WITH_PROGRAM_ALLOCATOR()
