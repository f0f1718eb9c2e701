// The application menu: its layout in both modes, the enable table, and what
// the items do, chosen through the fake shell against a controller on real
// files; and the main window's close through the window-event handler with
// its two confirmations.
#include "desktop/menu/app_menu.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/s3/self_test_s3_transport.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault_file.hpp"
#include "desktop/app/window_events.hpp"
#include "desktop/dialogs/dialog_rpc_registry.hpp"
#include "desktop/dialogs/sensitive_window_state.hpp"
#include "desktop/media/desktop_prefs.hpp"
#include "desktop/media/media_runtime.hpp"
#include "desktop/pages/window_labels.hpp"
#include "support/controller_test_access.hpp"
#include "support/fake_shell.hpp"
#include "support/note_fixtures.hpp"
#include "support/scripted_s3_transport.hpp"
#include "support/sync_test_device.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace app_menu_test {
namespace {

using namespace std::chrono_literals;
using quorin::testing::FakeShell;
using quorin::testing::VaultFlowTest;
using shell::MenuItem;

// The note "a" is the one the close test edits again: it sends the same id with updated 9 against
// the 1 here, and then reads the front note's title from disk. Changing the id here would turn
// that edit into a second note.
constexpr const char* kNotes =
    R"({"notes":[{"id":"a","title":"Kept","body":"<p>one</p>","created":1,"updated":1}],"sort":"updated"})";

// The ids (or "-" for a separator, the label for a standard item) of one submenu.
std::vector<std::string> entries(const MenuItem& submenu) {
  std::vector<std::string> found;
  for (const auto& item : submenu.items) {
    if (item.kind == MenuItem::Kind::separator) {
      found.emplace_back("-");
    } else {
      // Quit carries an id and so appears as menu_ids::kQuit in the expected lists, while About,
      // Undo or Paste have an empty id and appear by label.
      found.push_back(item.id.empty() ? item.label : item.id);
    }
  }
  return found;
}

using Entries = std::vector<std::string>;

TEST(AppMenuTest, TheFullAndTheDecoyMenuHoldThePartsItems) {
  // A default state is enough here, since this test looks at layout, labels and the checkmark,
  // never at what is enabled. The last argument of build_app_menu is the checkmark of
  // video_previews: true for the full menu, false for the decoy one.
  const MenuEnableState state;
  const AppMenu full = build_app_menu(MenuMode::Main, state, true);
  // Fatal on purpose, because the lines below index bar[0] to bar[2].
  ASSERT_EQ(full.bar.size(), 3u);
  EXPECT_EQ(full.bar[0].label, "QuorinNote");
  EXPECT_EQ(full.bar[1].label, "&File");
  EXPECT_EQ(full.bar[2].label, "&Edit");
  EXPECT_EQ(entries(full.bar[0]),
            (Entries{"About QuorinNote", "-", "settings", "video_previews", "-", std::string(menu_ids::kQuit)}));
  EXPECT_EQ(entries(full.bar[1]), (Entries{"import_evernote", "-", "import_vault", "export_vault", "restore_previous",
                                           "-", "sync_settings", "sync_now", "-", "recovery_key", "-", "lock_vault"}));
  EXPECT_EQ(entries(full.bar[2]), (Entries{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_TRUE(shell::find_menu_item(full.bar, "video_previews")->checked);
  // Ten is settings and video_previews plus the eight File items with ids; Quit has an id too but
  // gets no handle. A new item that needs enabling or checking changes this count.
  EXPECT_EQ(full.handles.items().size(), 10u);

  const AppMenu decoy = build_app_menu(MenuMode::Decoy, state, false);
  EXPECT_EQ(entries(decoy.bar[1]), (Entries{"import_evernote", "-", "lock_vault"}));
  // The decoy File menu drops six of its eight items (vault import, export and restore, both sync
  // items and the recovery key), which takes the handles from 10 to 4.
  EXPECT_EQ(decoy.handles.items().size(), 4u);
  EXPECT_FALSE(shell::find_menu_item(decoy.bar, "video_previews")->checked);

  struct Label {
    const char* id;
    const char* label;
    const char* accelerator;
  };
  // An empty accelerator means the item has no shortcut, and that is compared as well. The
  // ellipsis in these labels is the single character, not three dots, so a label typed with dots
  // fails.
  const Label kLabels[] = {
      {"settings", "Settings…", "CmdOrCtrl+,"},
      {"video_previews", "Show Video Previews in List", ""},
      {"import_evernote", "Import Evernote Export…", ""},
      {"lock_vault", "Lock Vault", "CmdOrCtrl+L"},
      {"import_vault", "Import Vault from File…", ""},
      {"export_vault", "Export Vault to File…", ""},
      {"restore_previous", "Restore Previous Vault…", ""},
      {"sync_settings", "Sync Settings…", ""},
      {"sync_now", "Sync Now", "CmdOrCtrl+R"},
      {"recovery_key", "Recovery Key…", "CmdOrCtrl+Shift+K"},
  };
  for (const auto& l : kLabels) {
    const MenuItem* item = shell::find_menu_item(full.bar, l.id);
    ASSERT_NE(item, nullptr) << l.id;
    EXPECT_EQ(item->label, l.label);
    EXPECT_EQ(item->accelerator, l.accelerator);
  }
}

TEST(AppMenuTest, EachItemIsEnabledExactlyByTheTable) {
  MenuEnableState ready;
  ready.vault_open = ready.key_present = ready.replace_allowed = true;
  // The lambda holds its own copy of ready and changes a fresh copy on each call, so no case leaks
  // a flag into the next.
  auto with = [ready](auto change) {
    MenuEnableState state = ready;
    change(state);
    return state;
  };
  // Ids in the order: settings, import_evernote, lock_vault, import_vault,
  // export_vault, restore_previous, sync_settings, sync_now, recovery_key.
  const std::string_view kIds[] = {"settings",         "import_evernote", "lock_vault", "import_vault", "export_vault",
                                   "restore_previous", "sync_settings",   "sync_now",   "recovery_key"};
  struct Case {
    const char* name;
    MenuEnableState state;
    const char* enabled;  // one digit per id above
  };
  // Read each string by position against kIds. In the first row, 111110101, the zeros are the
  // sixth and eighth places: restore_previous, which waits for a previous vault, and sync_now,
  // which waits for a configured sync. The second row sets both flags and gets nine ones. The
  // closing row sets them too, so that its zeros can come from closing alone and not from a
  // missing sync.
  const Case kCases[] = {
      {"ready, nothing else", ready, "111110101"},
      {"ready with sync and a previous vault",
       with([](auto& s) { s.sync_configured = s.previous_vault_exists = true; }), "111111111"},
      {"launch draft", MenuEnableState{.composing_at_launch = true}, "000000000"},
      {"closing", with([](auto& s) { s.closing = true, s.sync_configured = s.previous_vault_exists = true; }),
       "000000000"},
      {"vault without key", with([](auto& s) { s.key_present = false, s.replace_allowed = false; }), "000010100"},
      {"replacing", with([](auto& s) { s.replace_in_progress = true, s.replace_allowed = false; }), "000000001"},
      {"sensitive display", with([](auto& s) { s.sensitive_display_in_progress = true, s.replace_allowed = false; }),
       "110010100"},
      {"decoy", with([](auto& s) { s.decoy_open = true, s.replace_allowed = false; }), "111000000"},
  };
  for (const auto& c : kCases) {
    std::string got;
    // Building the whole row before comparing makes a failure print all nine digits at once, next
    // to the expected ones, instead of stopping at a single item.
    for (auto id : kIds) got += menu_item_enabled(id, c.state) ? '1' : '0';
    EXPECT_EQ(got, c.enabled) << c.name;
    // The preview toggle stays enabled in every state of the table, even while closing, which is
    // why it is checked here and has no digit in the strings.
    EXPECT_TRUE(menu_item_enabled("video_previews", c.state)) << c.name;
  }
}

// The menu installed on a fake shell over a controller with an unlocked vault.
class MenuActionTest : public VaultFlowTest {
 protected:
  // The order matters: the vault is installed before the menu is built, because build_app_menu
  // takes the enable state as it is at that moment. With no vault open, items such as export_vault
  // would start disabled, and the shell refuses to choose a disabled item.
  void SetUp() override {
    VaultFlowTest::SetUp();
    vault_ = vault_with_pin(key_, "2468", kNotes);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault_, key_, std::nullopt);
    AppMenu menu = build_app_menu(MenuMode::Main, controller_->menu_enable_state(), false);
    // Only the bar goes to the shell; the handles of this menu are dropped, as the tests on this
    // fixture do not update the enable state later.
    ASSERT_TRUE(shell_.set_menu_bar(std::string(kMainWindowLabel), std::move(menu.bar)));
    shell_.set_menu_handler([this](std::string_view id) { handle_menu_action(shell_, controller_, editor_, id); });
  }

  // The handler set on this shell captures the fixture and uses the base class's controller_ and
  // editor_. Members of a derived class are destroyed before those of its base, so the shell goes
  // first.
  FakeShell shell_;
  core::VaultKey key_ = *core::VaultKey::generate();
  core::NotebookVault vault_;
};

// The menu starts with previews off, so the first choice turns them on and the second turns them
// off. The second runs with the file blocked, and the page must still hear the new value.
TEST_F(MenuActionTest, ThePreviewToggleWritesThePreferenceAndTellsThePageEvenWhenTheWriteFails) {
  ASSERT_TRUE(shell_.choose_menu_item("video_previews"));
  EXPECT_TRUE(DesktopPrefs::load(folder_.path()).show_video_previews);
  ASSERT_EQ(editor_->media_events.size(), 1u);
  EXPECT_EQ(editor_->media_events[0], (nlohmann::json{{"kind", "prefs"}, {"showVideoPreviews", true}}));

  // The preferences file's name taken by a folder: the write fails.
  std::filesystem::remove(folder_.path() / kPreferencesFileName);
  // The old file has to be removed first, since create_directories cannot make a folder where a
  // file has the name. The inner folder keeps it from being empty, so a plain remove cannot clear
  // it out of the way either.
  std::filesystem::create_directories(folder_.path() / kPreferencesFileName / "blocker");
  ASSERT_TRUE(shell_.choose_menu_item("video_previews"));
  // Only the start is compared, because the rest is the reason for the failure, whose wording can
  // differ between systems.
  EXPECT_TRUE(editor_->last_status().starts_with("Could not save the preference: ")) << editor_->last_status();
  ASSERT_EQ(editor_->media_events.size(), 2u);
  EXPECT_EQ(editor_->media_events[1], (nlohmann::json{{"kind", "prefs"}, {"showVideoPreviews", false}}));
}

TEST_F(MenuActionTest, TheExportPickerWritesTheFileOrShowsWhyNot) {
  const auto elsewhere = folder_.path() / "out" / "mine.quorinvault";
  // A picked file has three shapes: an empty optional when the user cancels, an error string when
  // the choice cannot be turned into a path, and a path otherwise. An empty status or notice in a
  // case means that none may be shown.
  struct Case {
    const char* name;
    shell::PickedFile pick;
    const char* status;
    const char* notice;  // the "export_error" notice's message, or empty
  };
  const Case kCases[] = {
      {"cancelled", std::optional<std::filesystem::path>(), "", ""},
      {"unresolvable", std::unexpected(std::string("not a local file")), "",
       "Could not resolve export path: not a local file"},
      {"own file", std::optional(paths().vault_path()), "",
       "Choose a different location. The export cannot replace QuorinNote’s own vault files."},
      {"elsewhere", std::optional(elsewhere), "Vault exported", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since last_status would otherwise still return the text of an earlier
    // one and the notices would add up.
    editor_->statuses.clear();
    editor_->notices.clear();
    ASSERT_TRUE(shell_.choose_menu_item("export_vault"));
    // The picker need not be open yet when choose_menu_item returns, so the test waits for it.
    // After answer_picker there is no wait: the outcome is expected to be there once that call
    // returns.
    ASSERT_TRUE(shell_.wait_for_picker()) << "the export's save picker";
    auto shown = shell_.oldest_picker();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->saving);
    EXPECT_EQ(shown->filter.name, "QuorinNote Vault");
    EXPECT_EQ(shown->filter.extensions, (std::vector<std::string>{"quorinvault"}));
    ASSERT_TRUE(shell_.answer_picker(c.pick));
    EXPECT_EQ(editor_->last_status(), c.status);
    if (*c.notice == '\0') {
      EXPECT_TRUE(editor_->notices.empty());
    } else {
      // The whole list is compared, so a second notice fails the case as much as a wrong text
      // does.
      EXPECT_EQ(editor_->notices,
                (std::vector<std::pair<std::string, std::string>>{{"export_error", std::string(c.notice)}}));
    }
  }
  // The status only claims success; reading the file back shows that a vault was really written
  // there. The last case is the one that writes it.
  EXPECT_TRUE(core::read_vault_file(elsewhere));
}

// A vault export holds the notes but not their videos: before the save
// picker opens, a notice names each video left out and where it is; after
// the file is written, the status line says so again. With a bucket, a video
// only on this device is on its way there, and one another device uploaded
// is in it.
class ExportVideosTest : public MenuActionTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that the hook is in place when the controller's dependencies
    // are put together; the controller then sends its S3 requests to the scripted transport.
    adjust_deps_ = [this](HostDeps& deps) { deps.s3_transport = transport_; };
    MenuActionTest::SetUp();
  }

  // Answers every request: the HEAD of the video another device uploaded is
  // found, everything else is not (this device's upload never gets far).
  std::shared_ptr<core::s3::testing::ScriptedTransport> transport_ =
      std::make_shared<core::s3::testing::ScriptedTransport>([this](const core::s3::S3HttpRequest& request) {
        // The id is looked for anywhere in the path, so the test does not depend on how the object
        // keys are laid out around it.
        if (request.method == "HEAD" && request.url.path.find(elsewhere_id_) != std::string::npos) {
          return core::s3::testing::answer(200, "", {{"Content-Length", "4096"}});
        }
        return core::s3::testing::answer(404);
      });
  // The transport's lambda reads this through the fixture when a request comes, not while
  // transport_ is being initialised above it, so the order of the two members does not matter
  // there.
  const std::string elsewhere_id_ = std::string(32, 'b');
};

TEST_F(ExportVideosTest, AnExportSaysWhichVideosItLeavesOutAndWhereTheyAre) {
  // One video on this device, one that only its note knows of here.
  const auto clip = folder_.path() / "clip.mp4";
  // An MP4's boxes (its type, then a movie box), so the file is taken for the whole video its name says.
  quorin::testing::put_file(clip, std::string("\0\0\0\x18"
                                              "ftypisom",
                                              12) +
                                      std::string(12, '\0') + std::string("\0\0\x13\x90moov", 8) +
                                      std::string(5000, 'v'));
  // The box sizes in the clip add up: 0x18 is 24, the 12 bytes given plus 12 zeros, and 0x1390 is
  // 5008, an 8-byte header plus 5000 bytes of filler. Changing the filler means changing that
  // size. The explicit lengths 12 and 8 are needed because the literals contain zero bytes, and
  // the first literal is split so that the f of ftyp is not read as part of the hex escape.
  auto here = media_runtime(*controller_).ingest_video_path(clip, 1, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(here) << here.error();
  core::NotebookState notebook;
  // A note without a video, so that the texts must count 2 videos and not 3 notes.
  notebook.notes.push_back(quorin::testing::make_note("p", "Plain"));
  notebook.notes.push_back(quorin::testing::make_note("t", "Trip"));
  notebook.notes.back().video = nlohmann::json{{"id", here->id}, {"name", "Trip.mp4"}};
  notebook.notes.push_back(quorin::testing::make_note("m", "Meeting"));
  notebook.notes.back().video = nlohmann::json{{"id", elsewhere_id_}, {"name", "Talk.mov"}};
  // The call hands back the vault with the new notebook, while vault_ still holds the old one.
  // Each case below therefore installs *written and takes only the id from vault_.
  auto written = controller_->persist_vault_state_for_role(core::VaultRole::Main, vault_, key_, notebook);
  ASSERT_TRUE(written);

  core::sync::S3SyncConfig bucket;
  bucket.endpoint = "https://s3.example.com";
  bucket.region = "auto";
  bucket.bucket = "notes";
  bucket.access_key_id = "AKID";
  bucket.notify_url = "off";
  struct Case {
    const char* name;
    bool with_bucket;
    const char* notice;
    const char* status;
  };
  // Both rows name the same two videos in the order of their notes, and only the places differ.
  // Trip.mp4 goes from "on this device only" to "still being uploaded", Talk.mov from "not on this
  // device" to "in the S3 / R2 bucket", which rests on the scripted 200 for its HEAD.
  const Case kCases[] = {
      {"without a bucket", false,
       "The export will hold your notes, but not the 2 videos of your video notes. They stay where they are: "
       "\u201CTrip.mp4\u201D in \u201CTrip\u201D: on this device only; \u201CTalk.mov\u201D in \u201CMeeting\u201D: "
       "not on this device. Keep them there, or keep a copy of each with Save Video\u2026 in its note.",
       "Vault exported without its 2 videos, which stay where they are: \u201CTrip.mp4\u201D in \u201CTrip\u201D: on "
       "this device only; \u201CTalk.mov\u201D in \u201CMeeting\u201D: not on this device."},
      {"with a bucket", true,
       "The export will hold your notes, but not the 2 videos of your video notes. They stay where they are: "
       "\u201CTrip.mp4\u201D in \u201CTrip\u201D: on this device, still being uploaded to the S3 / R2 bucket; "
       "\u201CTalk.mov\u201D in \u201CMeeting\u201D: in the S3 / R2 bucket. Keep them there, or keep a copy of each "
       "with Save Video\u2026 in its note.",
       "Vault exported without its 2 videos, which stay where they are: \u201CTrip.mp4\u201D in \u201CTrip\u201D: on "
       "this device, still being uploaded to the S3 / R2 bucket; \u201CTalk.mov\u201D in \u201CMeeting\u201D: in the "
       "S3 / R2 bucket."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<core::sync::VaultSyncSettings> settings;
    if (c.with_bucket) {
      settings = core::sync::VaultSyncSettings{vault_.id, bucket, std::nullopt};
      // The secret is kept in its own store under the vault's id, apart from the settings. It is
      // saved before the install, so it can be found as soon as the controller has the bucket.
      ASSERT_TRUE(controller_->deps().s3_secret_store->save_secret(vault_.id, "secret"));
    }
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, *written, key_, settings);
    {
      // The block releases the mutex before the menu item is chosen, so it is not held while the
      // export puts up its notice through the same dialog host.
      std::lock_guard lock(dialogs_->mutex);
      dialogs_->requests.clear();
    }
    editor_->statuses.clear();
    // Each case writes to a file of its own, so the second cannot pass on what the first one left.
    const auto target = folder_.path() / "out" / (std::string(c.name) + ".quorinvault");

    ASSERT_TRUE(shell_.choose_menu_item("export_vault"));
    ASSERT_TRUE(shell_.wait_for_picker()) << "the export's save picker";
    // The notice came first, and the picker opened once it was dismissed.
    EXPECT_EQ(quorin::testing::notices(*dialogs_),
              (std::vector<std::pair<std::string, std::string>>{{"Videos are not part of the export", c.notice}}));
    // Still no status at this point: the line about the videos left behind may appear only after
    // the file is written.
    EXPECT_TRUE(editor_->statuses.empty());
    ASSERT_TRUE(shell_.answer_picker(std::optional(target)));
    EXPECT_EQ(editor_->last_status(), c.status);
    // The export keeps the video notes (their videos stay behind).
    auto exported = core::read_vault_file(target);
    ASSERT_TRUE(exported);
    // The export opens with the vault's own key, and all three notes are in it, the two with
    // videos included.
    auto opened = exported->open(key_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(core::sync::NoteSync::state(opened->span(), exported->id)->notes.size(), 3u);
  }
}

TEST_F(MenuActionTest, TheEvernotePickerImportsOrShowsWhyNot) {
  const auto good = folder_.path() / "notes.enex";
  quorin::testing::put_file(good,
                            "<en-export><note><title>From Evernote</title><content>&lt;en-note&gt;hi&lt;/en-note&gt;"
                            "</content></note></en-export>");
  const auto bad = folder_.path() / "bad.enex";
  // The end tag that does not match starts at byte 25: 11 for the en-export tag, 6 for note, 7 for
  // title and 1 for the x. The malformed case expects exactly that number, so editing this text
  // moves it.
  quorin::testing::put_file(bad, "<en-export><note><title>x</note></en-export>");
  using Notices = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    shell::PickedFile pick;
    const char* status;  // the status the import ends with, or empty when none runs
    Notices notices;
  };
  // The good import comes last, so the title check after the loop sees what it added.
  const Case kCases[] = {
      {"cancelled", std::optional<std::filesystem::path>(), "", {}},
      {"unresolvable",
       std::unexpected(std::string("not a local file")),
       "",
       {{"import_error", "Could not resolve selected file: not a local file"}}},
      {"malformed",
       std::optional(bad),
       "",
       {{"import_error",
         "Evernote import failed: Could not parse Evernote export: end tag </note> does not match <title> at byte "
         "25"}}},
      {"imported", std::optional(good), "Imported 1 notes", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(editor_->mutex);
      editor_->statuses.clear();
      editor_->notices.clear();
      // Assigned rather than appended: a case that ends before the page is asked leaves its answer
      // unused, and it must not pile up for the next one.
      editor_->begin_pull_answers = {true};
    }
    ASSERT_TRUE(shell_.choose_menu_item("import_evernote"));
    // Unlike the export, this picker is already open when choose_menu_item returns, so there is no
    // wait.
    auto shown = shell_.oldest_picker();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->saving);
    EXPECT_EQ(shown->filter.name, "Evernote Export");
    EXPECT_EQ(shown->filter.extensions, (std::vector<std::string>{"enex"}));
    ASSERT_TRUE(shell_.answer_picker(c.pick));
    // The import runs as a task: wait for its outcome, a status or a notice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A case with a status is settled when that status is the latest one, the others when the
    // expected number of notices is there. For the cancelled case that number is 0, so it is
    // settled at once. The lock is taken anew for each look, which lets the import write in
    // between.
    const auto settled = [&] {
      std::lock_guard lock(editor_->mutex);
      return std::string_view(c.status).empty() ? editor_->notices.size() == c.notices.size()
                                                : !editor_->statuses.empty() && editor_->statuses.back() == c.status;
    };
    while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Taken only after the loop, as settled locks the same mutex itself and the import needs it to
    // report.
    std::lock_guard lock(editor_->mutex);
    EXPECT_EQ(editor_->notices, c.notices);
  }
  std::vector<std::string> titles;
  // The titles are read from the vault file and not from the controller, so the import must have
  // been saved. The imported note is expected behind the one from kNotes.
  for (const auto& note : notebook_on_disk(paths().vault_path(), key_).notes) titles.push_back(note.title);
  EXPECT_EQ(titles.back(), "From Evernote");
}

// Sync Now over a synced device on the in-memory S3 endpoint: the item runs
// the controller's sync (asking the page first) and follows its sync state.
TEST(SyncNowMenuTest, SyncNowRunsTheControllersSyncAndFollowsItsState) {
  using core::s3::SelfTestS3Transport;
  using quorin::testing::eventually;
  Runtime runtime{3, 3};
  const core::VaultKey key = *core::VaultKey::generate();
  // The span points into the temporary JSON, which lives until the end of this full expression and
  // so outlasts the call that reads it.
  const auto vault = *core::NotebookVault::new_without_recovery_backup(
      core::to_compact_json(core::NotebookState{{quorin::testing::make_note("a", "A")}, "updated", std::nullopt})
          .span(),
      key);
  core::sync::S3SyncConfig config = SelfTestS3Transport::s3_config();
  config.notify_url = "off";
  {
    quorin::testing::SyncTestDevice device(runtime, vault, key,
                                           {std::make_shared<SelfTestS3Transport>(), config,
                                            std::string(SelfTestS3Transport::kSecretAccessKey), nullptr, nullptr});
    ASSERT_TRUE(device.cycle(runtime, true, true, false));  // binds the vault to the empty bucket
    // Nothing may still be running when the secret loads are counted below, or a late load would
    // be taken for a run started by the menu.
    ASSERT_TRUE(device.idle());
    FakeShell shell;
    AppMenu menu = build_app_menu(MenuMode::Main, device.controller().menu_enable_state(), false);
    ASSERT_TRUE(shell.set_menu_bar(std::string(kMainWindowLabel), std::move(menu.bar)));
    shell.set_menu_handler(
        [&](std::string_view id) { handle_menu_action(shell, device.shared(), device.shared_editor(), id); });
    // The number of secret loads stands for the number of sync runs: a refused run leaves it as it
    // is, and one that goes ahead adds one.
    const int runs_before = device.secrets().loads.load();

    // The page holds an open edit: no run, and the status says why.
    device.editor().can_reload_answers.push_back(false);
    ASSERT_TRUE(shell.choose_menu_item("sync_now"));
    ASSERT_TRUE(eventually([&] { return device.editor().last_status() == "Finish editing before pulling changes"; }));
    EXPECT_EQ(device.secrets().loads.load(), runs_before);

    // The page can reload: one foreground pull runs to its end.
    device.editor().can_reload_answers.push_back(true);
    // A run that goes ahead asks the page twice, first whether it can reload and then to begin the
    // pull, so both answers are queued. The refused run above ended at the first question and
    // needed one.
    device.editor().begin_pull_answers.push_back(true);
    ASSERT_TRUE(shell.choose_menu_item("sync_now"));
    // The load is awaited before idle, because the device could also be idle just before the run
    // has started.
    ASSERT_TRUE(eventually([&] { return device.secrets().loads.load() == runs_before + 1; }));
    ASSERT_TRUE(device.idle());
    ASSERT_TRUE(eventually([&] { return device.editor().last_status() == "S3 / R2 sync up to date"; }));

    // Sync removed: the controller's menu state turns the item off.
    ASSERT_TRUE(quorin::testing::ControllerTestAccess(device.controller()).set_sync_state(std::nullopt));
    const MenuEnableState state = device.controller().menu_enable_state();
    EXPECT_FALSE(state.sync_configured);
    // The change goes to the shell's menu through handles made here for the same mode; the AppMenu
    // above gave its bar away.
    MenuHandles(MenuMode::Main).apply_enable_state(shell, state);
    // The shell reports false for a disabled item. Sync Settings stays available, as in the first
    // row of the enable table, because it is the way to set sync up again.
    EXPECT_FALSE(shell.choose_menu_item("sync_now"));
    EXPECT_TRUE(shell.choose_menu_item("sync_settings"));
  }
  // The device holds on to the runtime, so the inner block ends first and destroys the device and
  // the shell before the runtime is shut down.
  runtime.shutdown();
}

// The window-event handler over the same controller: the main window's close
// goes through the close flow and its confirmations.
class WindowCloseTest : public MenuActionTest {
 protected:
  // The state shares the fixture's controller and dialog host, so a close writes to the same vault
  // file the tests read. The window is created last, when the handler for its events is already
  // set.
  void SetUp() override {
    MenuActionTest::SetUp();
    state_ = std::make_shared<DesktopState>();
    state_->controller = controller_;
    state_->dialog_host = dialogs_;
    state_->dialog_rpc = std::make_shared<DialogRpcRegistry>();
    state_->sensitive = std::make_shared<SensitiveWindowState>();
    shell_.set_window_event_handler(make_window_event_handler(shell_, state_, approved_));
    shell::WindowOptions main_window;
    main_window.label = std::string(kMainWindowLabel);
    ASSERT_TRUE(shell_.create_window(std::move(main_window)));
  }

