// The launch draft: the editor's start data and the command that opens a
// vault, merges the draft into it and installs it.
#include <gtest/gtest.h>

#include "desktop/editor/editor_bridge_records.hpp"
#include "desktop/editor/note_body_handoff.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace launch_library_test {
namespace {

using quorin::testing::cancelled;
using quorin::testing::choice;
using quorin::testing::FakeDialogHost;
using quorin::testing::file_text;
using quorin::testing::text;
using quorin::testing::VaultFlowTest;

// The script element is there to be cleaned away: the tests expect the body back as "<p>old</p>"
// both in the start data and, once a draft was merged, on disk. The sort "title" must survive the
// same trips.
constexpr const char* kNotebook =
    R"({"notes":[{"id":"a1","title":"Old","body":"<p>old</p><script>x()</script>","created":1,"updated":2}],)"
    R"("sort":"title"})";

// With no id the "id" key is left out of the note altogether, not set to null. The created and
// updated times are fixed, so the payload is the same on each call.
nlohmann::json draft_payload(std::optional<std::string> id, std::string body) {
  nlohmann::json note = {{"title", "Draft"}, {"body", std::move(body)}, {"created", 10}, {"updated", 11}};
  if (id) note["id"] = *id;
  return {{"note", note}};
}

class LaunchLibraryTest : public VaultFlowTest {
 protected:
  // The answer comes back as compact JSON text, not as a parsed value, so a comparison also covers
  // the order of the keys and which of them are null.
  std::string bootstrap() {
    return std::string(to_compact_json(run(vault_flows_of(*controller_).bootstrap_editor())).view());
  }

  // Runs the command to its end before returning, so the dialog and migration answers it needs
  // have to be queued beforehand. A test that must act while the command still waits in a dialog
  // has to start the task itself.
  std::expected<bool, std::string> open_library(nlohmann::json payload) {
    return run(vault_flows_of(*controller_).open_library(std::move(payload)));
  }

  // The login dialog answered by the page after the PIN was accepted.
  void login_with(std::string pin) {
    // The responder runs only when the flow shows its dialog, long after this helper has returned,
    // so it holds its own copy of the PIN. It logs in first and answers afterwards: "pin_verified"
    // carries no key, so the unlock has to be in place by the time the flow reads the answer.
    dialogs_->responses.push_back(FakeDialogHost::Responder([this, pin](const DialogRequest&) -> Task<DialogResponse> {
      auto login = vault_flows_of(*controller_).login_with_pin(core::SecretString(pin));
      auto outcome = co_await std::move(login);
      EXPECT_TRUE(outcome);
      co_return choice("pin_verified");
    }));
  }
};

// The same call is compared before and after a vault is installed. Without one, launchDraft is
// true and initialNotes null; with one, launchDraft is false and the notes are there, cleaned. The
// outer keys keep a fixed order of their own, while the keys inside a note come out sorted by
// name, as nlohmann::json objects do by default.
TEST_F(LaunchLibraryTest, BootstrapAnswersItsElevenKeysInOrder) {
  EXPECT_EQ(bootstrap(),
            R"({"platform":"linux","launchDraft":true,"initialNotes":null,"selectedNoteId":null,)"
            R"("initialSyncing":false,"hasSync":false,"deviceName":"Test Desk","locale":"en-GB",)"
            R"("dateLocale":{"locale":"en-GB","hourCycle":"h23","calendar":"gregory","mediumDatePattern":null},)"
            R"("showVideoPreviews":false,"canRecordVideo":false})");
  EXPECT_FALSE(editor_->menus.empty());  // the menu learns the state too

  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, kNotebook);
  // Installs the vault directly, with no dialog or PIN, because only the start data matters here.
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
  EXPECT_EQ(bootstrap(),
            R"({"platform":"linux","launchDraft":false,"initialNotes":{"notes":[{"body":"<p>old</p>",)"
            R"("created":1,"id":"a1","title":"Old","updated":2}],"sort":"title"},"selectedNoteId":null,)"
            R"("initialSyncing":false,"hasSync":false,"deviceName":"Test Desk","locale":"en-GB",)"
            R"("dateLocale":{"locale":"en-GB","hourCycle":"h23","calendar":"gregory","mediumDatePattern":null},)"
            R"("showVideoPreviews":false,"canRecordVideo":false})");
}

