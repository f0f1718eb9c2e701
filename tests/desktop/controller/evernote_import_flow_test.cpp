// The Evernote import flow on real vault files: new notes are appended to
// the open vault (main or decoy) in one atomic write, a second import of the
// same export adds nothing, an edit saved while the export is converted is
// kept, and every refusal or failure leaves the vault file as it was.
#include <gtest/gtest.h>

#include "core/evernote/evernote_import.hpp"
#include "platform/atomic_file.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace evernote_import_flow_test {
namespace {

using quorin::testing::read_file;
using quorin::testing::VaultFlowTest;

constexpr const char* kExisting =
    R"({"notes":[{"id":"a","title":"Mine","body":"<p>mine</p>","created":1,"updated":1}],"sort":"title"})";

std::string enex_note(const std::string& title, const std::string& body) {
  return "<note><title>" + title + "</title><content><![CDATA[<en-note>" + body +
         "</en-note>]]></content><created>20200102T030405Z</created></note>";
}

std::string enex(const std::string& notes) {
  return "<?xml version=\"1.0\"?><en-export>" + notes + "</en-export>";
}

class EvernoteImportFlowTest : public VaultFlowTest {
 protected:
  void SetUp() override {
    adjust_deps_ = [this](HostDeps& deps) {
      deps.write_file = [this](const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool create) {
        if (fail_writes_) {
          return platform::PlatformResult<void>(std::unexpected(platform::PlatformError::message("disk full")));
        }
        return platform::write_atomic(path, bytes, create);
      };
    };
    VaultFlowTest::SetUp();
    vault_ = write_vault(key_, kExisting);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
  }

  std::filesystem::path export_file(const std::string& contents) {
    const auto path = exports_ / ("export-" + std::to_string(++files_) + ".enex");
    quorin::testing::put_file(path, contents);
    return path;
  }

  std::expected<EvernoteImportResult, std::string> import(const std::filesystem::path& path, bool page_idle = true) {
    {
      std::lock_guard lock(editor_->mutex);
      editor_->begin_pull_answers.push_back(page_idle);
    }
    return run(controller_->import_evernote_from_path(path));
  }

  std::vector<std::string> titles_on_disk(core::VaultRole role = core::VaultRole::Main) {
    const auto path = role == core::VaultRole::Main ? paths().vault_path() : paths().decoy_vault_path();
    std::vector<std::string> titles;
    for (const auto& note : notebook_on_disk(path, key_).notes) titles.push_back(note.title);
    return titles;
  }

  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
  quorin::testing::TempDir exports_;
  bool fail_writes_ = false;
  int files_ = 0;
};

TEST_F(EvernoteImportFlowTest, AddsNewNotesOnceAndReportsTheCount) {
  const auto path = export_file(enex(enex_note("One", "<div onclick=\"x()\">1</div>") + enex_note("Two", "2") +
                                     enex_note("One", "<div onclick=\"x()\">1</div>")));
  auto first = import(path);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->added, 2u);  // the repeated note of the export counts once
  EXPECT_EQ(first->converted, 3u);
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine", "One", "Two"}));
  const auto notebook = notebook_on_disk(paths().vault_path(), key_);
  EXPECT_EQ(notebook.sort, "title");
  EXPECT_EQ(notebook.notes[1].body, "<div>1</div>");
  EXPECT_TRUE(notebook.notes[1].id->starts_with("evernote-"));
  EXPECT_EQ(editor_->last_status(), "Imported 2 notes");
  EXPECT_EQ(editor_->reloads, 1);
  EXPECT_EQ(controller_->current_vault()->id, vault_.id);