  // Waits (generously) until the close task has shown a box or closed the window.
  void wait_for_outcome() {
    // One of the two outcomes must come within 20 seconds. A failed ASSERT leaves only this
    // helper, not the test that called it, so the caller's own checks still run afterwards.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (shell_.open_messages() == 0 && shell_.has_window(kMainWindowLabel)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the close flow did not end";
      std::this_thread::sleep_for(2ms);
    }
  }

  std::shared_ptr<DesktopState> state_;
  std::shared_ptr<std::atomic<bool>> approved_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(WindowCloseTest, AClosedWindowTakesItsUnsentEditsToDisk) {
  // The page's answer when the close asks for its unsent edits. The extra braces around the note
  // make "notes" an array with one object in it.
  editor_->pending_edit_answers.push_back(nlohmann::json{
      {"notes", {{{"id", "a"}, {"title", "Typed"}, {"body", "<p>x</p>"}, {"created", 1}, {"updated", 9}}}},
      {"sort", "updated"}});
  shell_.request_close(std::string(kMainWindowLabel));
  wait_for_outcome();
  EXPECT_FALSE(shell_.has_window(kMainWindowLabel));
  EXPECT_EQ(shell_.open_messages(), 0u);
  // The flag is set once the close flow has let the window go; without a box it must come from the
  // saved edits alone.
  EXPECT_TRUE(approved_->load());
  EXPECT_EQ(notebook_on_disk(paths().vault_path(), key_).notes.front().title, "Typed");
}

TEST_F(WindowCloseTest, QuitRunsTheSameCloseFlowAndKeepEditingKeepsTheWindow) {
  // The edits cannot be read: the save-failure box asks.
  editor_->pending_edit_answers.push_back(std::unexpected(std::string("page gone")));
  ASSERT_TRUE(shell_.choose_menu_item(menu_ids::kQuit));
  wait_for_outcome();
  ASSERT_EQ(shell_.open_messages(), 1u);
  EXPECT_TRUE(shell_.has_window(kMainWindowLabel));
  ASSERT_TRUE(shell_.answer_message(shell::MessageAnswer::second_button));  // "Keep Editing"
  EXPECT_TRUE(shell_.has_window(kMainWindowLabel));
  // The approval must stay off after "Keep Editing", so that the next close is asked about again,
  // as the second half checks.
  EXPECT_FALSE(approved_->load());
  // "Keep Editing" clears closing in a task of its own.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The next request has to start a close flow of its own, so the test waits until the first one
  // is over.
  while (controller_->menu_enable_state().closing) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "closing was never cleared";
    std::this_thread::sleep_for(2ms);
  }

