// From handle_save of one edited note to the vault on disk, for notebooks of
// 100, 1,000 and 10,000 notes of about 2 KB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "desktop/controller/controller.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {
namespace {

std::string notebook_json(std::size_t notes) {
  core::NotebookState state;
  std::string body;
  while (body.size() < 2000) body += "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit.</p>";
  for (std::size_t i = 0; i < notes; ++i) {
    core::Note note;
    note.id = "note-" + std::to_string(i);
    note.title = "Note " + std::to_string(i);
    note.body = body;
    note.created = 1700000000000;
    note.updated = note.created;
    state.notes.push_back(std::move(note));
  }
  return std::string(core::to_compact_json(state).view());
}

void BM_SaveOneNote(benchmark::State& st) {
  const auto notes = static_cast<std::size_t>(st.range(0));
  auto root = std::filesystem::temp_directory_path() / ("quorin-save-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  Runtime runtime(2, 2);
  HostDeps deps;
  deps.app_root = root;
  auto controller = AppController::create(std::move(deps), false, runtime);
  core::VaultKey key = *core::VaultKey::generate();
  std::string json = notebook_json(notes);
  auto vault =
      *core::NotebookVault::create(core::as_bytes(json), key, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
  (void)platform::write_atomic(controller->paths().vault_path(), vault.to_canonical_json_bytes()->span(), true);
  controller->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, core::SecretBytes(json), std::nullopt);

  int edit = 0;
  for (auto _ : st) {
    nlohmann::json note = {{"id", "note-" + std::to_string(notes / 2)},
                           {"title", "Edited"},
                           {"body", "<p>edit " + std::to_string(++edit) + "</p>"},
                           {"created", 1700000000000},
                           {"updated", 1700000000000 + edit}};
    controller->handle_save({{"note", note}, {"sort", "updated"}}, true);
    std::promise<bool> done;
    asio::co_spawn(runtime.tasks(), controller->wait_for_saves(false),
                   [&](std::exception_ptr, bool saved) { done.set_value(saved); });
    if (!done.get_future().get()) st.SkipWithError("save failed");
  }
  runtime.shutdown();
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_SaveOneNote)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorin::desktop

BENCHMARK_MAIN();