  // The same export again adds nothing, and the count says so.
  auto again = import(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine", "One", "Two"}));
  EXPECT_EQ(editor_->last_status(), "Imported 0 notes");

  // The editing block set for the import is lifted at its end.
  std::lock_guard lock(editor_->mutex);
  ASSERT_FALSE(editor_->progress.empty());
  EXPECT_FALSE(editor_->progress.back().block_editing);
}

TEST_F(EvernoteImportFlowTest, KeepsAnEditSavedWhileTheExportIsConverted) {
  const auto path = export_file(enex(enex_note("New", "n")));
  // The page saves an edit of its note right as the import begins.
  editor_->on_request = [this](const std::string& name) {
    if (name != "beginPull") return;
    nlohmann::json note = {{"id", "a"}, {"title", "Mine"}, {"body", "<p>edited</p>"}, {"created", 1}, {"updated", 2}};
    controller_->handle_save({{"note", note}, {"sort", "title"}}, true);
  };
  auto imported = import(path);
  ASSERT_TRUE(imported) << imported.error();
  const auto notebook = notebook_on_disk(paths().vault_path(), key_);
  ASSERT_EQ(notebook.notes.size(), 2u);
  EXPECT_EQ(notebook.notes[0].body, "<p>edited</p>");
  EXPECT_EQ(notebook.notes[1].title, "New");

  // The next save starts from the notebook the import wrote, never from one before it.
  nlohmann::json later = {{"id", "a"}, {"title", "Mine"}, {"body", "<p>later</p>"}, {"created", 1}, {"updated", 3}};
  controller_->handle_save({{"note", later}, {"sort", "title"}}, true);
  ASSERT_TRUE(run(controller_->wait_for_saves(true)));
  const auto saved = notebook_on_disk(paths().vault_path(), key_);
  ASSERT_EQ(saved.notes.size(), 2u);
  EXPECT_EQ(saved.notes[0].body, "<p>later</p>");
  EXPECT_EQ(saved.notes[1].title, "New");
}

TEST_F(EvernoteImportFlowTest, RefusalsAndFailuresLeaveTheVaultAsItWas) {
  struct Case {
    const char* name;
    std::string contents;  // empty: no file at all
    bool page_idle = true;
    bool fail_writes = false;
    std::string error_start;
  };
  const Case kCases[] = {
      {"open edit", enex(enex_note("X", "x")), false, false, "Finish editing before importing notes."},
      {"missing file", "", true, false, "Evernote import failed: I/O error: "},
      {"malformed export", enex("<note><title>X</note>"), true, false,
       "Evernote import failed: Could not parse Evernote export: end tag </note> does not match <title>"},
      {"truncated export", enex(enex_note("X", "x")).substr(0, 60), true, false,
       "Evernote import failed: Could not parse Evernote export: "},
      {"vault cannot be written", enex(enex_note("X", "x")), true, true, "disk full"},
  };
  const auto before = read_file(paths().vault_path());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fail_writes_ = c.fail_writes;
    const auto path = c.contents.empty() ? exports_ / "missing.enex" : export_file(c.contents);
    const std::size_t statuses = editor_->status_texts().size();
    auto imported = import(path, c.page_idle);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().starts_with(c.error_start)) << imported.error();
    EXPECT_EQ(read_file(paths().vault_path()), before);
    EXPECT_TRUE(*controller_->current_vault() == vault_);
    // Only the refusal for an open edit leaves a status of its own; the
    // progress of a failed conversion does not stay on the line.
    const auto texts = editor_->status_texts();
    const std::string last = texts.size() > statuses ? texts.back() : std::string();
    EXPECT_FALSE(last.starts_with("Imported")) << last;
    EXPECT_FALSE(last.starts_with("Importing")) << last;
  }
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(paths().vault_path().parent_path())) {
    leftovers.push_back(entry.path().filename().string());
  }
  // Nothing but the vault file: no temporary file stays behind.
  EXPECT_EQ(leftovers, std::vector<std::string>{paths().vault_path().filename().string()});
}

TEST_F(EvernoteImportFlowTest, ImportsIntoTheDecoyVault) {
  auto decoy = write_vault(key_, R"({"notes":[],"sort":"updated"})", core::VaultRole::Decoy);
  controller_->install_unlocked_vault_for_role(core::VaultRole::Decoy, decoy, key_, std::nullopt);
  auto imported = import(export_file(enex(enex_note("Hidden", "h"))));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->added, 1u);
  EXPECT_EQ(titles_on_disk(core::VaultRole::Decoy), (std::vector<std::string>{"Hidden"}));
  EXPECT_EQ(titles_on_disk(), (std::vector<std::string>{"Mine"}));
}

TEST_F(EvernoteImportFlowTest, NeedsAnOpenVault) {
  restart();
  auto imported = import(export_file(enex(enex_note("X", "x"))));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "No vault is unlocked.");
}

}  // namespace
}  // namespace evernote_import_flow_test
}  // namespace quorin::desktop