  // Asked again, "Close Anyway" closes.
  editor_->pending_edit_answers.push_back(std::unexpected(std::string("page gone")));
  // This time the close comes from the window and not from Quit, and it meets the same box because
  // the edits again cannot be read.
  shell_.request_close(std::string(kMainWindowLabel));
  wait_for_outcome();
  ASSERT_EQ(shell_.open_messages(), 1u);
  ASSERT_TRUE(shell_.answer_message(shell::MessageAnswer::first_button));
  EXPECT_FALSE(shell_.has_window(kMainWindowLabel));
  EXPECT_TRUE(approved_->load());
}

// In both boxes the first button closes and the second keeps the window, which is the order the
// answers in the test above rely on. Swapping the buttons would turn "Keep Editing" into a close
// that loses the edits.
TEST_F(WindowCloseTest, TheBoxesCarryTheirTexts) {
  const shell::MessageBox draft = discard_draft_box();
  EXPECT_EQ(draft.title, "QuorinNote");
  EXPECT_EQ(draft.message, "Discard this draft note and quit?");
  EXPECT_EQ(draft.kind, shell::MessageKind::warning);
  EXPECT_EQ(draft.first_button, "Discard & Close");
  EXPECT_EQ(draft.second_button, "Cancel");
  const shell::MessageBox unsaved = close_without_saving_box();
  EXPECT_EQ(unsaved.message,
            "Your latest note edits could not be saved to the encrypted vault. Close anyway and lose unsaved changes?");
  EXPECT_EQ(unsaved.kind, shell::MessageKind::error);
  EXPECT_EQ(unsaved.first_button, "Close Anyway");
  EXPECT_EQ(unsaved.second_button, "Keep Editing");
}

}  // namespace
}  // namespace app_menu_test
}  // namespace quorin::desktop
