// Start-up and wiring of the desktop program: the process entry, the
// generated application context (built on a thread with an 8 MiB stack), the
// production platform services, the setup that creates the controller and
// every long-lived object, the main window, and the exit handler.
//
// Everything here runs on the process's main thread, which then runs the GTK
// main loop; the objects it creates live until the process ends.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/pages/page_source.hpp"
#include "desktop/self_test/self_test_mode.hpp"
#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

// Status of a process whose start-up failed before the event loop ran.
inline constexpr int kStartupFailureStatus = 101;

// The application context that the shell serves: the checked page table and
// the content-security policy as served.
struct GeneratedContext {
  std::string content_security_policy;
  std::size_t page_count = 0;
};
// Builds the context: every embedded page must decompress to its stored size.
[[nodiscard]] std::expected<GeneratedContext, std::string> generated_context();
// Runs generated_context on a thread of its own with an 8 MiB stack and waits.
// Aborts with "unable to create thread with 8MiB stack" when that thread
// cannot be started.
[[nodiscard]] std::expected<GeneratedContext, std::string> build_context_on_large_stack();

// The production services of a normal start, on Linux.
[[nodiscard]] std::expected<HostDeps, std::string> build_platform_deps(
    std::shared_ptr<EditorClient> editor, std::shared_ptr<DialogHost> dialogs,
    std::shared_ptr<platform::SensitiveClipboard> clipboard);

// Options a test may change; the program uses the defaults.
struct StartupOptions {
  // Where the pages come from (the embedded table by default).
  std::shared_ptr<const pages::PageSource> pages;
  // The application data folder; by default the system environment's.
  std::optional<std::filesystem::path> app_root;
  // Called with every invocation before the router sees it (tests observe calls).
  std::function<void(const shell::Invocation&)> invocation_observer;
  // Called once the setup has run and the main window exists.
  std::function<void(shell::Shell&, DesktopState&)> after_setup;
  // Tells the user that another copy of the program has the data folder open
  // (a box they close, by default) before this one exits without touching it.
  std::function<void()> show_already_running;
};

// The whole program: context, shell, setup, event loop, exit handler.
// Returns the process's exit status.
[[nodiscard]] int run(int argc, const char* const* argv, StartupOptions options = {});

}  // namespace quorin::desktop
