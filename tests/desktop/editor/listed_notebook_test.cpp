// A notebook listed for the page: the notes cut into parts of about the
// given size, in order, each note in exactly one part; a long notebook's
// first answer holds only the rows the page shows first, the rest follows.
#include "desktop/editor/listed_notebook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/sanitize_note.hpp"

namespace quorin::desktop {
namespace listed_notebook_test {
namespace {

core::Note note_of(std::size_t body_bytes, int i) {
  core::Note note;
  note.id = "n" + std::to_string(i);
  note.title = "T" + std::to_string(i);
  note.body = "<p>" + std::string(body_bytes, 'x') + "</p>";
  return note;
}

TEST(ListedNotebookTest, CutsTheNotesIntoPartsOfAboutTheGivenSizeInOrder) {
  constexpr std::size_t kPartBytes = 1000;
  // Small notes, then one far larger than a part, then small ones again.
  core::NotebookState state;
  const std::size_t sizes[] = {100, 300, 50, 700, 5000, 20, 20, 400, 400, 400, 10};
  for (std::size_t i = 0; i < std::size(sizes); ++i) state.notes.push_back(note_of(sizes[i], static_cast<int>(i)));

  const ListedNotebook listed = list_notebook(state, 7, {.part_bytes = kPartBytes});
  const nlohmann::json bodies = nlohmann::json::parse(listed.listing.view()).at("bodies");
  EXPECT_EQ(bodies.at("handoff"), 7);
  ASSERT_EQ(bodies.at("parts").size(), listed.parts.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < listed.parts.size(); ++i) {
    const nlohmann::json part = nlohmann::json::parse(listed.parts[i].view());
    ASSERT_EQ(part.size(), bodies.at("parts")[i].get<std::size_t>());
    for (const auto& note : part) EXPECT_EQ(note.at("id"), "n" + std::to_string(next++));
    // A part closes as soon as it reaches the size, and only then (the last may be smaller).
    const std::size_t without_last = part.size() == 1 ? 0 : listed.parts[i].size() - part.back().dump().size();
    EXPECT_LE(without_last, kPartBytes + 1) << "part " << i;  // its "," and "]" aside
    if (i + 1 < listed.parts.size()) {
      EXPECT_GE(listed.parts[i].size(), kPartBytes) << "part " << i;
    }
  }
  EXPECT_EQ(next, state.notes.size());
}

TEST(ListedNotebookTest, OnlyANotebookOfAMegabyteOfTextIsListed) {
  core::NotebookState state;
  state.notes.push_back(note_of(kListNotebooksFrom / 2, 0));
  EXPECT_FALSE(worth_listing(state));
  // The versions' text counts as well: the parts carry it.
  state.notes[0].history = std::vector<core::NoteVersion>{{"v", std::string(kListNotebooksFrom / 2, 'y'), 1, {}}};
  EXPECT_TRUE(worth_listing(state));
}

// A note whose row text and tag name it, with dates that tie often.
core::Note dated_note(int i) {
  core::Note note;
  note.id = "n" + std::to_string(i);
  note.title = "T" + std::to_string(i);
  note.body = "<p>row " + std::to_string(i) + " #t" + std::to_string(i) + "</p><p>more</p>";
  note.created = (i * 37) % 101;
  note.updated = (i * 53) % 89;
  return note;
}

// The list as the page orders it: every note sorted by its comparison of
// entries, ties to the later stored note.
std::vector<std::size_t> page_order(const core::NotebookState& state) {
  std::vector<std::size_t> order(state.notes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto compare = [&](std::size_t a, std::size_t b) -> std::int64_t {
    const core::Note& x = state.notes[a];
    const core::Note& y = state.notes[b];
    if (state.sort == "newest") return y.created - x.created;
    if (state.sort == "oldest") return x.created - y.created;
    return y.updated - x.updated;
  };
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const std::int64_t order_of = compare(a, b);
    return order_of != 0 ? order_of < 0 : a > b;
  });
  return order;
}

TEST(ListedNotebookTest, ALongNotebookListsTheRowsShownFirstAndTheRestAfterTheBodies) {
  constexpr std::size_t kRows = 100;
  struct Case {
    const char* name;
    int notes;
    std::string sort;
    std::optional<std::string> selected;
    bool split;
  };
  const Case kCases[] = {
      {"empty", 0, "updated", std::nullopt, false},
      {"fewer than the first rows", 40, "updated", std::nullopt, false},
      {"exactly the first rows", 100, "updated", "n7", false},
      {"one more", 101, "updated", std::nullopt, true},
      {"ten thousand, last edited", 10000, "updated", std::nullopt, true},
      {"ten thousand, newest", 10000, "newest", std::nullopt, true},
      {"ten thousand, oldest", 10000, "oldest", std::nullopt, true},
      {"an order the page does not know is its first", 500, "sideways", std::nullopt, true},
      {"the selected note far down joins the first rows", 10000, "updated", "n9998", true},
      {"a selected note among them is not listed twice", 300, "oldest", "n0", true},
      {"by title every row comes at once", 10000, "title", std::nullopt, false},
  };
  // The rows read on the caller's thread (these notebooks are short), and
  // in runs of a few notes on several threads.
  const core::PieceSharing kSharings[] = {{}, {.from_bytes = 0, .piece_bytes = 100, .threads = 2}};
  for (const Case& c : kCases) {
    for (const core::PieceSharing& sharing : kSharings) {
      SCOPED_TRACE(std::string(c.name) + (sharing.from_bytes == 0 ? ", rows shared" : ""));
      core::NotebookState state;
      state.sort = c.sort;
      for (int i = 0; i < c.notes; ++i) state.notes.push_back(dated_note(i));
      const ListedNotebook listed = list_notebook(
          state, 3, {.part_bytes = 4096, .first_rows = kRows, .selected_id = c.selected, .rows_sharing = sharing});
      const nlohmann::json listing = nlohmann::json::parse(listed.listing.view());
      const nlohmann::json counts = listing.at("bodies").at("parts");

      // Which notes the answer holds, and which come with the rest.
      std::vector<std::size_t> first;
      nlohmann::json rest = {{"notes", nlohmann::json::array()}, {"excerpts", nlohmann::json::array()}};
      ASSERT_EQ(listing.contains("rest"), c.split);
      if (c.split) {
        const nlohmann::json& about = listing.at("rest");
        EXPECT_EQ(about.at("count"), c.notes);
        ASSERT_EQ(about.at("part"), counts.size()) << "the rest comes after the bodies' parts";
        ASSERT_EQ(listed.parts.size(), counts.size() + 1);
        rest = nlohmann::json::parse(listed.parts.back().view());
        first = about.at("at").get<std::vector<std::size_t>>();
        EXPECT_TRUE(std::ranges::is_sorted(first) && std::ranges::adjacent_find(first) == first.end());
        // The first rows in the page's order, and the selected note.
        const std::vector<std::size_t> order = page_order(state);
        std::set<std::size_t> wanted(order.begin(), order.begin() + kRows);
        if (c.selected) wanted.insert(std::stoul(c.selected->substr(1)));
        EXPECT_EQ(std::set<std::size_t>(first.begin(), first.end()), wanted);
      } else {
        ASSERT_EQ(listed.parts.size(), counts.size());
        for (int i = 0; i < c.notes; ++i) first.push_back(static_cast<std::size_t>(i));
      }

      // Each row once, with its own row text and tags: those of the answer,
      // then those of the rest in stored order.
      ASSERT_EQ(listing.at("notes").size(), first.size());
      ASSERT_EQ(listing.at("excerpts").size(), first.size());
      std::vector<std::string> rows(static_cast<std::size_t>(c.notes));
      const auto take = [&rows](const nlohmann::json& from, std::size_t at, std::size_t i) {
        const std::string id = from.at("notes")[i].at("id");
        EXPECT_EQ(id, "n" + std::to_string(at));
        EXPECT_FALSE(from.at("notes")[i].contains("body"));
        EXPECT_EQ(from.at("excerpts")[i], "row " + std::to_string(at) + " #t" + std::to_string(at));
        EXPECT_EQ(from.at("tags")[i], nlohmann::json::array({"#t" + std::to_string(at)}));
        EXPECT_TRUE(rows[at].empty()) << id << " listed twice";
        rows[at] = id;
      };
      for (std::size_t i = 0; i < first.size(); ++i) take(listing, first[i], i);
      std::size_t next = 0;
      for (std::size_t at = 0; at < rows.size(); ++at) {
        if (rows[at].empty()) take(rest, at, next++);
      }
      EXPECT_EQ(next, rest.at("notes").size());
      EXPECT_EQ(rest.at("excerpts").size(), next);

      // The bodies' parts hold every note in full, in stored order.
      std::size_t body = 0;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        const nlohmann::json part = nlohmann::json::parse(listed.parts[i].view());
        ASSERT_EQ(part.size(), counts[i].get<std::size_t>());
        for (const auto& note : part) {
          EXPECT_EQ(note.at("body"), state.notes[body].body);
          ++body;
        }
      }
      EXPECT_EQ(body, state.notes.size());
    }
  }
}

// The first answer is made before the notes it does not list are cleaned:
// what it promised of the parts (how many notes each holds, which rows
// follow) holds once they are, though cleaning changes their size.
TEST(ListedNotebookTest, TheFirstAnswerPromisesThePartsMadeOnceTheOtherNotesAreCleaned) {
  core::NotebookState state;
  for (int i = 0; i < 300; ++i) {
    core::Note note = dated_note(i);
    note.body += "<script>" + std::string(static_cast<std::size_t>(i % 7) * 300, 'x') + "</script>";
    state.notes.push_back(std::move(note));
  }
  const ListingShape shape{.part_bytes = 2048, .first_rows = 100};
  const std::vector<std::size_t> first = first_listed_rows(state, shape);
  ASSERT_EQ(first.size(), 100u);
  for (const std::size_t i : first) core::sanitize_note(state.notes[i]);
  const FirstListing listing = list_first_rows(state, 9, shape);
  const nlohmann::json answer = nlohmann::json::parse(listing.listing.view());
  EXPECT_EQ(answer.at("notes").size(), first.size());
  EXPECT_EQ(answer.at("rest").at("count"), state.notes.size());

  core::NotebookState cleaned;
  cleaned.notes = state.notes;
  core::sanitize_notes(cleaned.notes);
  const std::vector<core::SecretBytes> parts = list_later_parts(cleaned, listing.plan, shape);
  const nlohmann::json& counts = answer.at("bodies").at("parts");
  ASSERT_EQ(parts.size(), counts.size() + 1) << "the bodies' parts, then the rest's rows";
  EXPECT_EQ(answer.at("rest").at("part"), counts.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const nlohmann::json part = nlohmann::json::parse(parts[i].view());
    ASSERT_EQ(part.size(), counts[i].get<std::size_t>()) << "part " << i;
    for (const auto& note : part) {
      EXPECT_EQ(note.at("body"), cleaned.notes[next].body) << "note " << next;
      EXPECT_EQ(note.at("body").get<std::string>().find("<script"), std::string::npos) << "note " << next;
      ++next;
    }
  }
  EXPECT_EQ(next, state.notes.size());
  const nlohmann::json rest = nlohmann::json::parse(parts.back().view());
  EXPECT_EQ(rest.at("notes").size() + first.size(), state.notes.size());
}

}  // namespace
}  // namespace listed_notebook_test
}  // namespace quorin::desktop
