// The vault's size limit: no writer makes a vault file larger than the reader
// accepts. Each writer is put exactly at the limit, one byte under and one
// byte over it: at and under, the file is written; over, nothing is written,
// the user reads what to remove, and what they typed is kept. A vault that is
// over the limit already (older builds wrote such files) opens, says so, and
// takes only changes that make it smaller.
#include <gtest/gtest.h>

#include <atomic>

#include "core/shared_attachments.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/note_fixtures.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace vault_size_limit_test {
namespace {

using quorin::testing::choice;
using quorin::testing::FakeDialogHost;
using quorin::testing::file_text;
using quorin::testing::notices;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

constexpr const char* kNotebook =
    R"({"notes":[{"id":"a1","title":"Old","body":"<p>old</p>","created":1,"updated":2}],"sort":"title"})";

nlohmann::json two_notes() {
  return nlohmann::json::parse(
      R"({"notes":[{"id":"a1","title":"Old","body":"<p>old</p>","created":1,"updated":2},)"
      R"({"id":"b2","title":"Typed","body":"<p>what I typed</p>","created":3,"updated":3}],"sort":"title"})");
}

// Where the limit stands for the next vault file the store checks.
enum class Place : std::int64_t {
  Over = -1,  // the file is one byte over the limit
  At = 0,     // the file is exactly as large as the limit
  Under = 1,  // the file is one byte under the limit
};
constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

// A vault document (not a sealed notebook: its payload is whatever bytes
// give the size) whose file has exactly `size` bytes: a payload of zero
// bytes encodes without a "/", and each group 0xFC 0 0 adds one escape.
core::NotebookVault vault_of_file_size(std::uint64_t size) {
  const core::VaultKey key = *core::VaultKey::generate();
  core::NotebookVault vault = *core::NotebookVault::create(core::as_bytes("{}"), key,
                                                           "legal winner thank year wave sausage worth useful legal "
                                                           "winner thank yellow");
  vault.payload = core::SharedBytes();
  const std::uint64_t around = vault.canonical_json_size();
  const std::uint64_t groups = (size - around) / 4;
  core::Bytes payload(groups * 3, 0);
  for (std::uint64_t escape = 0; escape < (size - around) % 4; ++escape) payload[escape * 3] = 0xFC;
  vault.payload = core::SharedBytes(payload);
  EXPECT_EQ(vault.canonical_json_size(), size);
  return vault;
}

class VaultSizeLimitTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.vault_file_limit = [this](std::uint64_t size) {
        ++checks_;
        if (fixed_limit_.load() != 0) return fixed_limit_.load();
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(size) + offset_.load());
      };
    };
    VaultFlowTest::SetUp();
  }

  void place_limit(Place place) { offset_ = static_cast<std::int64_t>(place); }
  void lift_limit() { offset_ = kNoLimit; }

  // The login dialog answered by the page after the PIN was accepted.
  void login_with(std::string pin) {
    dialogs_->responses.push_back(FakeDialogHost::Responder([this, pin](const DialogRequest&) -> Task<DialogResponse> {
      auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString(pin));
      auto outcome = co_await std::move(login);
      EXPECT_TRUE(outcome);
      co_return choice("pin_verified");
    }));
  }

  core::NotebookVault open_main_vault(std::string_view notebook = kNotebook) {
    core::NotebookVault vault = write_vault(key_, notebook);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key_, std::nullopt);
    return vault;
  }

  std::filesystem::path enex_file() {
    const auto path = folder_ / "in" / "notes.enex";
    std::filesystem::create_directories(path.parent_path());
    quorin::testing::put_file(path,
                              "<?xml version=\"1.0\"?><en-export><note><title>From Evernote</title><content><![CDATA["
                              "<en-note>hello</en-note>]]></content></note></en-export>");
    return path;
  }

  std::filesystem::path vault_export_file() {
    auto incoming = core::NotebookVault::create(core::as_bytes(kNotebook), *core::VaultKey::generate(), kPhrase);
    const auto path = folder_ / "in" / "picked.quorinvault";
    EXPECT_TRUE(platform::write_atomic(path, incoming->to_canonical_json_bytes()->span(), true));
    return path;
  }

  // The decoy vault made for the open main vault; its failure text.
  Task<std::string> make_decoy() {
    core::UnlockConfig config;
    const core::Uuid id = controller_->current_vault()->id;
    config.main.vault_id = id;
    auto making =
        vault_flows_of(*controller_).create_decoy_vault_for_main(config, id, key_, core::SecretString("1357"));
    auto made = co_await std::move(making);
    co_return made ? std::string("<written>") : made.error();
  }

  static std::string error_of(const std::expected<void, std::string>& result) {
    return result ? std::string("<written>") : result.error();
  }
  static std::string error_of(const VaultFlowResult& result) {
    if (result) return *result ? "<written>" : "<nothing>";
    return result.error();
  }

  const core::VaultKey key_ = *core::VaultKey::generate();
  std::atomic<std::int64_t> offset_{kNoLimit};
  std::atomic<std::uint64_t> fixed_limit_{0};  // a limit of this size for every file, when not 0
  std::atomic<int> checks_{0};
};

