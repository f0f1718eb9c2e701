/*
 * Checks two helpers on plain values, with no dialog opened: one builds glob patterns from file
 * extensions, the other picks local paths out of URIs.
 */
#include "desktop/shell/gtk_native_dialogs.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop::shell {
namespace gtk_native_dialogs_test {
namespace {

TEST(NativeDialogsTest, FilterPatternsMatchExtensionsInAnyCase) {
  struct Case {
    std::vector<std::string> extensions;
    std::vector<std::string> patterns;
  };
  // Letters become two-case brackets while digits and dots stay bare, so mp4 gives *.[mM][pP]4; no
  // extensions give no patterns.
  const Case kCases[] = {
      {{"quorinvault"}, {"*.[qQ][uU][oO][rR][iI][nN][vV][aA][uU][lL][tT]"}},
      {{"mp4", "M4V"}, {"*.[mM][pP]4", "*.[mM]4[vV]"}},
      {{"tar.gz"}, {"*.[tT][aA][rR].[gG][zZ]"}},
      {{}, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(filter_patterns({"Files", c.extensions}), c.patterns);
}

TEST(NativeDialogsTest, OnlyLocalFilesBecomePaths) {
  // Only file URIs with an empty host or localhost survive, in input order and with escapes
  // decoded, so these seven leave four paths.
  const std::vector<std::string> uris = {
      "file:///tmp/clip%20one.mp4",
      "https://example.com/video.mp4",
      "file:///home/u/%C3%A9t%C3%A9.mov",
      "file://remotehost/share/x.mp4",
      "file://localhost/srv/y.webm",
      "not a uri",
      "file:///",
  };
  const std::vector<std::filesystem::path> expected = {"/tmp/clip one.mp4", "/home/u/\u00e9t\u00e9.mov", "/srv/y.webm",
                                                       "/"};
  EXPECT_EQ(local_paths_of(uris), expected);
}

}  // namespace
}  // namespace gtk_native_dialogs_test
}  // namespace quorin::desktop::shell
