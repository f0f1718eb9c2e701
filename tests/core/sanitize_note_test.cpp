// A whole note through the content filter: the body, every history version
// and the video object are cleaned; the other fields pass as they are.
#include "core/sanitize_note.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin::core {
namespace sanitize_note_test {
namespace {

TEST(SanitizeNoteTest, CleansTheBodyEveryVersionAndTheVideoAndLeavesTheRest) {
  Note note;
  note.id = "n1";
  note.title = "<script>title stays</script>";
  note.body = "<p onclick=\"x()\">body</p><script>steal()</script>";
  note.created = 3;
  note.updated = 4;
  note.device = "Desk";
  note.history = std::vector<NoteVersion>{{"v1", "<p>one</p><iframe src=\"x\"></iframe>", 1, "Desk"},
                                          {"v2", "<b onmouseover=\"y()\">two</b>", 2, std::nullopt}};
  note.video = nlohmann::json::parse(R"({"unknown":true})");

  Note expected = note;
  expected.body = "<p>body</p>";
  (*expected.history)[0].body = "<p>one</p>";
  (*expected.history)[1].body = "<b>two</b>";
  expected.video.reset();  // no well-formed field left

  sanitize_note(note);
  EXPECT_EQ(note, expected);

  // A clean note is a fixed point.
  sanitize_note(note);
  EXPECT_EQ(note, expected);
}

// The notes of a notebook sanitised in runs on several threads are the notes
// sanitised one by one, in their order, whatever the runs' size.
TEST(SanitizeNoteTest, NotesSanitisedInRunsAreTheNotesSanitisedOneByOne) {
  std::vector<Note> notes;
  for (int i = 0; i < 40; ++i) {
    Note note;
    note.id = "n" + std::to_string(i);
    note.title = "t" + std::to_string(i);
    note.body = "<p onclick=\"x()\">body " + std::to_string(i) + "</p>" +
                std::string(static_cast<std::size_t>(i) * 7, 'x') +
                (i % 3 == 0 ? "<script>steal()</script>" : "<b>kept</b>");
    if (i % 4 == 1)
      note.history =
          std::vector<NoteVersion>{{"v", "<i onload=\"y()\">old " + std::to_string(i) + "</i>", 1, std::nullopt}};
    if (i % 5 == 2) note.video = nlohmann::json::parse(R"({"unknown":true})");
    notes.push_back(std::move(note));
  }
  std::vector<Note> expected = notes;
  for (auto& note : expected) sanitize_note(note);

  struct Case {
    const char* what;
    PieceSharing sharing;
  };
  const Case kCases[] = {
      {"below the bound: on the caller's thread", PieceSharing{}},
      {"a note per run", PieceSharing{.from_bytes = 0, .piece_bytes = 1, .threads = 3}},
      {"runs of a few notes", PieceSharing{.from_bytes = 0, .piece_bytes = 200, .threads = 2}},
      {"runs on the caller's thread alone", PieceSharing{.from_bytes = 0, .piece_bytes = 100, .threads = 0}},
      {"one run for all", PieceSharing{.from_bytes = 0, .piece_bytes = std::size_t{1} << 30, .threads = 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Note> sanitised = notes;
    sanitize_notes(sanitised, c.sharing);
    EXPECT_EQ(sanitised, expected);
  }
  std::vector<Note> none;
  sanitize_notes(none, PieceSharing{.from_bytes = 0, .piece_bytes = 1, .threads = 2});
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace sanitize_note_test
}  // namespace quorin::core