TEST_F(VaultSizeLimitTest, EveryWriterWritesUpToTheLimitAndNotAByteMore) {
  using Self = std::remove_reference_t<decltype(*this)>;
  const std::string too_large(kVaultTooLarge);
  struct Case {
    const char* writer;
    std::function<void(Self&)> arrange;  // with no limit
    // Runs the writer; "<written>" or what the user is told.
    std::function<std::string(Self&)> write;
    std::filesystem::path (*target)(Self&);
    std::string refusal;
  };
  auto main_file = [](Self& t) { return t.paths().vault_path(); };
  const Case kCases[] = {
      {"the save queue", [](Self& t) { t.open_main_vault(); },
       [](Self& t) {
         t.controller_->handle_save(two_notes(), false);
         return t.run(t.controller_->wait_for_saves(false)) ? std::string("<written>") : t.editor_->last_status();
       },
       main_file, std::string(kSaveTooLarge)},
      {"the Evernote import", [](Self& t) { t.open_main_vault(); },
       [](Self& t) {
         t.editor_->begin_pull_answers.push_back(true);
         auto imported = t.run(t.controller_->import_evernote_from_path(t.enex_file()));
         return imported ? std::string("<written>") : imported.error();
       },
       main_file, std::string(kEvernoteTooLarge)},
      {"a vault imported from the menu",
       [](Self& t) {
         t.vault_with_pin(t.key_, "2468", kNotebook);
         t.controller_->install_unlocked_vault_for_role(
             core::VaultRole::Main, *core::read_vault_file(t.paths().vault_path()), t.key_, std::nullopt);
         t.dialogs_->picked_files.push_back(t.vault_export_file());
         t.editor_->can_reload_answers.push_back(true);
         t.dialogs_->responses.push_back(text(kPhrase));
         t.dialogs_->responses.push_back(DialogResponse{DialogResponse::Confirmed{true}});
       },
       [](Self& t) {
         t.run(t.controller_->import_vault_interactive());
         const auto shown = notices(*t.dialogs_);
         return shown.empty() ? std::string("<written>") : shown.back().first + ": " + shown.back().second;
       },
       main_file, "Could not import the vault: " + too_large},
      {"a sync result", [](Self& t) { t.open_main_vault(); },
       [](Self& t) {
         core::NotebookState grown;
         grown.notes = {quorin::testing::make_note("a1", "Old"), quorin::testing::make_note("b2", "Pulled")};
         auto written = t.controller_->persist_vault_state_for_role(core::VaultRole::Main,
                                                                    *t.controller_->current_vault(), t.key_, grown);
         if (written) return std::string("<written>");
         return written.error().too_large() ? written.error().message : "<not a refusal> " + written.error().message;
       },
       main_file, too_large},
      {"the launch draft joining the vault",
       [](Self& t) {
         t.vault_with_pin(t.key_, "2468", kNotebook);
         t.login_with("2468");
       },
       [](Self& t) {
         nlohmann::json draft = {{"note", {{"title", "Draft"}, {"body", "x"}, {"created", 1}, {"updated", 1}}}};
         auto opened = t.run(vault_flows_of(*t.controller_).open_library(std::move(draft)));
         if (!opened) return opened.error();
         // The typed draft always joins: past the limit, the vault opens and says so.
         const auto status = t.editor_->last_status();
         return status.starts_with("This vault is ") ? "<written, over the limit>" : std::string("<written>");
       },
       main_file, "<written, over the limit>"},
      {"a new vault at first run", [](Self& t) { t.dialogs_->responses.push_back(choice("create")); },
       [](Self& t) { return error_of(t.run(vault_flows_of(*t.controller_).prepare_vault_interactive())); }, main_file,
       "Could not write vault: " + too_large},
      {"the encrypted backup of legacy notes",
       [](Self& t) {
         quorin::testing::put_file(t.paths().legacy_notes_path(), R"(["<p>one</p>","<p>two</p>"])");
         t.dialogs_->saved_files.push_back(t.folder_ / "out" / "backup.quorinvault");
         std::filesystem::create_directories(t.folder_ / "out");
         t.dialogs_->responses.push_back(choice("create"));
       },
       [](Self& t) { return error_of(t.run(vault_flows_of(*t.controller_).prepare_vault_interactive())); },
       [](Self& t) { return t.folder_ / "out" / "backup.quorinvault"; },
       "Could not save encrypted backup: " + too_large},
      {"an imported vault at first run",
       [](Self& t) {
         t.dialogs_->picked_files.push_back(t.vault_export_file());
         t.dialogs_->responses.push_back(choice("import_vault"));
         t.dialogs_->responses.push_back(text(kPhrase));
       },
       [](Self& t) { return error_of(t.run(vault_flows_of(*t.controller_).prepare_vault_interactive())); }, main_file,
       "Could not write vault: " + too_large},
      {"the self-test's new vault", [](Self&) {},
       [](Self& t) { return error_of(vault_flows_of(*t.controller_).prepare_existing_or_new_vault()); }, main_file,
       "Could not write vault: " + too_large},
      {"the decoy vault", [](Self& t) { t.open_main_vault(); }, [](Self& t) { return t.run(t.make_decoy()); },
       [](Self& t) { return t.paths().decoy_vault_path(); }, "Could not save decoy vault: " + too_large},
      {"an export", [](Self& t) { t.open_main_vault(); },
       [](Self& t) { return error_of(t.controller_->export_vault_to_path(t.folder_ / "out" / "copy.quorinvault")); },
       [](Self& t) { return t.folder_ / "out" / "copy.quorinvault"; }, "Export failed: " + too_large},
  };
  for (const auto& c : kCases) {
    for (const Place place : {Place::At, Place::Under, Place::Over}) {
      SCOPED_TRACE(std::string(c.writer) + (place == Place::At      ? ", at the limit"
                                            : place == Place::Under ? ", a byte under"
                                                                    : ", a byte over"));
      restart();
      lift_limit();
      for (const auto& file : {paths().vault_path(), paths().decoy_vault_path(), paths().unlock_config_path(),
                               paths().previous_vault_path(), paths().legacy_notes_path()}) {
        std::filesystem::remove(file);
      }
      std::filesystem::remove_all(folder_ / "out");
      c.arrange(*this);
      const std::string before = file_text(c.target(*this));
      checks_ = 0;
      place_limit(place);
      const std::string outcome = c.write(*this);
      lift_limit();
      EXPECT_GT(checks_.load(), 0) << "the writer asked the store";
      if (place == Place::Over) {
        EXPECT_EQ(outcome, c.refusal);
        if (c.refusal.starts_with("<written")) continue;
        EXPECT_EQ(file_text(c.target(*this)), before) << "nothing was written";
      } else {
        EXPECT_EQ(outcome.find("128 MB"), std::string::npos) << outcome;
        EXPECT_NE(file_text(c.target(*this)), before);
        EXPECT_TRUE(core::read_vault_file(c.target(*this))) << "what was written reads back";
      }
    }
  }
}

