// What a sync run costs in requests, bytes and time against the in-memory
// bucket: an idle run at 1,000 and 10,000 change objects, one edit, k
// changes received, and the first publish and first receive of 1,000 and
// 10,000 notes of about 1 KB. Request and byte counts are exact (they are
// what an S3 store would be sent); times are compared with their floor
// measured in the same run: SHA-256 of the notebook's bytes for runs that
// only hash, AES-256-GCM over the published bytes for runs that seal or open;
// an idle run is also compared with reading the listing of the changes alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "core/crypto.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"

namespace quorin::core::sync {
namespace {

const VaultKey& bench_key() {
  static const VaultKey key = *VaultKey::generate();
  return key;
}

Note bench_note(std::size_t i, std::int64_t time) {
  std::string body;
  while (body.size() < 1000) body += "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing.</p>";
  Note note;
  note.id = "note-" + std::to_string(i);
  note.title = "Note " + std::to_string(i);
  note.body = body;
  note.created = time;
  note.updated = time;
  return note;
}

// One device: its notebook and engine binding; the run order of the desktop.
// Like the desktop, which knows its vault by the identity of its sealed
// payload, a device whose notebook is untouched since an idle run (`idle`)
// asks the bucket only for its checkpoint and listing; edits go through
// edit(), which ends that.
struct Device {
  Device(std::shared_ptr<InMemorySyncBackend> bucket, const NotebookVault& document, NotebookState initial)
      : backend(std::move(bucket)),
        vault(document),
        engine(backend, document.id, bench_key(), std::nullopt),
        notebook(std::move(initial)) {}

  Note& edit(std::size_t i) {
    idle = false;
    return notebook.notes[i];
  }
  void add(Note note) {
    idle = false;
    notebook.notes.push_back(std::move(note));
  }

  bool sync() {
    std::optional<std::vector<RemoteSyncObject>> listed;
    if (idle) {
      auto present = backend->has_checkpoint();
      if (!present || !*present) return false;
      auto beyond = engine.changes_beyond(*notebook.sync);
      if (!beyond) return false;
      if (!*beyond) return true;
      listed = std::move(**beyond);
    }
    NotebookState state = notebook;
    if (!state.sync) {
      if (*backend->has_checkpoint()) {
        state = *engine.rebased_on_checkpoint(std::move(state));
      } else if (!engine.initialize(vault)) {
        return false;
      }
    }
    auto base = engine.baseline(std::move(state));
    if (!base) return false;
    const auto before = base->sync;
    auto published =
        engine.publish(std::move(*base), idle ? NoteSync::LocalNotes::AsLastSynced : NoteSync::LocalNotes::MayDiffer);
    if (!published) return false;
    const bool unchanged = before && before->notes == published->sync->notes;
    auto received = engine.receive(std::move(*published), unchanged, std::move(listed));
    if (!received) return false;
    idle = unchanged && received->unchanged;
    notebook = std::move(received->state);
    return true;
  }

