// A notebook listed for the page: the notes cut into parts of about the
// given size, in order, each note in exactly one part.
#include "desktop/editor/listed_notebook.hpp"

#include <gtest/gtest.h>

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

  const ListedNotebook listed = list_notebook(state, 7, kPartBytes);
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

}  // namespace
}  // namespace listed_notebook_test
}  // namespace quorin::desktop
