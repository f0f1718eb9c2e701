// The self-test's runner and services: the command-line switches, the script
// wrapper run in a real JavaScript engine, the round trip of a page script's
// answer, and the scripted recorder.
#include "desktop/self_test/self_test_runner.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <chrono>
#include <future>
#include <thread>

#include "desktop/commands/desktop_state.hpp"
#include "desktop/self_test/sample_video.hpp"
#include "desktop/self_test/self_test_deps.hpp"
#include "desktop/self_test/self_test_recorder.hpp"
#include "support/fake_shell.hpp"
#include "support/run_task.hpp"

namespace self_test_runner_test {
namespace {

using namespace std::chrono_literals;
using namespace quorin::desktop;
using quorin::testing::FakeShell;

TEST(SelfTestModeTest, TheLaunchDraftSwitchWinsWhereverItStands) {
  struct Case {
    std::vector<const char*> args;  // after the program path
    SelfTestMode mode;
  };
  const Case kCases[] = {
      {{}, SelfTestMode::None},
      {{"--self-test"}, SelfTestMode::Full},
      {{"--self-test", "--self-test"}, SelfTestMode::Full},
      {{"--self-test-launch-draft"}, SelfTestMode::LaunchDraft},
      {{"--self-test", "--self-test-launch-draft"}, SelfTestMode::LaunchDraft},
      {{"--self-test-launch-draft", "--self-test"}, SelfTestMode::LaunchDraft},
      {{"--self-testing", "--self-test=1", "-self-test", "self-test"}, SelfTestMode::None},
      {{"unrelated", "--self-test", "--other"}, SelfTestMode::Full},
  };
  for (const Case& c : kCases) {
    std::vector<const char*> argv = {"quorinnote"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(self_test_mode_from_args(static_cast<int>(argv.size()), argv.data()), c.mode) << argv.size();
  }
  // The program path itself is never read as a switch.
  const char* path_only[] = {"--self-test"};
  EXPECT_EQ(self_test_mode_from_args(1, path_only), SelfTestMode::None);
}

// Runs the wrapper around `script` in JavaScriptCore with a page API that
// records its calls; answers the recorded self_test_reply arguments.
nlohmann::json reply_of(std::string_view script, std::uint64_t id) {
  JSCContext* context = jsc_context_new();
  const std::string page =
      "var window = globalThis; var calls = [];"
      "window.__QUORIN__ = {core: {invoke: (command, args) => {"
      "  calls.push({command: command, args: args}); return Promise.resolve(null); }}};";
  g_object_unref(jsc_context_evaluate(context, page.data(), static_cast<gssize>(page.size())));
  const std::string wrapped = self_test::wrap_check_script(script, id);
  JSCValue* completion = jsc_context_evaluate(context, wrapped.data(), static_cast<gssize>(wrapped.size()));
  // The shell reads the completion value, and a promise is none it can read.
  EXPECT_TRUE(jsc_value_is_undefined(completion)) << script;
  g_object_unref(completion);
  // The promise jobs run once the evaluation has returned.
  const std::string read = "JSON.stringify(calls)";
  JSCValue* calls = jsc_context_evaluate(context, read.data(), static_cast<gssize>(read.size()));
  char* text = jsc_value_to_string(calls);
  nlohmann::json result = nlohmann::json::parse(text);
  g_free(text);
  g_object_unref(calls);
  g_object_unref(context);
  return result;
}

TEST(SelfTestScriptTest, TheWrapperAnswersWithTheValueOrWhatWasThrown) {
  struct Case {
    const char* script;
    bool ok;
    nlohmann::json value;
    const char* error_start;  // the error text starts with this
  };
  const Case kCases[] = {
      {"return 42;", true, 42, nullptr},
      {"await Promise.resolve(); return {a: [1, 'x']};", true, {{"a", {1, "x"}}}, nullptr},
      {"const unused = 1;", true, nullptr, nullptr},  // no return: null, not an error
      {"throw 'plain text';", false, nullptr, "plain text"},
      {"throw new Error('Broken behaviour');", false, nullptr, "Error: Broken behaviour "},
      {"await null; throw new TypeError('late');", false, nullptr, "TypeError: late "},
  };
  for (const Case& c : kCases) {
    nlohmann::json calls = reply_of(c.script, 7);
    ASSERT_EQ(calls.size(), 1u) << c.script;
    EXPECT_EQ(calls[0]["command"], "self_test_reply") << c.script;
    const nlohmann::json& args = calls[0]["args"];
    EXPECT_EQ(args["id"], 7) << c.script;
    EXPECT_EQ(args["ok"], c.ok) << c.script;
    EXPECT_EQ(args["value"], c.value) << c.script;
    if (c.error_start == nullptr) {
      EXPECT_TRUE(args["error"].is_null()) << c.script;
    } else {
      const std::string error = args["error"].get<std::string>();
      EXPECT_TRUE(error.starts_with(c.error_start)) << c.script << ": " << error;
      // An Error brings its stack after the space; a thrown string is all there is.
      if (std::string_view(c.error_start).ends_with(' ')) {
        EXPECT_GT(error.size(), std::string_view(c.error_start).size()) << error;
      } else {
        EXPECT_EQ(error, c.error_start);
      }
    }
  }
  // Data goes in as JSON text in a string literal, which the script parses.
  const nlohmann::json data = {{"quote", "\"</script>\\n"}, {"line", "a\nb"}};
  nlohmann::json calls = reply_of("return JSON.parse(" + self_test::script_literal(data) + ");", 1);
  EXPECT_EQ(calls[0]["args"]["value"], data);
}

class SelfTestRunnerTest : public ::testing::Test {
 protected:
  std::shared_ptr<self_test::SelfTestRunner> runner_ = self_test::SelfTestRunner::create(
      SelfTestMode::Full, "/nonexistent-self-test-folder", std::make_shared<quorin::core::s3::SelfTestS3Transport>(),
      std::make_shared<quorin::platform::InMemoryS3SecretStore>());
  FakeShell shell_;
  Runtime runtime_{1, 1};

  // Starts eval_js and waits until its script reached the shell.
  std::future<self_test::ScriptReply> start_eval(const std::string& script) {
    const std::size_t before = shell_.evaluated().size();
    auto future = quorin::testing::start_task(runtime_, runner_->eval_js(shell_, script));
    for (int i = 0; i < 5000 && shell_.evaluated().size() == before; ++i) std::this_thread::sleep_for(1ms);
    return future;
  }
};

TEST_F(SelfTestRunnerTest, AScriptsAnswerReachesItsWaiterByItsId) {
  shell::WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  ASSERT_TRUE(shell_.create_window(main));
  auto first = start_eval("return 1;");
  ASSERT_EQ(shell_.evaluated().size(), 1u);
  EXPECT_EQ(shell_.evaluated()[0].label, "main");
  EXPECT_NE(shell_.evaluated()[0].script.find("{id: 1,"), std::string::npos) << "ids start at 1";
  runner_->resolve_reply(1, true, {{"seen", true}}, std::nullopt);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), self_test::ScriptReply(nlohmann::json{{"seen", true}}));