// The payload decides the form of initialNotes. Nothing stored gives null, a bare list of bodies
// becomes legacyNotes with a date, an object that is no notebook passes through unchanged, and a
// notebook gets ids for notes that lack them.
TEST_F(LaunchLibraryTest, BootstrapGivesEachPayloadShapeItsOwnForm) {
  const core::VaultKey key = *core::VaultKey::generate();
  struct Case {
    const char* what;
    std::string payload;
    core::VaultRole role;
    std::function<void(const nlohmann::json&)> check;
  };
  // A bare list has no date of its own, so one is supplied; the lower bound of 1.6 trillion fits
  // present time in milliseconds, and a value in seconds would fall far below it. In the third
  // case legacyNotes is a string, which must not be taken for a list. The last case uses the decoy
  // role and expects a 64-character id.
  const Case kCases[] = {
      {"empty", "", core::VaultRole::Main, [](const nlohmann::json& notes) { EXPECT_TRUE(notes.is_null()); }},
      {"legacy list", R"(["<p>a</p><script>y()</script>","<b>b</b>"])", core::VaultRole::Main,
       [](const nlohmann::json& notes) {
         EXPECT_EQ(notes.at("legacyNotes"), (nlohmann::json{"<p>a</p>", "<b>b</b>"}));
         EXPECT_GT(notes.at("legacyDate").get<std::int64_t>(), 1'600'000'000'000);
       }},
      {"another JSON value", R"({"legacyNotes":"not a list"})", core::VaultRole::Main,
       [](const nlohmann::json& notes) { EXPECT_EQ(notes, nlohmann::json::parse(R"({"legacyNotes":"not a list"})")); }},
      {"notes without ids", R"({"notes":[{"title":"T","body":"","created":1,"updated":1}],"sort":"updated"})",
       core::VaultRole::Decoy,
       [](const nlohmann::json& notes) {
         EXPECT_EQ(notes.at("notes")[0].at("id").get<std::string>().size(), 64u);
         EXPECT_FALSE(notes.contains("sync"));
       }},
  };
  for (const auto& c : kCases) {
    const core::NotebookVault vault = write_vault(key, c.payload);
    controller_->install_unlocked_vault_for_role(c.role, vault, key, std::nullopt);
    auto payload = run(vault_flows_of(*controller_).bootstrap_editor());
    // An unset optional is handed to the check as JSON null, so the "empty" case needs no branch
    // of its own.
    c.check(payload.initial_notes.value_or(nullptr));
    EXPECT_FALSE(payload.initial_syncing) << c.what;
    EXPECT_FALSE(payload.has_sync) << c.what;
  }
}

