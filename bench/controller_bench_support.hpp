// What the benchmarks of the controller's save path share: a controller over
// a benchmark's folder with a notebook installed as the unlocked main vault,
// and the wait for its save queue to drain.
//
// Called from a benchmark's own thread; the controller's work runs on
// `runtime`.
#pragma once

#include <future>
#include <memory>

#include "bench_support.hpp"
#include "core/vault.hpp"
#include "desktop/app/allocator_tuning.hpp"
#include "desktop/controller/controller.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::bench {

inline constexpr const char* kBenchPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// A controller over `root` whose main vault is `vault` (sealed with `key`),
// written to its vault file and installed as unlocked; null when the file
// cannot be written.
inline std::shared_ptr<desktop::AppController> unlocked_controller(desktop::Runtime& runtime, const fs::path& root,
                                                                   const core::NotebookVault& vault,
                                                                   const core::VaultKey& key) {
  desktop::HostDeps deps;
  deps.app_root = root;
  std::shared_ptr<desktop::AppController> controller = desktop::AppController::create(std::move(deps), false, runtime);
  if (!platform::write_atomic(controller->paths().vault_path(), vault.to_canonical_json_bytes()->span(), true)) {
    return nullptr;
  }
  controller->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
  return controller;
}

// Whether every save queued so far reached the disk.
inline bool wait_for_saves(desktop::Runtime& runtime, desktop::AppController& controller) {
  std::promise<bool> done;
  desktop::asio::co_spawn(runtime.tasks(), controller.wait_for_saves(false),
                          [&](std::exception_ptr, bool saved) { done.set_value(saved); });
  return done.get_future().get();
}

}  // namespace quorin::bench

// A bench program's main() under the program's allocator settings, so what it
// measures of the save loop and the unlock is what the program does.
#define QUORIN_BENCHMARK_MAIN_WITH_PROGRAM_ALLOCATOR()                \
  int main(int argc, char** argv) {                                   \
    quorin::desktop::keep_freed_memory_for_reuse();                   \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }
