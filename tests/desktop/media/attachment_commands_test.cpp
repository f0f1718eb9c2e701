// Attaching a file from the page: the picker stages one file by its length
// and type, the page fetches the bytes once by token, and hostile files
// (names with folders or control characters, scripts in SVG, files that grow
// or never end) are carried as inert bytes without anything read past the
// limit.
#include "desktop/media/attachment_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/ipc/ipc_router.hpp"
#include "desktop/media/media_runtime.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace attachment_commands_test {
namespace {

using namespace std::chrono_literals;
using commands::kAttachmentMaxBytes;
using nlohmann::json;
using quorin::testing::FakeShell;

bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of `size` bytes that begins with `head`; sparse, so large ones cost nothing.
void sized_file(const std::filesystem::path& path, std::string_view head, std::uint64_t size) {
  write_file(path, head);
  std::filesystem::resize_file(path, size);
}

TEST(AttachmentTypeTest, TheExtensionNamesTheTypeInAnyCase) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case kCases[] = {
      {"scan.PDF", "application/pdf"},
      {"photo.JPEG", "image/jpeg"},
      {"photo.jpg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.GiF", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"a.bmp", "image/bmp"},
      {"logo.svg", "image/svg+xml"},
      {"notes.txt", "text/plain"},
      {"README", "application/octet-stream"},
      {".png", "application/octet-stream"},  // a hidden file named "png", without extension
      {"archive.tar.gz", "application/octet-stream"},
      {"a.p\xffg", "application/octet-stream"},
      {"a.", "application/octet-stream"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(commands::attachment_type_for(c.name), c.type) << c.name;
  }
}

class AttachmentPickTest : public ::testing::Test {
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
    ASSERT_TRUE(shell.create_window({"main", "index.html", "QuorinNote", {}, {}, true, false, {}}));
  }
  void TearDown() override {
    controller->shutdown();
    runtime.shutdown();
  }

  static std::optional<FakeShell::Answer> wait(const FakeShell::InvokeResult& result) {
    if (!eventually([&] { return result.get().has_value(); })) return std::nullopt;
    return result.get();
  }
  static std::string text_of(const std::optional<FakeShell::Answer>& answer) {
    if (!answer) return "<no answer>";
    if (const auto* error = std::get_if<shell::IpcError>(&*answer)) return "error:" + error->text;
    if (const auto* text = std::get_if<shell::IpcJsonText>(&*answer)) return text->text;
    if (const auto* value = std::get_if<json>(&*answer)) return value->dump();
    const auto& bytes = std::get<core::Bytes>(*answer);
    return "bytes:" + std::string(bytes.begin(), bytes.end());
  }

  // Plays the user picking `pick` in the attachment picker; the command's answer.
  std::string pick(shell::PickedFile pick) {
    auto result = shell.invoke("main", "media_pick_attachment");
    if (!eventually([&] { return shell.open_pickers() > 0; })) return "<no picker>";
    const auto shown = shell.oldest_picker();
    EXPECT_FALSE(shown->saving);
    EXPECT_TRUE(shown->filter.extensions.empty()) << "any file may be attached";
    EXPECT_TRUE(shell.answer_picker(std::move(pick)));
    return text_of(wait(result));
  }
  std::string pick_path(const std::filesystem::path& path) { return pick(std::optional(path)); }
  std::string take(std::uint64_t token) {
    return text_of(wait(shell.invoke("main", "media_take_file", {{"token", token}})));
  }
  static std::uint64_t token_of(const std::string& answer) {
    return json::parse(answer).at("token").get<std::uint64_t>();
  }

  quorin::testing::TempDir dir{"quorin-attachment-pick"};
  Runtime runtime{2, 1};
  FakeShell shell;
  std::shared_ptr<AppController> controller;
  IpcRouter router{shell};
};

TEST_F(AttachmentPickTest, APickedFileIsFetchedOnceByItsToken) {
  const auto pdf = dir / "Quarterly report.pdf";
  write_file(pdf, "%PDF-1.4 body");
  const std::string answer = pick_path(pdf);
  const std::uint64_t token = token_of(answer);
  EXPECT_EQ(answer, R"({"kind":"file","token":)" + std::to_string(token) +
                        R"(,"name":"Quarterly report.pdf","mime":"application/pdf"})");
  EXPECT_EQ(take(token), "bytes:%PDF-1.4 body");
  EXPECT_EQ(take(token), "error:The attachment is no longer available.");
}

