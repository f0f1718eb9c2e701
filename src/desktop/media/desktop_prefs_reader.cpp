/*
 * Parses the preference bytes in one pass and checks for errors once, at the end, to choose
 * between the parsed record and the defaults.
 */
#include "desktop/media/desktop_prefs_reader.hpp"

#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kShowVideoPreviews = "showVideoPreviews";

}  // namespace

DesktopPrefs read_desktop_prefs(std::span<const std::uint8_t> bytes) {
  core::TextSource source(bytes);
  DesktopPrefs prefs;
  bool seen = false;
  source.begin_object();
  std::string key;
  while (source.next_key(key)) {
    if (key != kShowVideoPreviews) {
      source.skip_value();
      continue;
    }
    if (seen) source.fail(core::duplicate_field(key));
    seen = true;
    prefs.show_video_previews = core::expect_bool(source);
  }
  source.finish();
  // An error anywhere drops a value already read: a second "showVideoPreviews" after a true one
  // gives false.
  if (!source.ok()) return {};
  return prefs;
}

}  // namespace quorin::desktop