// A notebook of more than a megabyte of text, as the page asks for it when it
// takes the bodies later: a listing, then each part of the notes once.
TEST_F(LaunchLibraryTest, ALargeNotebookIsListedFirstAndItsNotesHandedOutOncePartByPart) {
  // 700 bodies with 2000 filler characters each make about 1.4 million characters, enough for the
  // listing form and for more than one part. The tag cycles through i % 3, so note 1 has #tag1 and
  // note 2 has #tag2. The filler sits in a second paragraph, which the expected excerpt "Row 1
  // #tag1" does not include.
  core::NotebookState state;
  state.sort = "title";
  for (int i = 0; i < 700; ++i) {
    core::Note note;
    note.id = "n" + std::to_string(i);
    note.title = "Row " + std::to_string(i);
    note.body = "<p>Row " + std::to_string(i) + " #tag" + std::to_string(i % 3) + "</p><p>" + std::string(2000, 'x') +
                "</p><script>gone()</script>";
    note.created = i;
    note.updated = i + 1;
    state.notes.push_back(std::move(note));
  }
  // One note with history and one with a video show what a listing keeps: history is left out and
  // comes with the parts, while the video stays in the listing.
  state.notes[5].history = std::vector<core::NoteVersion>{{"Older", "<p>before</p>", 3, "Desk"}};
  state.notes[6].video = nlohmann::json{{"id", "0123456789abcdef0123456789abcdef"}, {"name", "clip.mp4"}, {"size", 10}};
  const core::VaultKey key = *core::VaultKey::generate();
  const core::NotebookVault vault = write_vault(key, core::to_compact_json(state).view());
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);

  // Without "bodies": "later" the answer holds every note whole.
  const BootstrapPayload whole = run(vault_flows_of(*controller_).bootstrap_editor());
  ASSERT_TRUE(whole.initial_notes);
  ASSERT_FALSE(whole.listed_notes);
  // Kept as the measure for the listing, which must be less than a tenth of this size.
  const std::size_t whole_bytes = to_compact_json(whole).size();
  // Only a page that takes its bodies later puts references back: the notes
  // a sync sends it later carry them too.
  EXPECT_EQ(editor_->page_takes_references, std::optional<bool>(false));

  // The argument true is the page's request for bodies later. The answer then fills listed_notes
  // and leaves initial_notes unset, the reverse of the call above.
  const BootstrapPayload listed = run(vault_flows_of(*controller_).bootstrap_editor(true));
  EXPECT_EQ(editor_->page_takes_references, std::optional<bool>(true));
  ASSERT_TRUE(listed.listed_notes);
  ASSERT_FALSE(listed.initial_notes);
  EXPECT_LT(to_compact_json(listed).size() * 10, whole_bytes);
  const nlohmann::json listing = nlohmann::json::parse(listed.listed_notes->view());
  ASSERT_EQ(listing.at("notes").size(), 700u);
  for (const auto& note : listing.at("notes")) {
    EXPECT_FALSE(note.contains("body"));
    EXPECT_FALSE(note.contains("history"));
  }
  EXPECT_EQ(listing.at("notes")[6].at("video"), state.notes[6].video);
  EXPECT_EQ(listing.at("sort"), "title");
  EXPECT_EQ(listing.at("excerpts")[1], "Row 1 #tag1");
  EXPECT_EQ(listing.at("tags")[2], nlohmann::json({"#tag2"}));

  // The parts, in order, hold every note as the whole answer does (cleaned), each part once.
  const std::uint64_t handoff = listing.at("bodies").at("handoff");
  const nlohmann::json& parts = listing.at("bodies").at("parts");
  ASSERT_GT(parts.size(), 1u);
  nlohmann::json notes = nlohmann::json::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto part = run(controller_->take_note_bodies(handoff, i));
    ASSERT_TRUE(part) << i;
    const nlohmann::json taken = nlohmann::json::parse(part->view());
    EXPECT_EQ(taken.size(), parts[i].get<std::size_t>());
    for (const auto& note : taken) notes.push_back(note);
    // Taking a part uses it up, so a second request for the same index gets the "gone" error and
    // not the notes again.
    EXPECT_EQ(run(controller_->take_note_bodies(handoff, i)).error(), kNoteBodiesGone) << "part " << i << " again";
  }
  // Joined in index order, the parts must equal the whole answer note for note, including the
  // history and video the two special notes carry.
  EXPECT_EQ(notes, whole.initial_notes->at("notes"));

  // A newer listing replaces what is left of the last; locking drops it.
  const BootstrapPayload first = run(vault_flows_of(*controller_).bootstrap_editor(true));
  const BootstrapPayload second = run(vault_flows_of(*controller_).bootstrap_editor(true));
  // Reads the handoff number out of a listing, so that parts can be asked for by the listing they
  // belong to.
  const auto handoff_of = [](const BootstrapPayload& payload) {
    return nlohmann::json::parse(payload.listed_notes->view()).at("bodies").at("handoff").get<std::uint64_t>();
  };
  EXPECT_FALSE(run(controller_->take_note_bodies(handoff_of(first), 0)));
  // Only part 0 of the second listing is taken. Part 1 is still waiting when the vault is locked,
  // so the error after the lock comes from the lock and not from an earlier take.
  EXPECT_TRUE(run(controller_->take_note_bodies(handoff_of(second), 0)));
  run(controller_->lock_vault_interactive());
  EXPECT_EQ(run(controller_->take_note_bodies(handoff_of(second), 1)).error(), kNoteBodiesGone);
}

// Asking for bodies later is no promise of a listing. A notebook with one short note and a legacy
// list both come back in initial_notes, so the page has to handle either form.
TEST_F(LaunchLibraryTest, ASmallNotebookAndOtherShapesAreSentWholeWhenBodiesComeLater) {
  const core::VaultKey key = *core::VaultKey::generate();
  struct Case {
    const char* payload;
    const char* key;  // a key of the whole answer's "initialNotes"
  };
  const Case kCases[] = {{kNotebook, "notes"}, {R"(["<p>a</p>"])", "legacyNotes"}};
  for (const auto& c : kCases) {
    const core::NotebookVault vault = write_vault(key, c.payload);
    controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
    const BootstrapPayload boot = run(vault_flows_of(*controller_).bootstrap_editor(true));
    EXPECT_FALSE(boot.listed_notes) << c.payload;
    ASSERT_TRUE(boot.initial_notes) << c.payload;
    EXPECT_TRUE(boot.initial_notes->contains(c.key)) << c.payload;
  }
}