  std::shared_ptr<InMemorySyncBackend> backend;
  NotebookVault vault;
  NoteSync engine;
  NotebookState notebook;
  bool idle = false;
};

NotebookVault empty_vault() {
  return *NotebookVault::create(to_compact_json(NotebookState{}).span(), bench_key(),
                                NotebookVault::generate_code()->view());
}

void report(benchmark::State& st, const InMemorySyncBackend::Counters& counters) {
  st.counters["requests"] = static_cast<double>(counters.requests());
  st.counters["list_pages"] = static_cast<double>(counters.list_pages);
  st.counters["gets"] = static_cast<double>(counters.gets);
  st.counters["puts"] = static_cast<double>(counters.puts);
  st.counters["bytes_up"] = static_cast<double>(counters.bytes_up);
  st.counters["bytes_down"] = static_cast<double>(counters.bytes_down);
}

template <typename Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor of a run that hashes every note once: SHA-256 of the notebook's bytes.
double hash_floor(const NotebookState& notebook) {
  const SecretBytes bytes = to_compact_json(NotebookState{notebook.notes, notebook.sort, std::nullopt});
  return seconds_of([&] { benchmark::DoNotOptimize(sha256(bytes.span())); });
}

// The floor of a run that seals or opens `bytes` bytes: AES-256-GCM over as many.
double seal_floor(std::uint64_t bytes) {
  const Bytes plain(bytes, 0x41);
  const Aes256Gcm cipher(bench_key().bytes());
  return seconds_of([&] { benchmark::DoNotOptimize(seal(cipher, plain, {})); });
}

// Two devices sharing `notes` notes published as that many change objects.
struct SyncedPair {
  explicit SyncedPair(std::size_t notes) : vault(empty_vault()) {
    a = std::make_unique<Device>(bucket, vault, NotebookState{});
    b = std::make_unique<Device>(bucket, vault, NotebookState{});
    (void)a->sync();
    for (std::size_t i = 0; i < notes; ++i) a->add(bench_note(i, 1700000000000));
    (void)a->sync();
    (void)b->sync();
  }
  std::shared_ptr<InMemorySyncBackend> bucket = std::make_shared<InMemorySyncBackend>();
  NotebookVault vault;
  std::unique_ptr<Device> a, b;
};

void BM_IdleSync(benchmark::State& st) {
  SyncedPair pair(static_cast<std::size_t>(st.range(0)));
  // The first run after receiving hashes every note once, as the desktop's
  // does after any change; the idle runs measured follow it.
  (void)pair.b->sync();
  pair.bucket->reset_counters();
  const std::uint64_t hashed_before = NoteSync::notes_hashed();
  double total = 0;
  for (auto _ : st) total += seconds_of([&] { pair.b->sync(); });
  report(st, pair.bucket->counters());
  st.counters["notes_hashed"] =
      static_cast<double>(NoteSync::notes_hashed() - hashed_before) / static_cast<double>(st.iterations());
  st.counters["requests"] /= static_cast<double>(st.iterations());
  st.counters["list_pages"] /= static_cast<double>(st.iterations());
  st.counters["floor_ratio"] = total / static_cast<double>(st.iterations()) / hash_floor(pair.b->notebook);
  // What an idle run cannot avoid: reading the listing of the changes, warm.
  (void)pair.bucket->list(ListScope::Changes);
  const double listing = seconds_of([&] {
    for (std::int64_t i = 0; i < st.iterations(); ++i) benchmark::DoNotOptimize(pair.bucket->list(ListScope::Changes));
  });
  st.counters["listing_ms"] = listing / static_cast<double>(st.iterations()) * 1000;
  st.counters["listing_ratio"] = total / listing;
}
BENCHMARK(BM_IdleSync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OneEdit(benchmark::State& st) {
  SyncedPair pair(static_cast<std::size_t>(st.range(0)));
  int edit = 0;
  InMemorySyncBackend::Counters publish, receive;
  for (auto _ : st) {
    pair.a->edit(5).title = "edit " + std::to_string(++edit);
    pair.bucket->reset_counters();
    pair.a->sync();
    publish = pair.bucket->counters();
    pair.bucket->reset_counters();
    pair.b->sync();
    receive = pair.bucket->counters();
  }
  st.counters["publish_puts"] = static_cast<double>(publish.puts);
  st.counters["publish_requests"] = static_cast<double>(publish.requests());
  st.counters["receive_gets"] = static_cast<double>(receive.gets);
  st.counters["receive_requests"] = static_cast<double>(receive.requests());
}
BENCHMARK(BM_OneEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReceiveKChanges(benchmark::State& st) {
  const auto k = static_cast<std::size_t>(st.range(1));
  SyncedPair pair(static_cast<std::size_t>(st.range(0)));
  int round = 0;
  InMemorySyncBackend::Counters receive;
  for (auto _ : st) {
    st.PauseTiming();
    ++round;
    for (std::size_t i = 0; i < k; ++i) pair.a->edit(i).title = "round " + std::to_string(round);
    pair.a->sync();
    pair.bucket->reset_counters();
    st.ResumeTiming();
    pair.b->sync();
    receive = pair.bucket->counters();
  }
  report(st, receive);
}
BENCHMARK(BM_ReceiveKChanges)
    ->Args({1000, 1})
    ->Args({1000, 100})
    ->Args({10000, 1})
    ->Args({10000, 100})
    ->Unit(benchmark::kMillisecond);

void BM_FirstPublish(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  InMemorySyncBackend::Counters counters;
  double total = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto bucket = std::make_shared<InMemorySyncBackend>();
    NotebookVault vault = empty_vault();
    Device a(bucket, vault, NotebookState{});
    a.sync();
    for (std::size_t i = 0; i < notes; ++i) a.add(bench_note(i, 1700000000000));
    bucket->reset_counters();
    st.ResumeTiming();
    total += seconds_of([&] { a.sync(); });
    counters = bucket->counters();
  }
  report(st, counters);
  st.counters["floor_ratio"] = total / static_cast<double>(st.iterations()) / seal_floor(counters.bytes_up);
}
BENCHMARK(BM_FirstPublish)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstReceive(benchmark::State& st) {
  SyncedPair pair(static_cast<std::size_t>(st.range(0)));
  InMemorySyncBackend::Counters counters;
  double total = 0;
  for (auto _ : st) {
    Device joining(pair.bucket, pair.vault, NotebookState{});
    pair.bucket->reset_counters();
    total += seconds_of([&] { joining.sync(); });
    counters = pair.bucket->counters();
    if (joining.notebook.notes.size() != static_cast<std::size_t>(st.range(0))) st.SkipWithError("not received");
  }
  report(st, counters);
  st.counters["floor_ratio"] = total / static_cast<double>(st.iterations()) / seal_floor(counters.bytes_down);
}
BENCHMARK(BM_FirstReceive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorin::core::sync

BENCHMARK_MAIN();