  // The next id, a failure without a text, and a late answer to the first id that changes nothing.
  auto second = start_eval("throw null;");
  EXPECT_NE(shell_.evaluated()[1].script.find("{id: 2,"), std::string::npos);
  runner_->resolve_reply(1, true, 99, std::nullopt);
  runner_->resolve_reply(2, false, nullptr, std::nullopt);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), self_test::ScriptReply(std::unexpected(std::string(self_test::kUnknownScriptError))));

  auto third = start_eval("throw new Error('x');");
  runner_->resolve_reply(3, false, nullptr, "Error: x at line 1");
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(third.get(), self_test::ScriptReply(std::unexpected(std::string("Error: x at line 1"))));
}

TEST_F(SelfTestRunnerTest, WithoutAMainWindowTheScriptFailsAtOnce) {
  auto reply = start_eval("return 1;");
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reply.get(), self_test::ScriptReply(std::unexpected(std::string(self_test::kMissingMainWindow))));
}

// A script whose page goes away never answers: its waiter learns why at once
// rather than after the reply's 30-second limit.
TEST_F(SelfTestRunnerTest, AScriptThatCannotAnswerFailsAtOnceWithTheReason) {
  shell::WindowOptions main;
  main.label = "main";
  main.page = "index.html";
  ASSERT_TRUE(shell_.create_window(main));
  const DesktopState state;                 // no controller: only the page's reports count
  runner_->on_editor_ready(shell_, state);  // the first load

  // The page loads anew while a script runs in it.
  auto orphaned = start_eval("await new Promise(() => {});");
  runner_->on_editor_ready(shell_, state);
  ASSERT_EQ(orphaned.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(orphaned.get(), self_test::ScriptReply(std::unexpected(std::string(self_test::kScriptPageReloaded))));

  // A script started in the new page is answered as before.
  auto next = start_eval("return 2;");
  runner_->resolve_reply(2, true, 2, std::nullopt);
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), self_test::ScriptReply(nlohmann::json(2)));

  // The page could not run the script at all.
  shell_.set_script_result(std::unexpected(std::string("SyntaxError: Unexpected token '}'")));
  auto unparsed = start_eval("}");
  ASSERT_EQ(unparsed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(unparsed.get(), self_test::ScriptReply(std::unexpected(std::string(self_test::kScriptNotRun) +
                                                                   "SyntaxError: Unexpected token '}'")));
}