TEST_F(AttachmentPickTest, CancellingOrAPickThatIsNoFileStagesNothing) {
  struct Case {
    const char* name;
    shell::PickedFile pick;
    const char* answer;
  };
  const Case kCases[] = {
      {"cancelled", std::optional<std::filesystem::path>(), R"({"kind":"none"})"},
      {"not a local file", std::unexpected(std::string("not local")),
       "error:Could not resolve selected file path: not local"},
      {"gone", std::optional(dir / "gone.pdf"), "error:Could not read the file: No such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick(c.pick), c.answer);
  }
  EXPECT_EQ(take(1), "error:The attachment is no longer available.");
}

TEST_F(AttachmentPickTest, FilesOtherThanVideosAreLimitedVideosAreNot) {
  constexpr std::string_view kMp4Head(
      "\0\0\0\x20"
      "ftypisom",
      12);
  struct Case {
    const char* name;
    std::string_view head;
    std::uint64_t size;
    const char* answer_start;
  };
  const Case kCases[] = {
      {"exactly.bin", "x", kAttachmentMaxBytes, R"({"kind":"file")"},
      {"over.bin", "x", kAttachmentMaxBytes + 1, "error:Attachments other than videos must be 24 MB or smaller."},
      // An MP4 head makes a video: staged for the import, whatever its size.
      {"film.mp4", kMp4Head, 100'000'000, R"({"kind":"video")"},
      // The extension alone does not: a large "video" of other bytes is a file, and too large.
      {"fake.mp4", "not a video!", kAttachmentMaxBytes + 1, "error:Attachments other than videos"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sized_file(dir / c.name, c.head, c.size);
    const std::string answer = pick_path(dir / c.name);
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
  }
  const std::string video = pick_path(dir / "film.mp4");
  EXPECT_EQ(json::parse(video),
            (json{{"kind", "video"}, {"token", token_of(video)}, {"name", "film.mp4"}, {"size", 100'000'000}}));
  const std::string exact = pick_path(dir / "exactly.bin");
  EXPECT_EQ(take(token_of(exact)).size(), std::string("bytes:").size() + kAttachmentMaxBytes);
}

TEST_F(AttachmentPickTest, OnlyTheNewestPickCanBeFetched) {
  write_file(dir / "first.txt", "first");
  write_file(dir / "second.txt", "second");
  const std::uint64_t first = token_of(pick_path(dir / "first.txt"));
  const std::uint64_t second = token_of(pick_path(dir / "second.txt"));
  EXPECT_EQ(take(first), "error:The attachment is no longer available.");
  EXPECT_EQ(take(second), "bytes:second");
}

TEST_F(AttachmentPickTest, PicksDropsAndPastesShareOneStagedBatch) {
  constexpr std::string_view kMp4Head(
      "\0\0\0\x20"
      "ftypisom",
      12);
  sized_file(dir / "film.mp4", kMp4Head, 4096);
  write_file(dir / "note.txt", "text");
  MediaState& media = media_runtime(*controller).state();

  // A video picked for attaching is found where the video import takes its batch.
  const std::uint64_t video = token_of(pick_path(dir / "film.mp4"));
  const auto batch = media.take_staged(video);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, std::vector<std::filesystem::path>{dir / "film.mp4"});

  // Videos dropped after a pick replace it, and a pick replaces dropped videos.
  const std::uint64_t file = token_of(pick_path(dir / "note.txt"));
  const std::uint64_t dropped = media.stage_paths({dir / "film.mp4"});
  EXPECT_EQ(take(file), "error:The attachment is no longer available.");
  const std::uint64_t picked = token_of(pick_path(dir / "note.txt"));
  EXPECT_FALSE(media.take_staged(dropped).has_value());
  EXPECT_EQ(take(picked), "bytes:text");
}

TEST_F(AttachmentPickTest, HostileFilesTravelAsInertBytes) {
  // A script in an SVG stays a file of its type; the back end never renders it.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
  write_file(dir / "logo.svg", svg);
  const std::string svg_answer = pick_path(dir / "logo.svg");
  EXPECT_EQ(json::parse(svg_answer).at("mime"), "image/svg+xml");
  EXPECT_EQ(take(token_of(svg_answer)), "bytes:" + svg);

  // Control characters and invalid UTF-8 in a name reach the page as JSON text.
  const std::string odd = std::string("line\nbreak\x1b[31m\xff<img src=x>.txt");
  write_file(dir / odd, "odd");
  const std::string odd_answer = pick_path(dir / odd);
  const json parsed = json::parse(odd_answer);
  EXPECT_EQ(parsed.at("name"), "line\nbreak\x1b[31m\xEF\xBF\xBD<img src=x>.txt");
  EXPECT_EQ(parsed.at("mime"), "text/plain");
  EXPECT_EQ(take(token_of(odd_answer)), "bytes:odd");
}

TEST_F(AttachmentPickTest, AFileThatGrowsIsNotReadWhole) {
  const auto growing = dir / "growing.log";
  write_file(growing, "small");
  const std::uint64_t token = token_of(pick_path(growing));
  std::filesystem::resize_file(growing, kAttachmentMaxBytes * 4);
  EXPECT_EQ(take(token), "error:Attachments other than videos must be 24 MB or smaller.");
}

// Files that never end or never open: a pipe (named as a video or not), a
// device, a folder. Each is refused when picked, without waiting on it, and
// a regular file swapped for one after the pick is refused when fetched.
TEST_F(AttachmentPickTest, OnlyRegularFilesArePickedOrFetched) {
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "clip.mp4").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.pdf");
  const std::filesystem::path kNotFiles[] = {dir / "pipe.txt", dir / "clip.mp4", "/dev/zero", dir / "folder.pdf"};
  for (const auto& path : kNotFiles) {
    EXPECT_EQ(pick_path(path), "error:Could not read the file: Not a regular file") << path;
  }
  write_file(dir / "swapped.txt", "text");
  const std::uint64_t token = token_of(pick_path(dir / "swapped.txt"));
  std::filesystem::remove(dir / "swapped.txt");
  ASSERT_EQ(::mkfifo((dir / "swapped.txt").c_str(), 0600), 0);
  EXPECT_EQ(take(token), "error:Could not read the attachment: Not a regular file");
}

}  // namespace
}  // namespace attachment_commands_test
}  // namespace quorin::desktop