// Save one byte over: the refusal says what to remove, the typed note stays
// queued (and nothing of it is on disk), and a later save that makes room
// takes it along.
TEST_F(VaultSizeLimitTest, ARefusedSaveKeepsTheTypedNoteQueuedUntilThereIsRoom) {
  open_main_vault();
  const std::string before = file_text(paths().vault_path());
  place_limit(Place::Over);
  controller_->handle_save(two_notes(), false);
  EXPECT_FALSE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(editor_->last_status(), kSaveTooLarge);
  EXPECT_EQ(file_text(paths().vault_path()), before);
  // Asked again (a sync cycle, an import), the queue still says why.
  editor_->statuses.clear();
  EXPECT_FALSE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(editor_->last_status(), kSaveTooLarge);

  lift_limit();
  EXPECT_TRUE(run(controller_->wait_for_saves(true)));
  const auto notes = notebook_on_disk(paths().vault_path(), key_).notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].body, "<p>what I typed</p>");
  EXPECT_EQ(editor_->last_status(), kSavedLocally);
}

// From 90 % of the limit on, every save says how full the vault is and what
// takes the room, in place of "Saved locally"; once there is room again, the
// status is the usual one.
TEST_F(VaultSizeLimitTest, ANearlyFullVaultSaysSoAfterEverySaveWithWhatTakesTheRoom) {
  open_main_vault();
  std::string data(300'000, 'A');
  auto with_file = [&](const std::string& text) {
    nlohmann::json notebook = two_notes();
    notebook["notes"][1]["body"] = "<p>" + text +
                                   R"(</p><a data-attachment="f.bin" href="data:application/)"
                                   R"(octet-stream;base64,)" +
                                   data + R"(">f.bin</a>)";
    return notebook;
  };
  controller_->handle_save(with_file("one"), false);
  ASSERT_TRUE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(editor_->last_status(), kSavedLocally);
  const std::uint64_t size = std::filesystem::file_size(paths().vault_path());

  struct Step {
    std::uint64_t limit;
    std::string status_starts;
  };
  const Step kSteps[] = {
      {size * 100 / 95, "The vault is 9"},
      {size * 2, std::string(kSavedLocally)},
  };
  for (const auto& step : kSteps) {
    fixed_limit_ = step.limit;
    controller_->handle_save(with_file("two" + std::to_string(step.limit)), false);
    ASSERT_TRUE(run(controller_->wait_for_saves(false)));
    const std::string status = editor_->last_status();
    EXPECT_TRUE(status.starts_with(step.status_starts)) << status;
    if (step.status_starts != kSavedLocally) {
      EXPECT_NE(status.find("attachments and images take 0.4 MB"), std::string::npos) << status;
    }
  }
}