// Follows a draft through the whole command: the login opens the vault, the draft is added after
// the existing note, the result is written and the editor reloads once. The vault in memory must
// equal the file just written, and the draft's id becomes the selected note.
TEST_F(LaunchLibraryTest, TheDraftJoinsTheVaultLastAndSelected) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468", kNotebook);
  login_with("2468");
  EXPECT_EQ(open_library(draft_payload("d1", "<p>draft</p><script>evil()</script>")), true);

  auto on_disk = notebook_on_disk(paths().vault_path(), key);
  ASSERT_EQ(on_disk.notes.size(), 2u);
  EXPECT_EQ(on_disk.notes[0].id, "a1");
  EXPECT_EQ(on_disk.notes[0].body, "<p>old</p>");  // every note is cleaned on the way in
  EXPECT_EQ(on_disk.notes[1].id, "d1");
  EXPECT_EQ(on_disk.notes[1].body, "<p>draft</p>");
  EXPECT_EQ(on_disk.sort, "title");
  EXPECT_FALSE(controller_->is_composing_at_launch());
  EXPECT_EQ(*controller_->current_vault(), *core::read_vault_file(paths().vault_path()));
  EXPECT_EQ(editor_->reloads, 1);
  // Focus goes back to the draft only when the flow ends early, so a success leaves this count at
  // zero.
  EXPECT_EQ(editor_->draft_focus_restores, 0);
  auto boot = run(vault_flows_of(*controller_).bootstrap_editor());
  EXPECT_EQ(boot.selected_note_id, "d1");
  EXPECT_FALSE(boot.launch_draft);
  EXPECT_EQ(boot.initial_notes->at("notes").size(), 2u);
  // Once a vault is open the command does nothing.
  EXPECT_EQ(open_library(draft_payload("d2", "x")), false);
  EXPECT_EQ(notebook_on_disk(paths().vault_path(), key).notes.size(), 2u);
}

// A null note means there is nothing to merge. The vault still opens and the answer is true, but
// the file must keep its exact text and no note is selected.
TEST_F(LaunchLibraryTest, WithoutADraftTheVaultFileIsNotRewritten) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468", kNotebook);
  const std::string before = file_text(paths().vault_path());
  login_with("2468");
  EXPECT_EQ(open_library({{"note", nullptr}}), true);
  EXPECT_EQ(file_text(paths().vault_path()), before);
  EXPECT_FALSE(run(vault_flows_of(*controller_).bootstrap_editor()).selected_note_id);
}

TEST_F(LaunchLibraryTest, LegacyNotesAreMigratedByThePageBeforeTheDraftJoins) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468", R"({"legacyNotes":["<p>one</p>"],"legacyDate":5})");
  core::NotebookState migrated;
  // The migrated note has no id either, so after the merge the two notes are told apart by title
  // and position.
  migrated.notes.push_back(
      core::Note{std::nullopt, "one", "<p>one</p>", 5, 5, std::nullopt, std::nullopt, std::nullopt});
  // The page's answer is queued before the command runs, because the flow asks the page to migrate
  // while it is opening the vault.
  editor_->migrate_answers.push_back(migrated);
  login_with("2468");
  EXPECT_EQ(open_library(draft_payload(std::nullopt, "<p>d</p>")), true);
  auto on_disk = notebook_on_disk(paths().vault_path(), key);
  ASSERT_EQ(on_disk.notes.size(), 2u);
  EXPECT_EQ(on_disk.notes[0].title, "one");
  EXPECT_EQ(on_disk.notes[1].title, "Draft");
  EXPECT_FALSE(
      run(vault_flows_of(*controller_).bootstrap_editor()).selected_note_id);  // a draft without an id selects nothing

  // A page that refuses the migration ends the flow; the draft stays.
  restart();
  // This time the payload is a bare list and not an object with legacyNotes and legacyDate; both
  // shapes are sent to the page for migration. The page's error text comes back unchanged as the
  // command's error.
  vault_with_pin(key, "2468", R"(["<p>a</p>"])");
  editor_->migrate_answers.push_back(std::unexpected("The page could not migrate."));
  login_with("2468");
  EXPECT_EQ(open_library(draft_payload(std::nullopt, "<p>d</p>")), std::unexpected("The page could not migrate."));
  EXPECT_TRUE(controller_->is_composing_at_launch());
  EXPECT_EQ(editor_->draft_focus_restores, 1);
}

