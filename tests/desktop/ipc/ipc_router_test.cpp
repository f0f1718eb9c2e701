/*
 * Drives the IPC router through a fake shell and checks which answer each page command gives. The
 * command table tests read names, windows, handlers and body limits directly. The fixture tests
 * send a window label, a command name and JSON arguments through call(), which polls for the
 * answer and turns it into one comparable text. The answers asserted here show the order of
 * checks: name, shared state, argument decoding, window, then the decoy vault. The fixture
 * registers the shared state before any call, and its single task thread lets a gate separate
 * inline answers from those given by tasks.
 */
#include "desktop/ipc/ipc_router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/pages/window_labels.hpp"
#include "platform/atomic_file.hpp"
#include "support/fake_dialog_host.hpp"
#include "support/fake_editor_client.hpp"
#include "support/fake_shell.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace quorin::desktop {
namespace ipc_router_test {
namespace {

using namespace std::chrono_literals;
using core::VaultRole;
using quorin::testing::FakeShell;
using quorin::testing::run_task;

// The error texts below are compared whole, so a change of wording in the program must be repeated
// here.
constexpr const char* kNotBuilt = "This feature is not available in this build yet.";
// Stands for the answer of a call whose arguments were decoded (expect_decoded).
constexpr const char* kDecoded = "<decoded>";
constexpr const char* kUnauthorized = "Unauthorized window.";
constexpr const char* kUnavailable = "Unavailable.";
// Handed to the vault's creation in open_vault as its phrase.
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

using commands::ArgType;
using commands::Command;

// A value every argument of `type` accepts.
nlohmann::json valid_value(ArgType type) {
  // The braces matter: nlohmann::json builds an object from a list whose elements are all pairs
  // starting with a string, and an array from other lists.
  switch (type) {
    case ArgType::U64: return 99;
    case ArgType::Bool: return true;
    case ArgType::Text: return "https://example.com/";
    // Four digits pass the PIN rule of 4 to 16 digits, so a PIN command gets beyond its format
    // check with this value.
    case ArgType::SecretText: return "1234";
    case ArgType::Any: return nullptr;
    // A list of one string is no key and value pair, so this is an array holding one text.
    case ArgType::TextList: return {"0123456789abcdef0123456789abcdef"};
    // Byte values must lie in 0 to 255; 256 or -1 is refused as not a u8.
    case ArgType::ByteList: return {137, 80, 78, 71};
    case ArgType::TextOrNull: return nullptr;
    // One pair inside the outer braces, so the result is the object {"kind":"cancelled"}, not a
    // nested array.
    case ArgType::Response: return {{"kind", "cancelled"}};
    case ArgType::S3Config:
      return {{"endpoint", "s3.example.com"}, {"region", ""},       {"bucket", "b"}, {"prefix", ""},
              {"pathStyle", false},           {"accessKeyId", "AK"}};
    // The accepted words are `none`, `main` and `decoy`; another word is an argument error.
    case ArgType::Target: return "main";
  }
  // Reached only if `type` holds a value that no case above names.
  return nullptr;
}

// A payload the command accepts: a valid value under each key it declares.
nlohmann::json valid_args(const Command& command) {
  // Starting from an object makes a command without arguments send `{}`; a default json value
  // would be null.
  nlohmann::json args = nlohmann::json::object();
  // The key is copied into a std::string to index the object. A key declared twice would silently
  // collapse into one, which the table test rules out.
  for (const auto& arg : command.args) args[std::string(arg.key)] = valid_value(arg.type);
  return args;
}

// The answer of a call whose arguments were decoded: "not in this build" for
// a command without a handler, anything but an argument error otherwise.
void expect_decoded(std::string_view name, const std::string& answer) {
  // A failed ASSERT leaves just this helper, and the calling test carries on with its next step.
  const Command* command = commands::find_command(name);
  ASSERT_NE(command, nullptr) << name;
  if (command->handler == nullptr) {
    EXPECT_EQ(answer, kNotBuilt) << name;
  } else {
    // Only the prefix is ruled out, since a decoded command may still fail for its own reasons,
    // such as a missing vault.
    EXPECT_FALSE(answer.starts_with("Invalid argument")) << name << ": " << answer;
  }
}

// The label of the window the command answers.
std::string window_of(const Command& command) {
  // A command open to any window leaves the switch and gets the main window's label.
  switch (command.window) {
    case commands::Window::Settings: return std::string(kSettingsWindowLabel);
    case commands::Window::Sensitive: return std::string(kSensitiveWindowLabel);
    case commands::Window::Any: break;
  }
  return std::string(kMainWindowLabel);
}

// The answer as one comparable text: the error text, or the JSON written out.
std::string text_of(const FakeShell::Answer& answer) {
  // An error is returned bare while JSON gets the prefix "json:", so a command answering the
  // string "Unavailable." cannot be mistaken for one refused with that text. A null answer reads
  // "json:null".
  if (const auto* error = std::get_if<shell::IpcError>(&answer)) return error->text;
  if (const auto* value = std::get_if<nlohmann::json>(&answer)) return "json:" + value->dump();
  if (const auto* text = std::get_if<shell::IpcJsonText>(&answer)) return "json:" + text->text;
  // Raw bytes are reduced to this one word; their content is not compared.
  return "bytes";
}

// Polls because the answer may come from the task thread. After ten seconds it returns a marker
// text, so a lost answer shows up in a comparison instead of hanging the test run.
std::string await_text(const FakeShell::InvokeResult& result) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto answer = result.get()) return text_of(*answer);
    std::this_thread::sleep_for(1ms);
  }
  return "<no answer>";
}

