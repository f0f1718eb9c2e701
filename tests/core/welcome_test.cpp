/*
 * Checks the one-note notebook that welcome_note_state builds from a platform flag, an optional
 * device name and a time. The first test varies the platform and reads the note's body as text,
 * down to its byte count. The second varies the device name, looks at the notebook as JSON to see
 * which members are absent, and then reads the compact JSON back to an equal notebook. An edit to
 * the welcome text therefore has to be matched by the sizes and phrases expected here.
 */
#include "core/welcome.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorin::core {
namespace welcome_test {
namespace {

// The search resumes one byte after a match begins, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(WelcomeNotebookTest, NamesThePlatformsModifierKey) {
  struct Case {
    bool macos;
    const char* modifier;
    const char* other;
    std::size_t body_size;
  };
  // Sizes are in UTF-8 bytes: "Ctrl" takes 4 and U+2318 takes 3, so two uses of the modifier make
  // the macOS body 2 bytes shorter, 954 against 956.
  const Case kCases[] = {
      {false, "Ctrl", "\u2318", 956},
      {true, "\u2318", "Ctrl", 954},
  };
  for (const auto& c : kCases) {
    const NotebookState state = welcome_note_state(c.macos, std::nullopt, 1'700'000'000'000);
    ASSERT_EQ(state.notes.size(), 1u);
    const std::string& body = state.notes[0].body;
    EXPECT_EQ(body.size(), c.body_size) << c.modifier;
    EXPECT_EQ(occurrences(body, c.modifier), 2u) << c.modifier;
    EXPECT_EQ(occurrences(body, c.other), 0u) << c.modifier;
    // The modifier goes with the search and new-note shortcuts only.
    EXPECT_EQ(occurrences(body, std::string("<strong>") + c.modifier + " K</strong>"), 1u) << c.modifier;
    EXPECT_EQ(occurrences(body, std::string("<strong>") + c.modifier + " N</strong>"), 1u) << c.modifier;
    EXPECT_EQ(occurrences(body, "<strong>H</strong>"), 1u);
    EXPECT_EQ(occurrences(body, "<strong>E</strong>"), 1u);
    EXPECT_TRUE(body.starts_with("<p>Welcome to <strong>QuorinNote</strong> \u2014 private notes")) << c.modifier;
    EXPECT_TRUE(body.ends_with(" N</strong>, or press <strong>E</strong> to edit this note.</p>")) << c.modifier;
  }
}

TEST(WelcomeNotebookTest, HoldsOneFreshNoteWithoutOptionalMembers) {
  struct Case {
    std::optional<std::string> device;
  };
  // The second name has an apostrophe, a slash and a non-ASCII letter, which must survive the
  // round trip through JSON.
  const Case kCases[] = {{std::nullopt}, {"Ada's laptop / \u00E9"}};
  for (const auto& c : kCases) {
    const NotebookState state = welcome_note_state(false, c.device, 1'700'000'000'123);
    const nlohmann::json value = to_json_value(state);
    EXPECT_EQ(value["sort"], "updated");
    EXPECT_FALSE(value.contains("sync"));
    ASSERT_EQ(value["notes"].size(), 1u);
    const nlohmann::json& note = value["notes"][0];
    EXPECT_EQ(note["title"], "Welcome to QuorinNote");
    EXPECT_EQ(note["created"], 1'700'000'000'123);
    EXPECT_EQ(note["updated"], 1'700'000'000'123);
    EXPECT_FALSE(note.contains("id"));
    EXPECT_FALSE(note.contains("history"));
    EXPECT_FALSE(note.contains("video"));
    if (c.device) {
      EXPECT_EQ(note["device"], *c.device);
    } else {
      EXPECT_FALSE(note.contains("device"));
    }
    // What the decoy creation seals reads back to the same notebook.
    auto again = read_notebook_state(to_compact_json(state).span());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, state);
  }
}

}  // namespace
}  // namespace welcome_test
}  // namespace quorin::core
