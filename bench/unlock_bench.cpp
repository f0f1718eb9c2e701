// From the PIN's submission (dialog_login_pin) to the vault installed in the
// controller, for a main vault of 10,000 notes of about 2 KB. The PIN key
// derivations dominate by design; the run measures, in the same iterations,
// one derivation alone and the opening of the vault alone (read, parse,
// decrypt, check), and reports how many derivations an unlock made, the time
// they took inside it, and how the rest of the unlock compares with opening
// the vault alone. The program's
// allocator settings apply here too, and the opening alone is timed on warm
// memory (one untimed opening first), so the floor does not swing with the
// page faults of fresh buffers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include "bench_support.hpp"
#include "controller_bench_support.hpp"
#include "core/unlock_config.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/runtime/memory_hand_back.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
T run_on(Runtime& runtime, Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  asio::co_spawn(runtime.tasks(), std::move(task), [&done](std::exception_ptr failure, T value) {
    if (failure) {
      done.set_exception(failure);
    } else {
      done.set_value(std::move(value));
    }
  });
  return future.get();
}

double millis(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_UnlockByPin(benchmark::State& st) {
  constexpr std::string_view kPin = "482613";
  auto root = std::filesystem::temp_directory_path() / ("quorin-unlock-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  platform::AppPaths paths(root);

  // A 10,000-note main vault with its main PIN slot, as the first run leaves them.
  core::VaultKey key = *core::VaultKey::generate();
  const std::string json(core::to_compact_json(bench::make_notebook(10000)).view());
  auto vault = core::NotebookVault::create(
      core::as_bytes(json), key, "legal winner thank year wave sausage worth useful legal winner thank yellow");
  (void)platform::write_atomic(paths.vault_path(), vault->to_canonical_json_bytes()->span(), true);
  core::UnlockConfig config;
  config.main.vault_id = vault->id;
  config.main.pin_slot = *core::wrap_key_with_pin(core::VaultRole::Main, vault->id, key, kPin);
  (void)platform::write_atomic(paths.unlock_config_path(), config.to_json_bytes()->span(), true);

  std::atomic<std::size_t> derivations{0};
  // The time the unlocks spent in their derivations, as they ran: a loaded
  // machine makes one derivation timed apart differ from those by more than
  // the rest of the unlock takes.
  std::atomic<std::int64_t> deriving_ns{0};
  Runtime runtime(2, 2);
  HostDeps deps;
  deps.app_root = root;
  deps.pin_key_deriver = [&derivations, &deriving_ns](std::string_view pin, std::span<const std::uint8_t> salt,
                                                      std::uint32_t iterations) {
    ++derivations;
    const auto start = Clock::now();
    auto derived = core::derive_pin_wrapping_key(pin, salt, iterations);
    deriving_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return derived;
  };
  auto controller = AppController::create(std::move(deps), true, runtime);

  // Opening the vault alone: read, decrypt, and the check every unlock makes.
  auto open_vault_alone = [&] {
    auto read = core::read_vault_file(paths.vault_path());
    auto payload = read->open(key);
    auto valid = validate_initial_vault_data(payload->span());
    benchmark::DoNotOptimize(valid);
  };
  open_vault_alone();

  Clock::duration unlock{}, open_alone{}, derive_alone{};
  for (auto _ : st) {
    // The unlock, as the login dialog and the launch flow run it.
    auto start = Clock::now();
    auto login = run_on(runtime, vault_flows_of(*controller).login_with_pin(core::SecretString(kPin)));
    auto opened = vault_flows_of(*controller).take_pending_pin_unlock();
    if (!login || !opened) {
      st.SkipWithError("the PIN did not open the vault");
      break;
    }
    controller->install_unlocked_vault_for_role(opened->role, std::move(opened->vault), std::move(opened->key),
                                                std::nullopt);
    unlock += Clock::now() - start;

    // The floors, in the same iteration: opening the vault alone, one derivation alone.
    start = Clock::now();
    open_vault_alone();
    open_alone += Clock::now() - start;
    start = Clock::now();
    auto derived = core::derive_pin_wrapping_key(kPin, config.main.pin_slot->salt, config.main.pin_slot->iter);
    benchmark::DoNotOptimize(derived);
    derive_alone += Clock::now() - start;
  }
  const double n = static_cast<double>(st.iterations());
  const double per_unlock = static_cast<double>(derivations.load()) / n;
  const double rest = millis(unlock) / n - static_cast<double>(deriving_ns.load()) / 1e6 / n;
  st.counters["unlock_ms"] = millis(unlock) / n;
  st.counters["derivations"] = per_unlock;
  st.counters["derivation_ms"] = millis(derive_alone) / n;
  st.counters["deriving_in_unlock_ms"] = static_cast<double>(deriving_ns.load()) / 1e6 / n;
  st.counters["open_alone_ms"] = millis(open_alone) / n;
  st.counters["rest_ms"] = rest;
  st.counters["rest_vs_open"] = rest / (millis(open_alone) / n);

  controller->shutdown();
  runtime.shutdown();
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_UnlockByPin)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// The process's resident bytes.
double resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The process's peak resident bytes since the last reset_peak_resident().
double peak_resident_bytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  double peak = 0;
  while (std::fgets(line, sizeof line, status)) {
    unsigned long kib = 0;
    if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1) peak = static_cast<double>(kib) * 1024;
  }
  std::fclose(status);
  return peak;
}
void reset_peak_resident() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// What the back end keeps resident once a 10,000-note vault is unlocked and
// the page has been handed its start data as the page asks for it (the list;
// the bodies wait in the back end until the page takes them), in notebooks
// (the notebook JSON's size): `resident_x` as the unlock and the page's start leave it,
// `handed_back_x` once the memory they left free is given back (what the
// program does after the page's start), `after_save_x` after the first save
// and `after_saves_x` after four more; `unlock_peak_x` the highest it was
// from the PIN's submission to the vault installed, and `bootstrap_peak_x`
// from there until the page's start data is serialised. The baseline is the
// same process before the unlock, at the PIN dialog.
void BM_UnlockedResident(benchmark::State& st) {
  constexpr std::string_view kPin = "482613";
  auto root = std::filesystem::temp_directory_path() / ("quorin-resident-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  platform::AppPaths paths(root);
  double notebook = 0;
  {
    core::VaultKey key = *core::VaultKey::generate();
    const std::string json(core::to_compact_json(bench::make_notebook(10000)).view());
    notebook = static_cast<double>(json.size());
    auto vault = core::NotebookVault::create(
        core::as_bytes(json), key, "legal winner thank year wave sausage worth useful legal winner thank yellow");
    (void)platform::write_atomic(paths.vault_path(), vault->to_canonical_json_bytes()->span(), true);
    core::UnlockConfig config;
    config.main.vault_id = vault->id;
    config.main.pin_slot = *core::wrap_key_with_pin(core::VaultRole::Main, vault->id, key, kPin);
    (void)platform::write_atomic(paths.unlock_config_path(), config.to_json_bytes()->span(), true);
  }
  Runtime runtime(2, 2);
  HostDeps deps;
  deps.app_root = root;
  auto controller = AppController::create(std::move(deps), true, runtime);
  hand_back_unused_memory();  // the set-up's buffers are not the unlock's
  const double before = resident_bytes();

  for (auto _ : st) {
    reset_peak_resident();
    auto login = run_on(runtime, vault_flows_of(*controller).login_with_pin(core::SecretString(kPin)));
    auto opened = vault_flows_of(*controller).take_pending_pin_unlock();
    if (!login || !opened) {
      st.SkipWithError("the PIN did not open the vault");
      break;
    }
    controller->install_unlocked_vault_for_role(opened->role, std::move(opened->vault), std::move(opened->key),
                                                std::nullopt);
    opened.reset();
    st.counters["unlock_peak_x"] = (peak_resident_bytes() - before) / notebook;
    reset_peak_resident();
    {
      // As the page asks: the list first, the bodies handed over after it.
      BootstrapPayload payload = run_on(runtime, vault_flows_of(*controller).bootstrap_editor(true));
      const std::string text(to_compact_json(payload).view());
      benchmark::DoNotOptimize(text.data());
    }
    st.counters["bootstrap_peak_x"] = (peak_resident_bytes() - before) / notebook;
    st.counters["resident_x"] = (resident_bytes() - before) / notebook;
    hand_back_unused_memory();
    st.counters["handed_back_x"] = (resident_bytes() - before) / notebook;

    // The first save brings the save loop's working set: the notebook it
    // keeps decoded between saves, and its payload buffers while it writes.
    core::Note edited;
    edited.id =
        "100005"
        "0123456789abcdef0123456789";
    edited.title = "Edited";
    edited.body = "<p>edited</p>";
    edited.created = 1700000000005;
    edited.updated = 1700000000100;
    auto save = [&] {
      controller->handle_save(nlohmann::json{{"note", core::to_json_value(edited)}, {"sort", "updated"}}, true);
      return run_on(runtime, controller->wait_for_saves(true));
    };
    if (!save()) st.SkipWithError("the save failed");
    st.counters["after_save_x"] = (resident_bytes() - before) / notebook;
    for (int more = 1; more <= 4; ++more) {
      edited.updated += 1;
      edited.body = "<p>edited " + std::to_string(more) + "</p>";
      if (!save()) st.SkipWithError("a later save failed");
    }
    st.counters["after_saves_x"] = (resident_bytes() - before) / notebook;
  }
  st.counters["notebook_mb"] = notebook / 1e6;

  controller->shutdown();
  runtime.shutdown();
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_UnlockedResident)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorin::desktop

QUORIN_BENCHMARK_MAIN_WITH_PROGRAM_ALLOCATOR()