// Holds the runtime's only task thread until opened, so a test can tell
// answers given inline from answers given by a task.
class TaskGate {
 public:
  explicit TaskGate(Runtime& runtime) {
    // The posted task owns its copy of the shared future, so it does not touch the gate object
    // while it waits. It must be posted before the commands under test, or one of their tasks
    // could run first.
    asio::post(runtime.tasks(), [gate = opened_.get_future().share()] { gate.wait(); });
  }
  // Leaving the scope opens the gate, even when a failed assertion leaves it early; otherwise the
  // task thread would stay blocked.
  ~TaskGate() { open(); }
  void open() {
    // Setting a promise twice throws, so the flag lets open() be called by hand and again by the
    // destructor.
    if (!open_) opened_.set_value();
    open_ = true;
  }

 private:
  std::promise<void> opened_;
  bool open_ = false;
};

// The title follows from the id ("a" gives "T a") and the times are fixed, so notes differ by id
// and body alone.
nlohmann::json note_json(const std::string& id, const std::string& body) {
  return {{"id", id}, {"title", "T " + id}, {"body", body}, {"created", 1}, {"updated", 2}};
}

// Wires a real controller and router to a fake shell, editor and dialog host. The fakes stay in
// members so that tests can inspect what the commands did to them.
class IpcRouterTest : public ::testing::Test {
 protected:
  // The order counts: the controller goes into the state, the state into the router, and the
  // invoke handler comes last, so no call can find the router without its state.
  void SetUp() override {
    editor_ = std::make_shared<quorin::testing::FakeEditorClient>();
    dialogs_ = std::make_shared<quorin::testing::FakeDialogHost>();
    HostDeps deps;
    deps.app_root = root_;
    deps.editor = editor_;
    deps.dialogs = dialogs_;
    controller_ = AppController::create(std::move(deps), true, runtime_);

    state_ = std::make_shared<DesktopState>();
    state_->controller = controller_;
    state_->editor_rpc = std::make_shared<EditorRpcRegistry>();
    // The same fake serves the controller and the shared state, so a window close is counted in
    // one place whichever of them asks for it.
    state_->dialog_host = dialogs_;
    state_->dialog_rpc = std::make_shared<DialogRpcRegistry>();
    state_->sensitive = std::make_shared<SensitiveWindowState>();
    router_.register_state(state_);
    // The handler keeps a pointer to the fixture, so it must not be invoked after the fixture is
    // gone.
    shell_.set_invoke_handler([this](shell::Invocation& invocation) { return router_.handle(invocation); });
  }
  void TearDown() override {
    // The controller was created on this runtime, so it is shut down first, while the runtime can
    // still run its work.
    controller_->shutdown();
    runtime_.shutdown();
  }

  // Sends one command and blocks until its text is there. `args` must be well-formed JSON, since
  // parse() throws on anything else; a wrong type or missing key is fine and reaches the router.
  std::string call(const std::string& window, const std::string& command, const std::string& args = "{}") {
    auto result = shell_.invoke(window, command, nlohmann::json::parse(args));
    cancel_pickers_until_answered(result);
    return await_text(result);
  }