// The real limit, to the byte, with real files: the store writes a vault of
// exactly 128 MiB (and one a byte smaller), which the reader reads, and
// refuses one a byte larger before creating anything.
TEST(VaultStoreLimitTest, TheStoreWritesWhatTheReaderReadsToTheByte) {
  quorin::testing::TempDir dir;
  const VaultStore store(platform::AppPaths(dir.path()), nullptr, nullptr);
  struct Case {
    std::uint64_t size;
    bool written;
  };
  const Case kCases[] = {
      {core::kVaultFileMaxBytes - 1, true}, {core::kVaultFileMaxBytes, true}, {core::kVaultFileMaxBytes + 1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    const auto path = dir.path() / ("vault-" + std::to_string(c.size) + ".quorinvault");
    const core::NotebookVault vault = vault_of_file_size(c.size);
    auto written = store.write_vault(path, vault);
    ASSERT_EQ(written.has_value(), c.written);
    if (!c.written) {
      EXPECT_TRUE(written.error().too_large());
      EXPECT_EQ(written.error().message, kVaultTooLarge);
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_EQ(std::filesystem::file_size(path), c.size);
    auto read = core::read_vault_file(path);
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(*read, vault);
  }
}

// A vault file that an older build let grow past the limit (136 MB, as three
// notes with one 24 MB attachment each made it) still opens from the data
// folder, where a file from elsewhere of that size is refused; it may be
// written again only no larger, and then only up to what the reader takes.
TEST(VaultStoreLimitTest, AVaultOverTheLimitOpensAndMayOnlyShrink) {
  quorin::testing::TempDir dir;
  const platform::AppPaths paths(dir.path());
  const VaultStore store(paths, nullptr, nullptr);
  const std::uint64_t over = 136'000'000;
  const core::NotebookVault legacy = vault_of_file_size(over);
  ASSERT_TRUE(platform::write_atomic(paths.vault_path(), legacy.to_canonical_json_bytes()->span(), true));

  auto opened = store.read(core::VaultRole::Main);
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, legacy);
  EXPECT_EQ(store.size_over_limit(*opened), over);
  EXPECT_EQ(core::read_vault_file(paths.vault_path()).error().kind(), core::CoreError::Kind::VaultFileTooLarge);

  core::NotebookVault smaller = legacy;
  smaller.payload = core::SharedBytes(legacy.payload.span().subspan(0, legacy.payload.size() - 3000));
  core::NotebookVault larger = legacy;
  core::Bytes grown(legacy.payload.span().begin(), legacy.payload.span().end());
  grown.resize(grown.size() + 3000);
  larger.payload = core::SharedBytes(grown);
  EXPECT_TRUE(store.check_size(smaller, {&legacy}));
  EXPECT_TRUE(store.check_size(legacy, {&legacy})) << "kept as it is (the previous vault of an import)";
  EXPECT_TRUE(store.check_size(larger, {&legacy}).error().too_large());
  EXPECT_TRUE(store.check_size(smaller).error().too_large()) << "not in place of the vault that was over";
  EXPECT_TRUE(store.check_size(larger, {&legacy, true})) << "the launch draft joins it";

  // Never past the ceiling: four times the limit (shown with a limit of 1000 bytes).
  const VaultStore small(paths, nullptr, nullptr, [](std::uint64_t) { return std::uint64_t{1000}; });
  const core::NotebookVault over_small = vault_of_file_size(1500);
  EXPECT_TRUE(small.check_size(vault_of_file_size(4000), {&over_small, true}));
  EXPECT_TRUE(small.check_size(vault_of_file_size(4001), {&over_small, true}).error().too_large());
}

// A vault over the limit opens and says by how much; a save that would make
// it larger is refused and kept, one that makes it smaller is written, and
// once it is under the limit every save is written again.
// A nearly full vault says so as it opens, with what takes the room.
TEST_F(VaultSizeLimitTest, ANearlyFullVaultSaysSoAsItOpens) {
  const std::string history = std::string(40'000, 'h');
  vault_with_pin(key_, "2468",
                 R"({"notes":[{"id":"n","title":"N","body":"<p>now</p>","created":1,"updated":2,"history":[)"
                 R"({"title":"N","body":"<p>)" +
                     history + R"(</p>","date":1}]}],"sort":"title"})");
  fixed_limit_ = std::filesystem::file_size(paths().vault_path()) * 100 / 92;
  login_with("2468");
  auto opened = run(vault_flows_of(*controller_).open_library(nlohmann::json::object()));
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());
  EXPECT_TRUE(editor_->last_status().starts_with("The vault is 9")) << editor_->last_status();
  EXPECT_NE(editor_->last_status().find("history versions take"), std::string::npos) << editor_->last_status();
}

