// The back end's half of the video notes check against a stand-in page that
// does what the real page's scripts do to the back end (imports the staged
// clip, saves the note, edits its description): the check passes on this
// build, and each drifted answer or stored file fails it with its sentence.
// The scripts themselves run against the real page in the full self-test.
#include "desktop/self_test/video_notes_check.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <string>

#include "desktop/media/media_runtime.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop::self_test {
namespace video_notes_check_test {
namespace {

using core::s3::SelfTestS3Transport;
using nlohmann::json;
using quorin::testing::VaultFlowTest;
using Reply = std::expected<json, std::string>;

// How the stand-in page departs from the real one.
enum class Drift {
  None,
  LegacyHydrates,         // the legacy script reports false
  NoPlayer,               // the creation script returns no media id
  PlaintextStore,         // the stored media file holds the clip as it is
  NoPosterCapture,        // the media URL's frames cannot be read back
  DescriptionNotSaved,    // the edited description never reaches the vault
  StreamTimesOut,         // the streaming script gets no reply
  RecorderKeepsDiscarded  // the recorder script reports false
};

struct FakePage {
  Drift drift = Drift::None;
  std::shared_ptr<AppController> controller;
  std::filesystem::path data_dir;
  std::string media_id;
  std::vector<std::string> scripts;
};

json video_note(const std::string& id, const std::string& body, bool poster) {
  json video = {{"id", id}, {"name", "Sample clip.mp4"}, {"type", "video/mp4"}, {"size", sample_video().size()}};
  if (poster) video["poster"] = "data:image/jpeg;base64,/9j/4AAQ";
  return {{"note",
           {{"id", "video-note"},
            {"title", "Sample clip"},
            {"body", body},
            {"created", 7},
            {"updated", 7},
            {"video", video}}},
          {"sort", "updated"}};
}

// Imports the staged clip as the page's import command does; its media id.
std::string import_staged(FakePage& page, const std::string& script) {
  const std::string line = "const TOKEN = ";
  const std::uint64_t token = std::stoull(script.substr(script.find(line) + line.size()));
  auto staged = media_runtime(*page.controller).state().take_staged(token);
  if (!staged || staged->size() != 1) return "";
  auto [ingest, cancel] = media_runtime(*page.controller).state().new_ingest_token();
  auto info = media_runtime(*page.controller).ingest_video_path(staged->front(), ingest, cancel);
  media_runtime(*page.controller).state().finish_ingest(ingest);
  return info ? info->id : "";
}

Task<Reply> answer_script(FakePage* page, std::string script) {
  page->scripts.push_back(script);
  const Drift drift = page->drift;
  if (script.find("Legacy inline video") != std::string::npos) co_return json(drift != Drift::LegacyHydrates);
  if (script.find("notebookCreateVideoNotes(") != std::string::npos) {
    page->media_id = import_staged(*page, script);
    page->controller->handle_save(video_note(page->media_id, "<p></p>", false), true);
    if (drift == Drift::PlaintextStore) {
      const auto stored =
          page->data_dir / "media" / page->controller->current_vault()->id.lower() / (page->media_id + ".quorinmedia");
      const auto clip = sample_video();
      std::ofstream(stored, std::ios::binary).write(reinterpret_cast<const char*>(clip.data()), clip.size());
    }
    co_return drift == Drift::NoPlayer ? json(nullptr) : json(page->media_id);
  }
  if (script.find("showVideoPreviews") != std::string::npos) {
    const std::string body = drift == Drift::DescriptionNotSaved ? "<p></p>" : "<p>Edited description #travel</p>";
    page->controller->handle_save(video_note(page->media_id, body, true), true);
    co_return json{{"poster", drift != Drift::NoPosterCapture}};
  }
  if (script.find("Streamed video") != std::string::npos) {
    if (drift == Drift::StreamTimesOut)
      co_return std::unexpected(std::string("Timed out waiting for WebView JS self-test reply."));
    co_return json(true);
  }
  if (script.find("[data-record-video]") != std::string::npos) co_return json(drift != Drift::RecorderKeepsDiscarded);
  co_return std::unexpected(std::string("unexpected script"));
}

// Whether `script` parses as the body of the async function the runner wraps
// it in: a script that does not parse would only show as the runner's
// 30-second time-out.
std::string syntax_error(const std::string& script) {
  const std::string wrapped = "(async () => {\n" + script + "\n})();";
  JSCContext* context = jsc_context_new();
  JSCException* exception = nullptr;
  const JSCCheckSyntaxResult result =
      jsc_context_check_syntax(context, wrapped.data(), static_cast<gssize>(wrapped.size()),
                               JSC_CHECK_SYNTAX_MODE_SCRIPT, "check", 1, &exception);
  std::string message;
  if (result != JSC_CHECK_SYNTAX_RESULT_SUCCESS) {
    char* report = exception != nullptr ? jsc_exception_report(exception) : nullptr;
    message = report != nullptr ? report : "syntax error";
    g_free(report);
  }
  if (exception != nullptr) g_object_unref(exception);
  g_object_unref(context);
  return message;
}

struct Case {
  const char* name;
  Drift drift;
  std::string expected_prefix;  // empty: the check passes

  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class VideoNotesCheckTest : public VaultFlowTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.s3_transport = bucket_;
      secrets_ = deps.s3_secret_store;
    };
    VaultFlowTest::SetUp();
    vault_ = write_vault(key_, R"({"notes":[],"sort":"updated"})");
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    page_.controller = controller_;
    page_.data_dir = folder_.path();
  }

