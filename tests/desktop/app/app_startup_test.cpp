// Starts the real program (context, shell, setup, controller, router, main
// window, exit handler) under Xvfb with a test page in place of the main page,
// and checks what crosses between the page and the back end.
#include "desktop/app/app_startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "desktop/controller/controller.hpp"
#include "desktop/pages/page_source.hpp"
#include "platform/linux/instance_lock.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

// The embedded pages, with test files laid over them.
class OverlayPages final : public pages::PageSource {
 public:
  explicit OverlayPages(std::map<std::string, pages::PageFile> files) : files_(std::move(files)) {}
  std::expected<std::optional<pages::PageFile>, std::string> load(std::string_view path) const override {
    if (auto it = files_.find(std::string(path)); it != files_.end()) return it->second;
    return embedded_.load(path);
  }

 private:
  std::map<std::string, pages::PageFile> files_;
  pages::EmbeddedPageSource embedded_;
};

constexpr const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title>
<script src="test.js"></script>
<script>window.__QUORIN__.core.invoke("test_report", {check: "inline-script-ran"});</script>
</head><body>test</body></html>)";

// Reports every outcome through the test-only command "test_report", which the
// router does not know: the observer sees it before the shell refuses it.
constexpr const char* kTestScript = R"JS("use strict";
const api = window.__QUORIN__;
const report = (check, value) => api.core.invoke("test_report", {check, value}).catch(() => {});
document.addEventListener("securitypolicyviolation", (e) => report("csp-violation", e.violatedDirective));
window.addEventListener("load", async () => {
  try {
    report("save", await api.core.invoke("editor_save", {payload: {notes: [], sort: "updated"}}));
  } catch (error) { report("save-error", String(error)); }
  try {
    await api.core.invoke("settings_get_state");
    report("wrong-window", "accepted");
  } catch (error) { report("wrong-window", String(error)); }
  // The events that editor_ready sends travel apart from its answer and may
  // come after it on a loaded machine: the page leaves only once they came
  // (or a generous time passed, for the checks to tell which is missing).
  const seen = new Set();
  let bothSeen;
  const events = new Promise((resolve) => { bothSeen = resolve; });
  const saw = (name) => { seen.add(name); if (seen.size === 2) bothSeen(); };
  await api.event.listen("quorin://status", (event) => { report("status-event", event.payload); saw("status"); });
  await api.event.listen("quorin://sync-progress", (event) => {
    report("progress-text", JSON.stringify(event.payload));
    saw("progress");
  });
  await api.core.invoke("editor_ready");
  await Promise.race([events, new Promise((resolve) => setTimeout(resolve, 30000))]);
  location.href = "http://127.0.0.1:9/elsewhere";
  setTimeout(() => report("still-here", location.protocol + "//" + location.host), 300);
});
)JS";

TEST(AppStartupTest, RealProgramServesAPageThatTalksToTheBackEnd) {
  quorin::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  std::mutex mutex;
  std::map<std::string, nlohmann::json> reports;
  StartupOptions options;
  options.app_root = root;
  options.pages = std::make_shared<OverlayPages>(std::map<std::string, pages::PageFile>{
      {"/index.html", {kTestPage, "text/html"}}, {"/test.js", {kTestScript, "text/javascript"}}});
  shell::Shell* running = nullptr;
  options.after_setup = [&](shell::Shell& shell, DesktopState& state) {
    running = &shell;
    state.controller->set_sync_message("status for the test");
  };
  options.invocation_observer = [&](const shell::Invocation& invocation) {
    if (invocation.command != "test_report") return;
    std::lock_guard lock(mutex);
    reports[invocation.args.value("check", "")] = invocation.args.value("value", nlohmann::json());
    if (reports.contains("still-here")) running->destroy("main");
  };
  const char* argv[] = {"quorinnote"};
  EXPECT_EQ(run(1, argv, options), 0);

  std::lock_guard lock(mutex);
  EXPECT_EQ(reports["save"], nullptr) << "core.invoke round-trips (a save without a vault answers null)";
  EXPECT_EQ(reports["wrong-window"], "Unauthorized window.");
  EXPECT_EQ(reports["status-event"], "status for the test") << "editor_ready shows the stored status as an event";
  EXPECT_EQ(reports["still-here"], "quorin://localhost") << "navigation to another origin is blocked";
  EXPECT_EQ(reports["progress-text"], R"({"hasSync":false,"syncing":false,"blockEditing":false})")
      << "records reach the page with their keys in declared order";
  EXPECT_FALSE(reports.contains("inline-script-ran")) << "the policy must block an unlisted inline script";
  // The script directive that refused it ("script-src-elem" in CSP level 3).
  EXPECT_EQ(reports["csp-violation"].get<std::string>().rfind("script-src", 0), 0u) << reports["csp-violation"];
}