TEST(SelfTestDataFolderTest, EachRunGetsAFreshFolderUnderTheTemporaryFolder) {
  auto first = self_test::new_self_test_dir();
  auto second = self_test::new_self_test_dir();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), std::filesystem::temp_directory_path());
  EXPECT_TRUE(std::filesystem::is_directory(*first));
  // "Notebook-test-", a lower-case UUID, "-", nanoseconds since the epoch.
  const std::string name = first->filename().string();
  ASSERT_TRUE(name.starts_with("Notebook-test-")) << name;
  const std::string uuid = name.substr(14, 36);
  EXPECT_TRUE(quorin::core::Uuid::parse(uuid)) << name;
  EXPECT_EQ(uuid, quorin::core::Uuid::parse(uuid)->lower()) << name;
  EXPECT_EQ(name[50], '-') << name;
  EXPECT_GT(std::stoll(name.substr(51)), 0) << name;
  std::filesystem::remove_all(*first);
  std::filesystem::remove_all(*second);
}

// What a recorder handle delivered.
struct Delivered {
  std::mutex mutex;
  std::vector<quorin::core::Bytes> segments;
  std::vector<std::expected<void, std::string>> finished;
  std::promise<quorin::platform::CameraPreviewFrame> preview;
};

quorin::platform::RecorderCallbacks callbacks_for(const std::shared_ptr<Delivered>& delivered) {
  quorin::platform::RecorderCallbacks callbacks;
  callbacks.on_preview = [delivered](const quorin::platform::CameraPreviewFrame& frame) {
    delivered->preview.set_value(frame);
  };
  callbacks.on_segment = [delivered](const quorin::core::Bytes& bytes) {
    std::lock_guard lock(delivered->mutex);
    delivered->segments.push_back(bytes);
  };
  callbacks.on_finished = [delivered](const std::expected<void, std::string>& outcome) {
    std::lock_guard lock(delivered->mutex);
    delivered->finished.push_back(outcome);
  };
  return callbacks;
}

TEST(SelfTestRecorderTest, ASavedRecordingIsTheSampleVideoInSegments) {
  self_test::SelfTestRecorder recorder;
  EXPECT_TRUE(recorder.is_supported());
  auto delivered = std::make_shared<Delivered>();
  auto preview = delivered->preview.get_future();
  auto handle = recorder.open(callbacks_for(delivered));
  ASSERT_TRUE(handle);
  (*handle)->start_recording();
  (*handle)->stop(true);
  (*handle)->stop(true);  // a handle stops once
  (*handle)->stop(false);
  const auto clip = self_test::sample_video();
  quorin::core::Bytes joined;
  for (std::size_t i = 0; i < delivered->segments.size(); ++i) {
    const std::size_t expected = std::min<std::size_t>(1500, clip.size() - i * 1500);
    EXPECT_EQ(delivered->segments[i].size(), expected) << i;
    joined.insert(joined.end(), delivered->segments[i].begin(), delivered->segments[i].end());
  }
  EXPECT_EQ(delivered->segments.size(), (clip.size() + 1499) / 1500);
  EXPECT_EQ(joined, quorin::core::Bytes(clip.begin(), clip.end()));
  ASSERT_EQ(delivered->finished.size(), 1u);
  EXPECT_TRUE(delivered->finished[0]);
  // The one preview arrives from the recorder's own thread, also after the stop.
  ASSERT_EQ(preview.wait_for(10s), std::future_status::ready);
  const auto frame = preview.get();
  EXPECT_EQ(frame.width, 16u);
  EXPECT_EQ(frame.height, 9u);
  ASSERT_GE(frame.jpeg.size(), 2u);
  EXPECT_EQ(frame.jpeg[0], 0xFF);
  EXPECT_EQ(frame.jpeg[1], 0xD8);
}

TEST(SelfTestRecorderTest, ADiscardedOrNeverStartedRecordingDeliversNothingButItsCancellation) {
  for (const bool start : {false, true}) {
    self_test::SelfTestRecorder recorder;
    auto delivered = std::make_shared<Delivered>();
    auto preview = delivered->preview.get_future();
    auto handle = recorder.open(callbacks_for(delivered));
    ASSERT_TRUE(handle);
    if (start) (*handle)->start_recording();
    (*handle)->stop(!start);  // saving what never started, or discarding what did
    handle->reset();          // releasing it after the stop delivers nothing more
    EXPECT_TRUE(delivered->segments.empty()) << start;
    ASSERT_EQ(delivered->finished.size(), 1u) << start;
    EXPECT_EQ(delivered->finished[0], std::unexpected(std::string("Recording canceled."))) << start;
    ASSERT_EQ(preview.wait_for(10s), std::future_status::ready);
  }
}

}  // namespace
}  // namespace self_test_runner_test
