// The note bodies of tests/data/note-bodies.json through the back end's
// sanitizer. The main page's reader is tested with the same file, so the two
// cleaners agree on every shared case, and every case where they differ is
// written down with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/sanitize.hpp"

namespace quorin::core {
namespace note_body_fixture_test {
namespace {

nlohmann::json read_fixture(const char* name = "note-bodies.json") {
  std::ifstream in(std::filesystem::path(QUORIN_TEST_DATA_DIR) / name, std::ios::binary);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(NoteBodyFixture, BackEndKeepsWhatTheTableSays) {
  const nlohmann::json fixture = read_fixture();
  ASSERT_TRUE(fixture.is_object()) << "tests/data/note-bodies.json does not parse";
  const auto& cases = fixture["cases"];
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string name = c.value("name", "");
    const bool shared = c.contains("kept");
    // A case either states one shared result or both results and why they differ.
    ASSERT_NE(shared, c.contains("backEnd") && c.contains("page") && c.contains("why")) << name;
    const std::string expected = c[shared ? "kept" : "backEnd"].get<std::string>();
    const std::string cleaned = sanitize_note_html(c["body"].get<std::string>());
    EXPECT_EQ(cleaned, expected) << name;
    EXPECT_EQ(sanitize_note_html(cleaned), cleaned) << name << ": cleaning twice changes the body";
    if (!shared) {
      EXPECT_NE(c["backEnd"], c["page"]) << name << ": listed as a difference but both agree";
    }
  }
}

// The bodies the editor's format bar and typing rules write (the page tests
// write each one for real) come back from the back end exactly as written:
// a saved note never changes under the user's hands.
TEST(NoteBodyFixture, BackEndKeepsEveryBodyTheEditorWrites) {
  const nlohmann::json fixture = read_fixture("editor-bodies.json");
  ASSERT_TRUE(fixture.is_object()) << "tests/data/editor-bodies.json does not parse";
  const auto& cases = fixture["cases"];
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string body = c["body"].get<std::string>();
    EXPECT_EQ(sanitize_note_html(body), body) << c.value("name", "");
  }
}

}  // namespace
}  // namespace note_body_fixture_test
}  // namespace quorin::core
