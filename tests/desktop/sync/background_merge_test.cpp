// Merging a background pull around the note open in the editor: which notes
// are stored, and which of the pull's heads count as not applied afterwards.
#include "desktop/sync/background_merge.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop {
namespace background_merge_test {
namespace {

using core::Note;
using core::NotebookState;
using core::sync::RevisionIndex;
using core::sync::RevisionIndexEntry;
using core::sync::SyncCursor;
using core::sync::SyncVersion;

// The body follows from the title, so comparing titles is enough to tell which copy of a note was
// kept.
Note note(std::optional<std::string> id, const std::string& title) {
  Note n;
  n.id = std::move(id);
  n.title = title;
  n.body = "<p>" + title + "</p>";
  return n;
}

// The digest is derived from the revision, so two versions built from the same revision and list
// are equal.
SyncVersion version(const std::string& revision, std::optional<std::vector<std::string>> revisions = std::nullopt) {
  return SyncVersion{"e", revision, "digest-" + revision, std::move(revisions)};
}

// A cursor with every given change applied and indexed, and `versions` as its notes.
SyncCursor cursor(std::map<std::string, SyncVersion> versions, const std::vector<std::string>& applied) {
  // Each id goes into both applied and the index. The expected cursors are built here too, so a
  // withdrawn change is one missing from both.
  SyncCursor c;
  c.checkpoint = "checkpoint";
  c.notes = std::move(versions);
  RevisionIndex index;
  for (const auto& id : applied) {
    c.applied.insert(id);
    index.changes[id] = RevisionIndexEntry{"e", {}, true};
  }
  c.revision_index = index;
  return c;
}

std::vector<std::string> titles(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.title);
  return out;
}

const Note kEdited = note("e", "edited here");

TEST(BackgroundMergeTest, TheEditedNoteTakesItsPlaceAmongThePulledNotes) {
  struct Case {
    const char* name;
    std::vector<Note> pulled;
    std::vector<std::string> titles;
  };
  // The edit replaces the pulled note with the same id and keeps its position; if the pull has
  // none, the edit goes to the end rather than being lost. Ids match as a whole, and a missing or
  // empty id is no match for "e".
  const Case kCases[] = {
      {"replaced in place",
       {note("a", "A pulled"), note("e", "E pulled"), note(std::nullopt, "no id"), note("b", "B pulled")},
       {"A pulled", "edited here", "no id", "B pulled"}},
      {"removed by the pull: appended",
       {note("a", "A pulled"), note("b", "B pulled")},
       {"A pulled", "B pulled", "edited here"}},
      {"an id that only starts alike does not match",
       {note("e2", "E2"), note("", "empty id")},
       {"E2", "empty id", "edited here"}},
  };
  for (const auto& c : kCases) {
    const NotebookState pulled{c.pulled, "updated", std::nullopt};
    auto [notes, merged] = merge_partial_background_sync(pulled, NotebookState{}, "e", kEdited);
    EXPECT_EQ(titles(notes), c.titles) << c.name;
    // Neither state has a cursor, so the merge must not invent one.
    EXPECT_FALSE(merged) << c.name;
  }
}

TEST(BackgroundMergeTest, ThePullsHeadsForTheEditedNoteCountAsNotApplied) {
  struct Case {
    const char* name;
    std::optional<SyncCursor> pulled;
    std::optional<SyncCursor> published;
    std::optional<SyncCursor> expected;
  };
  const SyncVersion before = version("h1");
  // The empty text in the list must not be taken for a head.
  const SyncVersion after = version("h3", std::vector<std::string>{"h2", "h3", ""});
  const SyncVersion other = version("o1");
  // What gets withdrawn is the edited note's pulled heads minus its published ones. In the first
  // case h2 and h3 are not published, so h0, h1, h2, h3, o1 becomes h0, h1, o1; in the second h1
  // is shared and only h2 goes. Left as applied, they would claim a change that the stored note
  // does not contain. Entries of other notes, such as o, stay as pulled.
  const Case kCases[] = {
      {"the pull moved the note: back to the published version, h2 and h3 withdrawn",
       cursor({{"e", after}, {"o", other}}, {"h0", "h1", "h2", "h3", "o1"}), cursor({{"e", before}}, {"h0", "h1"}),
       cursor({{"e", before}, {"o", other}}, {"h0", "h1", "o1"})},
      {"a head both versions share stays applied",
       cursor({{"e", version("h1", std::vector<std::string>{"h1", "h2"})}}, {"h1", "h2"}),
       cursor({{"e", before}}, {"h1"}), cursor({{"e", before}}, {"h1"})},
      {"the note is new from the pull: its entry goes and its heads are withdrawn",
       cursor({{"e", after}, {"o", other}}, {"h2", "h3", "o1"}), cursor({{"o", other}}, {"o1"}),
       cursor({{"o", other}}, {"o1"})},
      {"equal versions: the pulled cursor untouched", cursor({{"e", before}, {"o", other}}, {"h1", "o1"}),
       cursor({{"e", before}}, {"h1"}), cursor({{"e", before}, {"o", other}}, {"h1", "o1"})},
      {"neither cursor knows the note: the pulled cursor untouched", cursor({{"o", other}}, {"o1"}), cursor({}, {}),
       cursor({{"o", other}}, {"o1"})},
      {"no pulled cursor: the published cursor, its entry as it was", std::nullopt, cursor({{"e", before}}, {"h1"}),
       cursor({{"e", before}}, {"h1"})},
      {"no cursor at all", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    const NotebookState pulled{{note("e", "E pulled")}, "updated", c.pulled};
    const NotebookState published{{note("e", "E published")}, "updated", c.published};
    auto [notes, merged] = merge_partial_background_sync(pulled, published, "e", kEdited);
    EXPECT_EQ(merged, c.expected) << c.name;
    // Both inputs contain e under other titles, so this shows that the edit wins whatever happens
    // to the cursor.
    EXPECT_EQ(titles(notes), std::vector<std::string>{"edited here"}) << c.name;
  }
}

TEST(BackgroundMergeTest, HeadSetsLeaveOutEmptyTexts) {
  struct Case {
    std::optional<SyncVersion> version;
    std::set<std::string> heads;
  };
  // Without a list the revision itself is the single head. In the fourth case "h1", "" and "h2"
  // give two heads, and a version with nothing but empty texts gives none.
  const Case kCases[] = {
      {std::nullopt, {}},
      {version(""), {}},
      {version("h1"), {"h1"}},
      {version("h2", std::vector<std::string>{"h1", "", "h2"}), {"h1", "h2"}},
      {version("", std::vector<std::string>{""}), {}},
  };
  for (const auto& c : kCases) {
    // The function takes a pointer, and null, for a note without a version, must give the empty
    // set.
    EXPECT_EQ(cursor_head_set(c.version ? &*c.version : nullptr), c.heads);
  }
}

}  // namespace
}  // namespace background_merge_test
}  // namespace quorin::desktop
