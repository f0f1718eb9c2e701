// A whole note through the content filter: the body, every history version
// and the video object are cleaned; the other fields pass as they are.
#include "core/sanitize_note.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sanitize_note_test
}  // namespace quorin::core