  // A command that opens a picker gets it cancelled, so it answers at once
  // instead of at the answer's time-out.
  void cancel_pickers_until_answered(FakeShell::InvokeResult& result) {
    // This time limit is separate from the one in await_text, so a command that never answers
    // holds a test for up to about twenty seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!result.get() && std::chrono::steady_clock::now() < deadline) {
      // The empty path stands for a cancelled picker. The loop sleeps only when there was no
      // picker to answer, and goes on until the command has its answer, so a second picker opened
      // by the same command is cancelled too.
      if (!shell_.answer_picker(std::optional<std::filesystem::path>())) std::this_thread::sleep_for(1ms);
    }
  }

  // Installs a vault of `role` holding notes "a" and "b", written to its file.
  void open_vault(VaultRole role) {
    const std::string notebook =
        nlohmann::json{{"notes", {note_json("a", "<p>a</p>"), note_json("b", "<p>b</p>")}}, {"sort", "updated"}}.dump();
    // Every call makes a new key and replaces the old one, so key_ fits just the vault opened
    // last.
    key_ = *core::VaultKey::generate();
    auto vault = core::NotebookVault::create(core::as_bytes(notebook), *key_, kPhrase);
    // A failed ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_TRUE(vault);
    auto path = role == VaultRole::Decoy ? controller_->paths().decoy_vault_path() : controller_->paths().vault_path();
    // The temporary that owns the bytes lives to the end of the whole expression, so the span
    // stays valid during the write.
    ASSERT_TRUE(platform::write_atomic(path, vault->to_canonical_json_bytes()->span(), true));
    // Installs the same vault that was just written, so memory and file agree when the test
    // begins.
    controller_->install_unlocked_vault_for_role(role, *vault, *key_, std::nullopt);
  }

  // (id, body) of every note in the open vault, in order.
  std::vector<std::pair<std::string, std::string>> open_notes() {
    // Decrypts what the controller holds now, which needs key_ and therefore an earlier
    // open_vault.
    auto plain = controller_->current_vault()->open(*key_);
    EXPECT_TRUE(plain);
    auto state = core::read_notebook_state(plain->span());
    EXPECT_TRUE(state);
    std::vector<std::pair<std::string, std::string>> notes;
    // A note without an id is listed under an empty id instead of being dropped, so it still shows
    // up in the comparison.
    for (const auto& note : state->notes) notes.emplace_back(note.id.value_or(""), note.body);
    return notes;
  }

  // Must be declared before root_, which is initialised from it. As the first member it is also
  // destroyed last, after the objects that use the directory.
  quorin::testing::TempDir dir_;
  const std::filesystem::path root_ = dir_.path();
  Runtime runtime_{1, 1};  // one task thread: TaskGate can hold every task back
  // Declared before router_, which is built with a reference to it.
  FakeShell shell_;
  IpcRouter router_{shell_};
  std::shared_ptr<quorin::testing::FakeEditorClient> editor_;
  std::shared_ptr<quorin::testing::FakeDialogHost> dialogs_;
  std::shared_ptr<AppController> controller_;
  std::shared_ptr<DesktopState> state_;
  // Empty until open_vault has run; open_notes relies on it.
  std::optional<core::VaultKey> key_;
};

// The pages' whole command surface: its size is the one number kept here,
// so a command lost from the table is noticed, and a row added without its
// handler too.
TEST(CommandTableTest, HoldsEveryPageCommandOnceWithItsHandlerAndEachWindowByItsPrefix) {
  const auto table = commands::command_table();
  // Adding or removing a command means changing this number by hand.
  EXPECT_EQ(table.size(), 62u);
  std::set<std::string_view> names;
  for (const Command& command : table) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(names.insert(command.name).second) << "named twice";
    EXPECT_TRUE(command.handler.built()) << "a row without its handler";
    // Compares addresses, so the lookup has to return the table's own row and not an equal one.
    EXPECT_EQ(commands::find_command(command.name), &command);
    // A settings or sensitive-material command is bound to its window, and
    // only settings commands are kept from the decoy vault.
    const auto expected_window = command.name.starts_with("settings_")    ? commands::Window::Settings
                                 : command.name.starts_with("sensitive_") ? commands::Window::Sensitive
                                                                          : commands::Window::Any;
    EXPECT_EQ(command.window, expected_window);
    // The rule runs one way: a refused command must belong to the settings window, but a settings
    // command may still be allowed with the decoy vault.
    if (command.decoy == commands::Decoy::Refused) {
      EXPECT_EQ(command.window, commands::Window::Settings);
    }
    std::set<std::string_view> keys;
    // The set is new for each command, so two commands may share a key such as `id`, while one
    // command may not declare it twice.
    for (const auto& arg : command.args) EXPECT_TRUE(keys.insert(arg.key).second) << arg.key;
  }
  // A bare prefix of real names such as editor_save must not match.
  EXPECT_EQ(commands::find_command("editor"), nullptr);
}

