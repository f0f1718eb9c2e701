// The editor's attachment export through the router: the controller's check
// comes before any picker, the save picker offers the checked name and any
// file type, and the bytes land where the user picked, or the page learns why not.
#include "desktop/controller/editor_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace editor_commands_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorin::testing::FakeShell;

// Flattens every kind of answer to one string, so that a single comparison covers success and
// failure. Errors get the prefix "error:", JSON text is passed on as it is, and a JSON value is
// dumped, so a boolean true reads "true".
std::string text_of(const FakeShell::Answer& answer) {
  if (const auto* error = std::get_if<shell::IpcError>(&answer)) return "error:" + error->text;
  if (const auto* text = std::get_if<shell::IpcJsonText>(&answer)) return text->text;
  if (const auto* value = std::get_if<json>(&answer)) return value->dump();
  return "bytes";
}

// Polls about every millisecond for up to 20 seconds. The condition is tested before the deadline,
// so one that already holds returns at once without sleeping.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Binary mode keeps line endings as they were written. A file that cannot be opened reads as an
// empty string, so a missing file shows up as a mismatch with the expected bytes.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Connects the fake shell to the router and the router to a controller, so a command invoked by
// name takes the whole path. A picker waits until the test answers it.
class AttachmentExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostDeps deps;
    deps.app_root = dir.path() / "app";
    deps.editor = std::make_shared<quorin::testing::FakeEditorClient>();
    controller = AppController::create(std::move(deps), true, runtime);
    auto state = std::make_shared<DesktopState>();
    state->controller = controller;
    state->editor_rpc = std::make_shared<EditorRpcRegistry>();
    router.register_state(state);
    shell.set_invoke_handler([this](shell::Invocation& invocation) { return router.handle(invocation); });
    // export_attachment invokes its command from the window labelled "main", so that window has to
    // exist before a test starts.
    ASSERT_TRUE(shell.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
  }
  void TearDown() override {
    controller->shutdown();
    runtime.shutdown();
  }

  // Returns before the export has ended, since the command may be waiting for a picker. A test
  // keeps the result, waits for the picker, answers it, and only then reads the result with
  // answer_of.
  FakeShell::InvokeResult export_attachment(const std::string& name, const std::string& url) {
    return shell.invoke("main", "editor_export_attachment", json{{"name", name}, {"url", url}});
  }
  // An export that never answers gives "<no answer>", which fails the comparison instead of
  // dereferencing an empty optional. The result can be read more than once, as the failure
  // messages below do.
  static std::string answer_of(const FakeShell::InvokeResult& result) {
    if (!eventually([&] { return result.get().has_value(); })) return "<no answer>";
    return text_of(*result.get());
  }

  quorin::testing::TempDir dir{"quorin-attachment-export"};
  Runtime runtime{2, 1};
  // The router is built on this shell and so is declared after it, which also means it is
  // destroyed first. In the same way the controller is released before the runtime it was created
  // with.
  FakeShell shell;
  std::shared_ptr<AppController> controller;
  IpcRouter router{shell};
};

TEST_F(AttachmentExportTest, AnUnreadableAttachmentIsRefusedBeforeAnyPicker) {
  EXPECT_EQ(answer_of(export_attachment("a.pdf", "http://example.com/a.pdf")), "error:Could not read attachment");
  // A data URL alone is not enough: this one is refused, while the nameless attachment's
  // "data:image/svg+xml," URL further down is accepted, also without base64.
  EXPECT_EQ(answer_of(export_attachment("a.txt", "data:text/plain,hello")), "error:Could not read attachment");
  EXPECT_EQ(shell.open_pickers(), 0u);
}