TEST_F(VaultSizeLimitTest, AVaultOverTheLimitOpensSaysSoAndTakesChangesThatShrinkIt) {
  std::string notes;
  for (int i = 0; i < 3; ++i) {
    notes += std::string(i == 0 ? "" : ",") + R"({"id":"n)" + std::to_string(i) + R"(","title":"Note )" +
             std::to_string(i) + R"(","body":"<p>)" + std::string(3000, static_cast<char>('a' + i)) +
             R"(</p>","created":1,"updated":1})";
  }
  vault_with_pin(key_, "2468", R"({"notes":[)" + notes + R"(],"sort":"title"})");
  const std::uint64_t legacy_size = std::filesystem::file_size(paths().vault_path());
  // One note of the three is about 4 KB of the file: removing one leaves it
  // over the limit, removing two takes it under.
  fixed_limit_ = legacy_size - 6000;
  login_with("2468");
  auto opened = run(vault_flows_of(*controller_).open_library(nlohmann::json::object()));
  ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error());
  EXPECT_TRUE(editor_->last_status().starts_with("This vault is ")) << editor_->last_status();
  EXPECT_NE(editor_->last_status().find("Delete notes or history versions you no longer need"), std::string::npos);

  auto snapshot = [](std::initializer_list<int> kept, int typed) {
    nlohmann::json list = nlohmann::json::array();
    for (int i : kept) {
      list.push_back({{"id", "n" + std::to_string(i)},
                      {"title", "Note " + std::to_string(i)},
                      {"body", "<p>" + std::string(3000, static_cast<char>('a' + i)) + "</p>"},
                      {"created", 1},
                      {"updated", 1}});
    }
    for (int i = 0; i < typed; ++i) {
      list.push_back({{"id", "t" + std::to_string(i)},
                      {"title", "Typed"},
                      {"body", "<p>typed</p>"},
                      {"created", 2},
                      {"updated", 2}});
    }
    return nlohmann::json{{"notes", list}, {"sort", "title"}};
  };
  const std::string before = file_text(paths().vault_path());
  controller_->handle_save(snapshot({0, 1, 2}, 1), false);
  EXPECT_FALSE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(editor_->last_status(), kSaveTooLarge);
  EXPECT_EQ(file_text(paths().vault_path()), before);

  // Still over the limit, but smaller: written, and the status still says so.
  controller_->handle_save(snapshot({0, 1}, 1), false);
  EXPECT_TRUE(run(controller_->wait_for_saves(false)));
  EXPECT_TRUE(editor_->last_status().starts_with("This vault is ")) << editor_->last_status();
  EXPECT_EQ(notebook_on_disk(paths().vault_path(), key_).notes.size(), 3u);
  EXPECT_GT(std::filesystem::file_size(paths().vault_path()), fixed_limit_.load());

  // Under the limit: saved as usual, larger or not.
  controller_->handle_save(snapshot({0}, 1), false);
  EXPECT_TRUE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(editor_->last_status(), kSavedLocally);
  controller_->handle_save(snapshot({0}, 3), false);
  EXPECT_TRUE(run(controller_->wait_for_saves(false)));
  EXPECT_EQ(editor_->last_status(), kSavedLocally);
  EXPECT_EQ(notebook_on_disk(paths().vault_path(), key_).notes.size(), 4u);
  EXPECT_LE(std::filesystem::file_size(paths().vault_path()), fixed_limit_.load());
}

}  // namespace
}  // namespace vault_size_limit_test
}  // namespace quorin::desktop