  std::optional<std::string> run_check() {
    VideoNotesCheckServices services{
        controller_, folder_.path(), bucket_, secrets_,
        [page = &page_](const std::string& script) { return answer_script(page, script); }};
    return run(check_video_notes(std::move(services)));
  }

  std::shared_ptr<SelfTestS3Transport> bucket_ = std::make_shared<SelfTestS3Transport>();
  std::shared_ptr<platform::S3SecretStore> secrets_;
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
  FakePage page_;
};

TEST_P(VideoNotesCheckTest, PassesOrNamesWhatDrifted) {
  page_.drift = GetParam().drift;
  bucket_->delay_ms = 5;  // left behind by an earlier check; reset by this one
  const auto failure = run_check();
  if (GetParam().expected_prefix.empty()) {
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(page_.scripts.size(), 5u);
    for (const std::string& script : page_.scripts) EXPECT_EQ(syntax_error(script), "") << script.substr(0, 800);
    EXPECT_NE(syntax_error("return (;"), "") << "the syntax check itself";
    EXPECT_EQ(bucket_->delay_ms.load(), 0u);
    EXPECT_FALSE(controller_->current_sync_settings()) << "sync is removed again";
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Sample clip.mp4"));
    const auto clip = sample_video();
    EXPECT_EQ(quorin::testing::file_text(folder_ / "exported-video"), std::string(clip.begin(), clip.end()));
    // Evicted here and, with sync off again, not reachable in the bucket either.
    EXPECT_EQ(media_runtime(*controller_).media_status({page_.media_id}).front().state, "unavailable");
    std::lock_guard lock(bucket_->objects_mutex);
    EXPECT_EQ(bucket_->objects.size(), 1u) << "the uploaded video";
  } else {
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with(GetParam().expected_prefix)) << *failure;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoNotesCheckTest,
    ::testing::Values(Case{"passes", Drift::None, ""},
                      Case{"legacy", Drift::LegacyHydrates, "Legacy inline video check failed."},
                      Case{"no_player", Drift::NoPlayer, "Video note creation failed: null"},
                      Case{"plaintext", Drift::PlaintextStore, "Video plaintext found in the local media store."},
                      Case{"poster", Drift::NoPosterCapture, R"(Video poster capture failed: {"poster":false})"},
                      Case{"description", Drift::DescriptionNotSaved, "Video note saved without its video: {"},
                      Case{"stream_timeout", Drift::StreamTimesOut,
                           "Timed out waiting for WebView JS self-test reply."},
                      Case{"recorder", Drift::RecorderKeepsDiscarded, "Record video check failed."}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

class VideoNotesCheckWithoutVaultTest : public VaultFlowTest {};

TEST_F(VideoNotesCheckWithoutVaultTest, NamesTheMissingVault) {
  auto bucket = std::make_shared<SelfTestS3Transport>();
  VideoNotesCheckServices services{controller_, folder_.path(), bucket, nullptr,
                                   [](const std::string&) -> Task<Reply> { co_return json(true); }};
  EXPECT_EQ(run(check_video_notes(std::move(services))), "Missing current vault for video check");
}

}  // namespace
}  // namespace video_notes_check_test
}  // namespace quorin::desktop::self_test