TEST_F(AttachmentExportTest, ThePickedFileGetsTheBytesOrThePageLearnsWhy) {
  const auto saved = dir.path() / "out" / "kept.pdf";
  // Only the folder for the "saved" case is made. "gone" stays missing, so writing there has to
  // fail.
  std::filesystem::create_directories(saved.parent_path());
  struct Case {
    const char* name;
    shell::PickedFile pick;
    const char* answer;  // a prefix for error texts that carry the platform's words
  };
  // The request is the same in each case and only the pick differs. Cancelling is an ordinary
  // outcome, answered with false and not with an error.
  const Case kCases[] = {
      {"cancelled", std::optional<std::filesystem::path>(), "false"},
      {"not a local file", std::unexpected(std::string("not a local file")),
       "error:Could not resolve selected file path: not a local file"},
      {"folder gone", std::optional(dir.path() / "gone" / "a.pdf"), "error:Could not save attachment: "},
      {"saved", std::optional(saved), "true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // "%PDF" in base64; the page's name carries folders that must not choose one.
    auto result = export_attachment("../../secret/a report.pdf", "data:application/pdf;base64,JVBERg==");
    ASSERT_TRUE(eventually([&] { return shell.open_pickers() > 0; }));
    auto shown = shell.oldest_picker();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->saving);
    // Only the last part of "../../secret/a report.pdf" is offered. The folder comes from the pick
    // alone.
    EXPECT_EQ(shown->suggested_name, "a report.pdf");
    EXPECT_TRUE(shown->filter.extensions.empty());
    ASSERT_TRUE(shell.answer_picker(c.pick));
    EXPECT_TRUE(answer_of(result).starts_with(c.answer)) << answer_of(result);
  }
  EXPECT_EQ(file_bytes(saved), "%PDF");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone")) << "a missing folder is never created";
}

TEST_F(AttachmentExportTest, ANamelessAttachmentIsOfferedAsAttachment) {
  // The empty name makes the picker offer "attachment". The data is percent-encoded, not base64,
  // so "%20" must reach the file as a single space.
  auto result = export_attachment("", "data:image/svg+xml,hello%20there");
  ASSERT_TRUE(eventually([&] { return shell.open_pickers() > 0; }));
  EXPECT_EQ(shell.oldest_picker()->suggested_name, "attachment");
  const auto target = dir.path() / "note.txt";
  ASSERT_TRUE(shell.answer_picker(std::optional(target)));
  EXPECT_EQ(answer_of(result), "true");
  EXPECT_EQ(file_bytes(target), "hello there");
}

TEST_F(AttachmentExportTest, AHostileAttachmentIsWrittenAsBytesToThePickedFileOnly) {
  const auto folder = dir.path() / "chosen";
  std::filesystem::create_directories(folder);
  // A type that lies about SVG with a script, under a name that climbs folders
  // and carries control characters: the bytes land unchanged in the one
  // picked file, and nothing else is written anywhere near it.
  const std::string svg =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>)svg";
  const std::string url =
      "data:image/png;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIG9ubG9hZD0iYWxlcnQo"
      "MSkiPjxzY3JpcHQ+YWxlcnQoMik8L3NjcmlwdD48L3N2Zz4=";
  auto result = export_attachment("../../etc/\x1b\nevil.png", url);
  ASSERT_TRUE(eventually([&] { return shell.open_pickers() > 0; }));
  EXPECT_EQ(shell.oldest_picker()->suggested_name, "\x1b\nevil.png");
  // The picked name differs from the suggested one, so finding the bytes here shows that the pick
  // decides the path.
  ASSERT_TRUE(shell.answer_picker(std::optional(folder / "picked.png")));
  EXPECT_EQ(answer_of(result), "true");
  EXPECT_EQ(file_bytes(folder / "picked.png"), svg);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    // Skips the controller's app root and what lies in it by comparing path prefixes. Folders
    // count as entries too, so "chosen" and "chosen/picked.png" make 2, and one stray file under
    // the test's folder would make 3.
    if (!entry.path().string().starts_with((dir.path() / "app").string())) ++entries;
  }
  EXPECT_EQ(entries, 2u) << "the chosen folder and the one file in it";
}

}  // namespace
}  // namespace editor_commands_test
}  // namespace quorin::desktop