// Only the commands that carry notes may send a body larger than a vault, and
// the pairing image command one as large as a photo; the rest (PINs, bucket
// secrets, dialog answers) are refused past a small limit.
TEST(CommandTableTest, OnlyNoteCarryingCommandsTakeVaultSizedBodies) {
  struct Case {
    std::string_view name;
    std::size_t limit;
  };
  // Named locally for the rows below, where the last one shows that an unknown name gets the small
  // limit as well.
  const std::size_t vault = core::kOwnVaultFileMaxBytes;
  const Case kCases[] = {
      {"editor_save", vault},
      {"editor_save_note", vault},
      {"editor_rpc_reply", vault},
      {"editor_open_library", vault},
      {"dialog_login_pin", commands::kSmallBodyBytes},
      {"settings_change_pin", commands::kSmallBodyBytes},
      {"sync_test_s3_connection", commands::kSmallBodyBytes},
      {"dialog_reply", commands::kSmallBodyBytes},
      {"no_such_command", commands::kSmallBodyBytes},
  };
  for (const auto& c : kCases) EXPECT_EQ(commands::request_body_limit(c.name), c.limit) << c.name;
  EXPECT_LT(commands::kSmallBodyBytes, vault);
  // A note with a 24 MB attachment, edited five times: the vault file keeps
  // the attachment once, but the save carries it in the body and in each of
  // the five versions (32 MB of base64 each). It was refused at 128 MiB.
  const std::size_t attachment_text = 4 * ((std::size_t{24'000'000} + 2) / 3);
  // Base64 turns 3 bytes into 4 characters: 24,000,000 bytes give 8,000,000 groups, or 32,000,000
  // characters. Six copies make 192,000,000, which is more than a vault file may hold.
  EXPECT_GT(6 * attachment_text, std::size_t{core::kVaultFileMaxBytes});
  // The extra 4096 bytes leave room for the rest of the JSON around the six copies.
  EXPECT_LT(6 * attachment_text + 4096, commands::request_body_limit("editor_save_note"));
  // A dropped or pasted pairing image of 16 MiB arrives as a JSON list of byte
  // values: at most four characters a byte. It fits; the shell refuses more.
  const std::size_t largest_image = std::string_view(R"({"bytes":[]})").size() + 4 * (std::size_t{16} << 20) - 1;
  // The empty frame is 12 characters, and 16,777,216 bytes at three digits and a comma take
  // 67,108,864. The last value has no comma, so the sum is 67,108,875.
  EXPECT_GE(commands::request_body_limit("pairing_decode_image_bytes"), largest_image);
  // Keeps the limit tight: it may exceed the largest image body by less than 4096 bytes.
  EXPECT_LT(commands::request_body_limit("pairing_decode_image_bytes"), largest_image + 4096);
  // That body is read by the shell's one-pass byte-list reader; no other command's is.
  for (const Command& command : commands::command_table()) {
    const bool image = command.name == "pairing_decode_image_bytes";
    EXPECT_EQ(commands::byte_list_key(command.name),
              image ? std::optional<std::string_view>("bytes") : std::optional<std::string_view>())
        << command.name;
  }
}

