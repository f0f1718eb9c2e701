// Pasting files copied in a file manager: media_stage_clipboard takes the
// videos among the clipboard's files, stages them as one batch for the video
// import, and answers null when there are none, without ever waiting on a
// file that is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/media/media_runtime.hpp"
#include "support/fake_clipboard.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace clipboard_videos_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorin::testing::FakeShell;

// The length is passed because a view built from the bare literal would end at its first zero
// byte. The literal is split after \x20 since the f of ftyp is a hex digit and would be read into
// that escape. That makes 4 length bytes and 8 of "ftypisom", 12 in all.
constexpr std::string_view kMp4Head(
    "\0\0\0\x20"
    "ftypisom",
    12);
// Four signature bytes and ten of text make the 14; the space after \xA3 also ends the hex escape.
constexpr std::string_view kWebmHead("\x1A\x45\xDF\xA3 webm data", 14);

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// command looks at it.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the command through the real router and controller, with only the shell, editor and
// clipboard faked. Each test gets a fresh fixture, so no staged batch carries over from one test
// to the next.
class ClipboardVideosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostDeps deps;
    deps.app_root = dir.path() / "app";
    deps.editor = std::make_shared<quorin::testing::FakeEditorClient>();
    controller = AppController::create(std::move(deps), true, runtime);
    auto state = std::make_shared<DesktopState>();
    state->controller = controller;
    state->editor_rpc = std::make_shared<EditorRpcRegistry>();
    // The fixture keeps its own pointer to this clipboard, so a test can change the files after
    // the state is registered and the next command sees them.
    state->clipboard = clipboard;
    router.register_state(state);
    shell.set_invoke_handler([this](shell::Invocation& invocation) { return router.handle(invocation); });
    ASSERT_TRUE(shell.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
  }
  // The controller was created on the runtime, so it is shut down first, while the runtime still
  // works.
  void TearDown() override {
    controller->shutdown();
    runtime.shutdown();
  }

  // The command's answer as text; it answers inline, on the calling thread.
  std::string stage() {
    const auto result = shell.invoke("main", "media_stage_clipboard");
    const auto answer = result.get();
    if (!answer) return "<no answer>";
    // Errors get a prefix so that a refusal can't pass for the "null" of a clipboard without
    // videos.
    if (const auto* error = std::get_if<shell::IpcError>(&*answer)) return "error:" + error->text;
    if (const auto* text = std::get_if<shell::IpcJsonText>(&*answer)) return text->text;
    if (const auto* value = std::get_if<json>(&*answer)) return value->dump();
    return "<bytes>";
  }

  quorin::testing::TempDir dir{"quorin-clipboard-videos"};
  Runtime runtime{2, 1};
  FakeShell shell;
  std::shared_ptr<quorin::testing::FakeClipboard> clipboard = std::make_shared<quorin::testing::FakeClipboard>();
  std::shared_ptr<AppController> controller;
  // Built from the shell, so it must stay declared after it; members are destroyed in reverse
  // order, which ends the router first.
  IpcRouter router{shell};
};

TEST_F(ClipboardVideosTest, TheVideosOnTheClipboardAreStagedAsOneBatch) {
  write_file(dir / "Harbour at dusk.MP4", kMp4Head);
  write_file(dir / "Quay.webm", kWebmHead);
  write_file(dir / "notes.txt", "text");
  write_file(dir / "fake.mp4", "not a video!");
  write_file(dir / "photo.png", "\x89PNG\r\n\x1a\n");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> staged;  // none: the answer is null
  };
  const auto at = [this](const char* name) { return (dir / name).string(); };
  const Case kCases[] = {
      {"one video", {at("Harbour at dusk.MP4")}, {"Harbour at dusk.MP4"}},
      {"videos among other files, in order",
       {at("notes.txt"), at("Quay.webm"), at("fake.mp4"), at("Harbour at dusk.MP4")},
       {"Quay.webm", "Harbour at dusk.MP4"}},
      {"only a text file", {at("notes.txt")}, {}},
      {"only an image", {at("photo.png")}, {}},
      {"a video's name on other bytes", {at("fake.mp4")}, {}},
      {"a pipe named as a video", {at("pipe.mp4")}, {}},
      {"a file that is gone", {at("gone.mp4")}, {}},
      {"nothing", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    clipboard->hold_files(c.files);
    const std::string answer = stage();
    if (c.staged.empty()) {
      EXPECT_EQ(answer, "null");
      continue;
    }
    // Parsing without exceptions turns malformed text, such as an "error:" answer, into a
    // discarded value, so the assertion below fails and prints it.
    const json parsed = json::parse(answer, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << answer;
    // The comparison is of text, and ordered_json keeps insertion order, so "token" must come
    // before "names". The token's value is copied from the answer, so it isn't checked here;
    // taking the batch with it does that.
    EXPECT_EQ(answer, nlohmann::ordered_json({{"token", parsed.at("token")}, {"names", c.staged}}).dump())
        << "keys in their order";
    const auto batch = media_runtime(*controller).state().take_staged(parsed.at("token").get<std::uint64_t>());
    ASSERT_TRUE(batch.has_value());
    std::vector<std::string> names;
    for (const auto& path : *batch) names.push_back(path.filename().string());
    // Order counts: the mixed case expects Quay before Harbour, as on the clipboard, where sorting
    // by name would swap them.
    EXPECT_EQ(names, c.staged);
  }
}

TEST_F(ClipboardVideosTest, NoVideoStagesNothingAndAStagedBatchGoesToTheImport) {
  write_file(dir / "clip.mp4", kMp4Head);
  write_file(dir / "notes.txt", "text");
  // A batch picked before stays while the clipboard holds no video.
  const std::uint64_t picked = media_runtime(*controller).state().stage_paths({dir / "clip.mp4"});
  clipboard->hold_files({(dir / "notes.txt").string()});
  EXPECT_EQ(stage(), "null");
  // Staging anything would have replaced this batch, so its token still working shows that the
  // paste left it alone.
  EXPECT_TRUE(media_runtime(*controller).state().take_staged(picked).has_value())
      << "a clipboard without videos stages nothing";

  // A pasted video replaces an earlier batch, and the import finds it.
  const std::uint64_t earlier = media_runtime(*controller).state().stage_paths({dir / "clip.mp4"});
  clipboard->hold_files({(dir / "clip.mp4").string()});
  const json answer = json::parse(stage());
  EXPECT_FALSE(media_runtime(*controller).state().take_staged(earlier).has_value());
  const auto import = shell.invoke("main", "media_ingest_staged", {{"token", answer.at("token")}});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!import.get().has_value() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Read once more after the loop, so an answer that arrives right at the deadline still counts.
  const auto answered = import.get();
  ASSERT_TRUE(answered.has_value()) << "the import's answer within 30 s";
  // No vault is open: the staged video was taken and refused for that reason.
  const auto* error = std::get_if<shell::IpcError>(&*answered);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text, "Unlock the vault to play videos.");
}

}  // namespace
}  // namespace clipboard_videos_test
}  // namespace quorin::desktop
