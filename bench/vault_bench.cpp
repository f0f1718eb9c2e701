// Serialising, sealing and opening a notebook of 10,000 notes of about 2 KB.
#include <benchmark/benchmark.h>

#include "core/state.hpp"
#include "core/vault.hpp"

namespace quorin::core {
namespace {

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

const NotebookState& notebook() {
  static const NotebookState state = make_notebook(10000);
  return state;
}

void BM_SerialiseNotebook(benchmark::State& st) {
  std::size_t bytes = 0;
  for (auto _ : st) {
    SecretBytes json = to_compact_json(notebook());
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes * st.iterations()));
}

void BM_ParseNotebook(benchmark::State& st) {
  SecretBytes json = to_compact_json(notebook());
  for (auto _ : st) {
    auto state = read_notebook_state(json.span());
    benchmark::DoNotOptimize(state);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(json.size() * st.iterations()));
}

void BM_SealNotebook(benchmark::State& st) {
  VaultKey key = *VaultKey::generate();
  SecretBytes json = to_compact_json(notebook());
  auto vault = NotebookVault::create(json.span(), key, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
  for (auto _ : st) {
    auto next = vault->updated(json.span(), key);
    auto bytes = next->to_canonical_json_bytes();
    benchmark::DoNotOptimize(bytes);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(json.size() * st.iterations()));
}

void BM_OpenNotebook(benchmark::State& st) {
  VaultKey key = *VaultKey::generate();
  SecretBytes json = to_compact_json(notebook());
  auto vault = NotebookVault::create(json.span(), key, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
  SecretBytes document = *vault->to_canonical_json_bytes();
  for (auto _ : st) {
    auto read = NotebookVault::from_json_bytes(document.span());
    auto plain = read->open(key);
    benchmark::DoNotOptimize(plain);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(json.size() * st.iterations()));
}

BENCHMARK(BM_SerialiseNotebook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNotebook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealNotebook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenNotebook)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::core

BENCHMARK_MAIN();