// Every command of the table is answered where it runs, inline or by a task,
// and none answers that it is not in this build.
TEST_F(IpcRouterTest, EveryCommandIsRecognisedAndAnsweredWhereItRuns) {
  const auto table = commands::command_table();
  // Filled in table order, so results[i] belongs to table[i] in the second loop.
  std::vector<FakeShell::InvokeResult> results;
  {
    // Takes the only task thread before the first command is sent, and lets it go at the end of
    // this block so the waiting tasks can answer.
    TaskGate gate(runtime_);
    for (const Command& command : table) {
      results.push_back(shell_.invoke(window_of(command), std::string(command.name), valid_args(command)));
      // With the task thread held, only a command answered inline has its answer yet.
      EXPECT_EQ(results.back().get().has_value(), command.runs == commands::Runs::Main) << command.name;
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Command& command = table[i];
    // A picker left open would hold the single task thread's later answers back, so pickers are
    // cancelled before the wait.
    cancel_pickers_until_answered(results[i]);
    const std::string answer = await_text(results[i]);
    expect_decoded(command.name, answer);
    // Needed besides expect_decoded, which accepts this text for a row without a handler.
    EXPECT_NE(answer, kNotBuilt) << command.name;
  }
}

// Names match exactly: case, surrounding spaces, a line break, a trailing slash or a missing
// ending each make another name. The error repeats the name as it was sent.
TEST_F(IpcRouterTest, NamesThatOnlyResembleACommandAreLeftToTheShell) {
  const char* kNames[] = {"Editor_ready",   "EDITOR_SAVE",         "editor_ready ",      " editor_ready", "editor", "",
                          "editor_ready\n", "settings_get_state/", "plugin:event|listen"};
  for (const char* name : kNames) {
    EXPECT_EQ(call("main", name), std::string("Unknown command: ") + name) << name;
  }
}

// Pins the wording of argument errors, which name the key, the command and the reason. Among the
// edges covered, 18446744073709551615 is the largest u64 and is accepted, 256 is one past a byte,
// and an undeclared key is ignored.
TEST_F(IpcRouterTest, ArgumentsAreDecodedBeforeTheCommandRuns) {
  struct Case {
    const char* command;
    const char* window;
    const char* args;
    std::string answer;
  };
  // For example, key `id` of editor_rpc_reply gives "Invalid argument `id` for command
  // editor_rpc_reply: missing required key".
  auto bad = [](const char* command, const char* key, const std::string& reason) {
    return "Invalid argument `" + std::string(key) + "` for command " + command + ": " + reason;
  };
  const Case kCases[] = {
      {"editor_rpc_reply", "main", R"({"result":1})", bad("editor_rpc_reply", "id", "missing required key")},
      {"editor_rpc_reply", "main", R"({"id":-1,"result":1})",
       bad("editor_rpc_reply", "id", "invalid value: integer `-1`, expected u64")},
      {"editor_rpc_reply", "main", R"({"id":1.5,"result":1})",
       bad("editor_rpc_reply", "id", "invalid type: floating point `1.5`, expected u64")},
      {"editor_rpc_reply", "main", R"({"id":"3","result":1})",
       bad("editor_rpc_reply", "id", R"(invalid type: string "3", expected u64)")},
      {"editor_rpc_reply", "main", R"({"id":3})", bad("editor_rpc_reply", "result", "missing required key")},
      {"editor_rpc_reply", "main", R"({"id":18446744073709551615,"result":null})", "json:null"},
      {"editor_save", "main", "{}", bad("editor_save", "payload", "missing required key")},
      {"editor_open_link", "main", R"({"url":null})",
       bad("editor_open_link", "url", "invalid type: null, expected a string")},
      {"editor_open_link", "main", R"({"url":"mailto:a@example.com","extra":1})", "json:null"},
      {"media_take_file", "main", R"({"token":true})",
       bad("media_take_file", "token", "invalid type: boolean `true`, expected u64")},
      {"media_status", "main", R"({"ids":"abc"})",
       bad("media_status", "ids", R"(invalid type: string "abc", expected a sequence)")},
      {"media_status", "main", R"({"ids":["a",1]})",
       bad("media_status", "ids", "invalid type: integer `1`, expected a string")},
      {"media_status", "main", R"({"ids":[]})", kDecoded},
      {"pairing_decode_image_bytes", "main", R"({"bytes":[0,255,256]})",
       bad("pairing_decode_image_bytes", "bytes", "invalid value: integer `256`, expected u8")},
      {"pairing_decode_image_bytes", "main", R"({"bytes":[-1]})",
       bad("pairing_decode_image_bytes", "bytes", "invalid value: integer `-1`, expected u8")},
      {"pairing_decode_image_bytes", "main", R"({"bytes":["x"]})",
       bad("pairing_decode_image_bytes", "bytes", R"(invalid type: string "x", expected u8)")},
      {"pairing_decode_image_bytes", "main", R"({"bytes":{}})",
       bad("pairing_decode_image_bytes", "bytes", "invalid type: map, expected a sequence")},
      {"pairing_decode_image_bytes", "main", R"({"bytes":[0,255]})", kDecoded},
      {"record_stop", "main", R"({"keep":"yes"})",
       bad("record_stop", "keep", R"(invalid type: string "yes", expected a boolean)")},
      {"self_test_reply", "main", R"({"id":1,"ok":true,"value":null,"error":5})",
       bad("self_test_reply", "error", "invalid type: integer `5`, expected a string")},
      {"self_test_reply", "main", R"({"id":1,"ok":false,"value":[1],"error":"boom"})", kDecoded},
      // A reply may leave out its error text; it reads as null.
      {"self_test_reply", "main", R"({"id":1,"ok":true,"value":null})", kDecoded},
      {"self_test_reply", "main", R"({"id":1,"ok":true,"error":null})",
       bad("self_test_reply", "value", "missing required key")},
      {"dialog_login_pin", "main", R"({"pin":1234})",
       bad("dialog_login_pin", "pin", "invalid type: integer `1234`, expected a string")},
      {"sync_test_s3_connection", "main", R"({"config":{},"typedSecret":"s"})",
       bad("sync_test_s3_connection", "config", "missing field `endpoint`")},
      {"settings_change_pin", "settings", "{}", bad("settings_change_pin", "currentPin", "missing required key")},
      {"settings_set_biometric", "settings", R"({"target":"both","allowPasswordFallback":true})",
       bad("settings_set_biometric", "target", "unknown variant `both`, expected one of `none`, `main`, `decoy`")},
      {"settings_set_biometric", "settings", R"({"target":"decoy"})",
       bad("settings_set_biometric", "allowPasswordFallback", "missing required key")},
      {"sensitive_finish", "sensitive", "{}", bad("sensitive_finish", "verified", "missing required key")},
      // Decoding comes before the window check: the argument error wins.
      {"settings_change_pin", "main", R"({"currentPin":1,"newPin":"1"})",
       bad("settings_change_pin", "currentPin", "invalid type: integer `1`, expected a string")},
      {"sensitive_finish", "main", R"({"verified":"yes"})",
       bad("sensitive_finish", "verified", R"(invalid type: string "yes", expected a boolean)")},
  };
  for (const auto& c : kCases) {
    const std::string answer = call(c.window, c.command, c.args);
    // Rows marked as decoded do not fix the answer, because it depends on what the command then
    // does; they only rule out an argument error.
    if (c.answer == kDecoded) {
      expect_decoded(c.command, answer);
    } else {
      EXPECT_EQ(answer, c.answer) << c.command << " " << c.args;
    }
  }
}

TEST_F(IpcRouterTest, SecondaryWindowCommandsAnswerOnlyTheirOwnWindow) {
  for (const Command& command : commands::command_table()) {
    const std::string name(command.name);
    // The arguments must be valid, because a decoding error would be answered before the window
    // check is reached.
    const std::string args = valid_args(command).dump();
    const std::string window = window_of(command);
    if (command.window == commands::Window::Any) {
      // No check: any window may call it.
      EXPECT_NE(call("sensitive", name, args), kUnauthorized) << name;
      continue;
    }
    const std::string other = window == "settings" ? "sensitive" : "settings";
    std::string upper = window;
    // Both secondary labels begin with a small "s", so this gives "Settings" or "Sensitive" and
    // shows that case counts.
    upper[0] = 'S';
    // The elements are all std::string because a braced list in a range-for needs one common type.
    // The last one is an empty label.
    for (const std::string& wrong : {std::string("main"), other, upper, window + " ", std::string()}) {
      EXPECT_EQ(call(wrong, name, args), kUnauthorized) << name << " from '" << wrong << "'";
    }
    EXPECT_NE(call(window, name, args), kUnauthorized) << name;
  }
}

TEST_F(IpcRouterTest, CommandsKeptFromTheDecoyAreUnavailableWhileItIsOpen) {
  const auto refused = [](const Command& command) { return command.decoy == commands::Decoy::Refused; };
  // Without a refused command in the table the loops below would pass while testing nothing.
  ASSERT_TRUE(std::ranges::any_of(commands::command_table(), refused));
  // The main vault is the counter-check: the commands refused with the decoy must not answer
  // "Unavailable." there.
  for (VaultRole role : {VaultRole::Decoy, VaultRole::Main}) {
    open_vault(role);
    for (const Command& command : commands::command_table()) {
      const bool unavailable =
          call(window_of(command), std::string(command.name), valid_args(command).dump()) == kUnavailable;
      // An equality, so it fails both when a refused command gets through and when an allowed one
      // is held back.
      EXPECT_EQ(unavailable, role == VaultRole::Decoy && refused(command)) << command.name;
    }
  }
  // The window check comes first.
  open_vault(VaultRole::Decoy);
  EXPECT_EQ(call("main", "settings_sync_now"), kUnauthorized);
}

// The update replaces one note and keeps the other, while the snapshot replaces the whole list, so
// "a" and "b" give way to "c".
TEST_F(IpcRouterTest, EditorSavesReachTheVaultWithTheirOwnKindOfPayload) {
  const nlohmann::json update = {{"note", note_json("a", "<p>new</p>")}, {"sort", "title"}};
  const nlohmann::json snapshot = {{"notes", {note_json("c", "<p>c</p>")}}, {"sort", "updated"}};
  using Notes = std::vector<std::pair<std::string, std::string>>;
  const Notes unchanged = {{"a", "<p>a</p>"}, {"b", "<p>b</p>"}};
  struct Case {
    const char* command;
    nlohmann::json payload;
    Notes notes;
  };
  const Case kCases[] = {
      {"editor_save_note", update, {{"a", "<p>new</p>"}, {"b", "<p>b</p>"}}},
      {"editor_save", snapshot, {{"c", "<p>c</p>"}}},
      // Each command reads its payload as its own record; the other one does not read.
      {"editor_save", update, unchanged},
      {"editor_save_note", snapshot, unchanged},
  };
  for (const auto& c : kCases) {
    // Each row starts from a fresh vault with notes "a" and "b", so an earlier save cannot colour
    // the result.
    open_vault(VaultRole::Main);
    // The answer is null even when the payload does not read as the command's record, so only the
    // vault's content tells the rows apart.
    EXPECT_EQ(call("main", c.command, nlohmann::json{{"payload", c.payload}}.dump()), "json:null") << c.command;
    // The save may still be running when the command has answered, so it is awaited before the
    // notes are read.
    run_task(runtime_, controller_->wait_for_saves(false));
    EXPECT_EQ(open_notes(), c.notes) << c.command << " " << c.payload.dump();
  }
}

TEST_F(IpcRouterTest, EditorRpcReplyResolvesOnlyItsOwnWaiter) {
  // Each allocation gives an id and the receiving end that a reply with that id completes.
  auto [first, first_answer] = state_->editor_rpc->allocate();
  auto [second, second_answer] = state_->editor_rpc->allocate();
  const auto reply = [&](std::uint64_t id, const char* result) {
    return call("main", "editor_rpc_reply",
                nlohmann::json{{"id", id}, {"result", nlohmann::json::parse(result)}}.dump());
  };
  EXPECT_EQ(reply(99, "1"), "json:null");  // nobody waits: no effect
  // The second request is answered before the first, so matching replies by arrival order would
  // fail.
  EXPECT_EQ(reply(second, R"({"ok":true})"), "json:null");
  EXPECT_EQ(run_task(runtime_, second_answer.receive()), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(reply(first, "[1,2]"), "json:null");
  EXPECT_EQ(run_task(runtime_, first_answer.receive()), nlohmann::json({1, 2}));
}

TEST_F(IpcRouterTest, ABadDialogReplyLeavesTheRequestWaiting) {
  auto [id, answer] = state_->dialog_rpc->allocate();
  const std::string id_text = std::to_string(id);
  // In turn: an unknown kind, a confirmation without its flag, a number where text belongs, no
  // response at all, and a negative id.
  const std::string kBadReplies[] = {
      R"({"id":)" + id_text + R"(,"response":{"kind":"nope"}})",
      R"({"id":)" + id_text + R"(,"response":{"kind":"confirmed"}})",
      R"({"id":)" + id_text + R"(,"response":{"kind":"text","value":7}})",
      R"({"id":)" + id_text + "}",
      R"({"id":-1,"response":{"kind":"cancelled"}})",
  };
  for (const auto& args : kBadReplies) {
    EXPECT_TRUE(call("main", "dialog_reply", args).starts_with("Invalid argument `")) << args;
  }
  // A well-formed reply for an id nobody waits on is accepted and changes nothing for the open
  // request.
  EXPECT_EQ(call("main", "dialog_reply", R"({"id":4242,"response":{"kind":"cancelled"}})"), "json:null");
  EXPECT_EQ(
      call("main", "dialog_reply", R"({"id":)" + id_text + R"(,"response":{"kind":"confirmed","confirmed":true}})"),
      "json:null");
  // Had one of the earlier replies completed the request, this would not yield the confirmation
  // sent last.
  auto response = run_task(runtime_, answer.receive());
  ASSERT_TRUE(response);
  // Checked first because std::get throws when the variant holds another kind.
  ASSERT_TRUE(std::holds_alternative<DialogResponse::Confirmed>(response->kind));
  EXPECT_TRUE(std::get<DialogResponse::Confirmed>(response->kind).confirmed);
}

TEST_F(IpcRouterTest, EditorReadyShowsTheKeptStatusLineAgain) {
  struct Case {
    std::optional<std::string> status;
    std::string answer;
    std::vector<std::string> shown;
    bool menu_pushed;
  };
  // The order of the rows matters: the controller keeps a status once it is set, so the row
  // without one has to run first.
  const Case kCases[] = {
      {std::nullopt, "json:null", {}, true},
      {"Saved locally", "json:null", {"Saved locally"}, true},
  };
  for (const auto& c : kCases) {
    if (c.status) controller_->set_sync_message(*c.status);
    {
      // Clearing after set_sync_message leaves only what comes later to be compared. The lock ends
      // with this block, so the lists are free while the command runs.
      std::lock_guard lock(editor_->mutex);
      editor_->statuses.clear();
      editor_->modes.clear();
    }
    EXPECT_EQ(call("main", "editor_ready"), c.answer);
    std::lock_guard lock(editor_->mutex);
    EXPECT_EQ(editor_->statuses, c.shown);
    // A recorded mode is taken as the sign that the menu was pushed to the editor.
    EXPECT_EQ(!editor_->modes.empty(), c.menu_pushed);
  }
}

TEST_F(IpcRouterTest, LinksAreCheckedBeforeTheSystemOpensThem) {
  struct Case {
    const char* url;
    std::optional<std::string> open_error;
    std::string answer;
    bool opened;
  };
  // The last row counts as opened although it fails: the URL passed the checks and reached the
  // shell, which then reported the error.
  const Case kCases[] = {
      {"https://example.com/a?b=c", std::nullopt, "json:null", true},
      {"mailto:someone@example.com", std::nullopt, "json:null", true},
      {"javascript:alert(1)", std::nullopt, "Blocked unsupported URL scheme.", false},
      {"file:///etc/passwd", std::nullopt, "Blocked unsupported URL scheme.", false},
      {"not a url", std::nullopt, "Invalid URL.", false},
      {"https://example.com/", "No application handles it", "Could not open link: No application handles it", true},
  };
  for (const auto& c : kCases) {
    // Set on every row, so the empty value also clears an error left by an earlier one.
    shell_.set_open_url_error(c.open_error);
    // The fake keeps its list of URLs across rows, so the growth is compared and not the total.
    const auto before = shell_.opened_urls().size();
    EXPECT_EQ(call("main", "editor_open_link", nlohmann::json{{"url", c.url}}.dump()), c.answer) << c.url;
    const auto urls = shell_.opened_urls();
    EXPECT_EQ(urls.size() - before, c.opened ? 1u : 0u) << c.url;
    // back() on an empty list is undefined, and the size check above does not stop the test when
    // it fails.
    if (c.opened && !urls.empty()) {
      EXPECT_EQ(urls.back(), c.url);
    }
  }
}

TEST_F(IpcRouterTest, SettingsCloseClosesTheWindowOnlyWhenTheSettingsWindowAsks) {
  EXPECT_EQ(call("main", "settings_close"), kUnauthorized);
  // Reads the counter after the refused call, since the error text alone would not show that the
  // window stayed open.
  EXPECT_EQ(dialogs_->settings_closes, 0);
  EXPECT_EQ(call("settings", "settings_close"), "json:null");
  EXPECT_EQ(dialogs_->settings_closes, 1);
}

TEST_F(IpcRouterTest, TasksInFlightEachAnswerTheirOwnCall) {
  std::vector<FakeShell::InvokeResult> results;
  {
    // Holds back the task thread until all four calls are sent, so they are pending together
    // before a login can be checked.
    TaskGate gate(runtime_);
    results.push_back(shell_.invoke("main", "dialog_login_pin", {{"pin", 1}}));
    results.push_back(shell_.invoke("main", "dialog_login_pin", {{"pin", false}}));
    results.push_back(shell_.invoke("main", "dialog_login_pin", {{"pin", "12a4"}}));
    results.push_back(shell_.invoke("main", "dialog_login_pin", {{"pin", "1234"}}));
  }
  // Answers are read by the index of their call, so a swapped answer shows as a wrong text.
  EXPECT_EQ(await_text(results[0]),
            "Invalid argument `pin` for command dialog_login_pin: invalid type: integer `1`, expected a string");
  EXPECT_EQ(await_text(results[1]),
            "Invalid argument `pin` for command dialog_login_pin: invalid type: boolean `false`, expected a string");
  // Each login waits for its own check: a malformed PIN, and one with no vault to open.
  EXPECT_EQ(await_text(results[2]), "PIN must be 4 to 16 digits (0-9).");
  // "1234" passes the digit rule, but this test opens no vault, so there is no file to read under
  // the temporary root. Error 2 is the system's ENOENT.
  EXPECT_EQ(await_text(results[3]), "Could not read vault: I/O error: No such file or directory (os error 2)");
}

// Uses no fixture, because the fixture's set-up registers the very state that has to be absent
// here.
TEST(IpcRouterWithoutStateTest, KnownCommandsWaitForTheSharedState) {
  FakeShell shell;
  IpcRouter router(shell);
  shell.set_invoke_handler([&](shell::Invocation& invocation) { return router.handle(invocation); });
  // settings_get_state is sent from the main window on purpose: the missing state is reported
  // before the window check could refuse it.
  for (const char* command : {"editor_ready", "dialog_login_pin", "settings_get_state"}) {
    EXPECT_EQ(await_text(shell.invoke("main", command, {{"pin", "1"}})), state_not_registered_error(command));
  }
  // The name is looked up before the state is needed, so an unknown command gets its usual error
  // here too.
  EXPECT_EQ(await_text(shell.invoke("main", "no_such_command")), "Unknown command: no_such_command");
}

}  // namespace
}  // namespace ipc_router_test
}  // namespace quorin::desktop