// An error and a plain false have to leave the same state behind: still composing, no vault
// installed, focus given back to the draft and no reload.
TEST_F(LaunchLibraryTest, EveryEarlyEndLeavesTheUserInTheLaunchDraft) {
  struct Case {
    const char* what;
    nlohmann::json payload;
    std::expected<bool, std::string> answer;
  };
  const Case kCases[] = {
      {"unreadable payload", nlohmann::json{{"note", 5}}, std::unexpected(std::string())},
      {"no vault chosen", nlohmann::json{{"note", nullptr}}, false},
  };
  int restores = 0;
  for (const auto& c : kCases) {
    auto answer = open_library(c.payload);
    if (c.answer) {
      EXPECT_EQ(answer, c.answer) << c.what;
    } else {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error().rfind("Invalid openLibrary payload: ", 0), 0u) << answer.error();
    }
    EXPECT_TRUE(controller_->is_composing_at_launch()) << c.what;
    EXPECT_FALSE(controller_->current_vault()) << c.what;
    // The controller is shared by both cases, so the count runs on: 1 after the first and 2 after
    // the second, one restore for each early end.
    EXPECT_EQ(editor_->draft_focus_restores, ++restores) << c.what;
  }
  EXPECT_EQ(editor_->reloads, 0);
}

TEST_F(LaunchLibraryTest, ASecondPressWhileTheFirstWaitsInADialogAnswersFalse) {
  const core::VaultKey key = *core::VaultKey::generate();
  vault_with_pin(key, "2468", kNotebook);
  std::promise<void> shown;
  std::promise<void> release;
  // A shared future can be copied, so the responder holds its own copy of it.
  auto released = release.get_future().share();
  dialogs_->responses.push_back(
      FakeDialogHost::Responder([&shown, released](const DialogRequest&) -> Task<DialogResponse> {
        shown.set_value();
        // Polls with a zero wait and sleeps through co_await instead of blocking, which leaves the
        // runtime free to run the second command while this dialog stays open.
        while (released.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
          co_await sleep_for(std::chrono::milliseconds(5));
        }
        co_return cancelled();
      }));
  auto first =
      quorin::testing::start_task(*runtime_, vault_flows_of(*controller_).open_library(draft_payload("d1", "x")));
  // Waits until the first command is really inside its dialog. Without this the second press could
  // come before the first and the test would depend on timing.
  shown.get_future().wait();
  EXPECT_EQ(open_library(draft_payload("d2", "y")), false);
  // The release has to come before first.get(), which would otherwise wait for a dialog that never
  // closes.
  release.set_value();
  EXPECT_EQ(first.get(), false);
  EXPECT_EQ(editor_->draft_focus_restores, 1);  // only the first one had anything to clean up
}

// Three starts over the same vault file: none yet, one without a stored key, and one with it. The
// outer result tells an error, the inner optional whether a vault was opened, so a vault that
// stays locked is a success with nothing in it.
TEST_F(LaunchLibraryTest, OpeningWithoutDialogsMakesAFixtureVaultOrUsesTheStoredKey) {
  // A fixture vault when there is none.
  const auto vault_path = paths().vault_path();
  auto created = vault_flows_of(*controller_).prepare_existing_or_new_vault();
  ASSERT_TRUE(created && *created) << (created ? "nothing" : created.error());
  EXPECT_TRUE(dialogs_->requests.empty());
  const core::VaultKey key = (*created)->key;
  auto fixture = notebook_on_disk(vault_path, key);
  ASSERT_EQ(fixture.notes.size(), 2u);
  EXPECT_EQ(fixture.notes[0].title, "Older startup fixture");
  EXPECT_EQ(fixture.notes[0].created, 1);
  EXPECT_EQ(fixture.notes[1].title, "Welcome to Notebook");
  EXPECT_EQ(fixture.notes[1].device, "Test Desk");
  EXPECT_EQ(fixture.notes[1].updated, 2);
  const std::string written = file_text(vault_path);

  // The next start finds the vault, but no key for it: nothing opens, nothing is written.
  restart();
  auto locked = vault_flows_of(*controller_).prepare_existing_or_new_vault();
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked);
  EXPECT_EQ(file_text(vault_path), written);

  // With the key in the store it opens the same notebook.
  restart();
  store_->biometric_available = true;
  // The key is stored under the id read from the vault file, which is how the flow can match it to
  // that vault. The notebook must then equal the fixture read at the first start, so opening has
  // not made a new one.
  ASSERT_TRUE(store_->configure_unlock_key(core::read_vault_file(vault_path)->id, key, false));
  auto opened = vault_flows_of(*controller_).prepare_existing_or_new_vault();
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->vault.id, core::read_vault_file(vault_path)->id);
  EXPECT_EQ(notebook_on_disk(vault_path, key), fixture);
  EXPECT_TRUE(dialogs_->requests.empty());
}

}  // namespace
}  // namespace launch_library_test
}  // namespace quorin::desktop