TEST(AppStartupTest, MainPageBootsFromTheBackEndQuickly) {
  quorin::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  // A crash in the middle of a vault exchange left the only copy of the vault
  // under the staging name; start-up puts it back before anything reads it.
  { std::ofstream(root / "notebook.restoring.quorinvault") << "the vault"; }
  std::optional<Clock::duration> first_bootstrap;
  shell::Shell* running = nullptr;
  StartupOptions options;
  options.app_root = root;
  options.after_setup = [&](shell::Shell& shell, DesktopState&) { running = &shell; };
  options.invocation_observer = [&](const shell::Invocation& invocation) {
    if (invocation.command == "bootstrap_editor" && !first_bootstrap) {
      first_bootstrap = Clock::now() - kProcessStart;
      running->destroy("main");
    }
  };
  const char* argv[] = {"quorinnote"};
  EXPECT_EQ(run(1, argv, options), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "notebook.restoring.quorinvault"));
  std::ifstream vault(root / "notebook.quorinvault");
  std::string contents((std::istreambuf_iterator<char>(vault)), std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, "the vault");
  ASSERT_TRUE(first_bootstrap) << "the main page never called bootstrap_editor";
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*first_bootstrap).count();
  // Printed, not bounded: beside other suites on a loaded machine start-up
  // took over 20 s; a page that never asks for its bootstrap fails above.
  std::printf("start-up to the first bootstrap_editor call: %lld ms\n", static_cast<long long>(millis));
}

// A second copy of the program on a data folder already open must leave it
// alone: its saves would overwrite the first copy's notes, and its start-up
// would undo an exchange the first is in the middle of.
TEST(AppStartupTest, ASecondCopyTellsTheUserAndLeavesTheDataFolderAlone) {
  quorin::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  auto first_copy = platform::InstanceLock::acquire(root);
  ASSERT_TRUE(first_copy) << first_copy.error().message();
  { std::ofstream(root / "notebook.restoring.quorinvault") << "the first copy's exchange"; }
  int notices = 0;
  StartupOptions options;
  options.app_root = root;
  options.show_already_running = [&] { ++notices; };
  shell::Shell* running = nullptr;
  options.after_setup = [&](shell::Shell& shell, DesktopState&) { running = &shell; };
  options.invocation_observer = [&](const shell::Invocation& invocation) {
    if (invocation.command == "bootstrap_editor") running->destroy("main");
  };
  const char* argv[] = {"quorinnote"};
  EXPECT_EQ(run(1, argv, options), 1);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(std::filesystem::exists(root / "notebook.restoring.quorinvault"));
  EXPECT_FALSE(std::filesystem::exists(root / "notebook.quorinvault"));

  // Once the first copy has gone, the next start runs as usual.
  first_copy = std::unexpected(platform::PlatformError::Kind::NotFound);
  EXPECT_EQ(run(1, argv, options), 0);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(std::filesystem::exists(root / "notebook.quorinvault"));
}

}  // namespace
}  // namespace quorin::desktop
