/*
 * Keeps the preferences in one small JSON file: load reads it whole and leaves the parsing to
 * read_desktop_prefs, and save writes one of two fixed texts. Nothing is cached, so each load
 * reads the file anew.
 */
#include "desktop/media/desktop_prefs.hpp"

#include "core/bytes.hpp"
#include "desktop/media/desktop_prefs_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

std::filesystem::path prefs_path(const std::filesystem::path& app_root) {
  return app_root / kPreferencesFileName;
}

}  // namespace

DesktopPrefs DesktopPrefs::load(const std::filesystem::path& app_root) {
  auto bytes = platform::read_whole_file(prefs_path(app_root));
  if (!bytes) return {};
  return read_desktop_prefs(bytes->span());
}

std::expected<void, std::string> DesktopPrefs::save(const DesktopPrefs& prefs, const std::filesystem::path& app_root,
                                                    const VaultStore* seam) {
  // The text replaces the whole file, so other members that the reader skipped are not carried
  // over.
  const std::string_view text =
      prefs.show_video_previews ? R"({"showVideoPreviews":true})" : R"({"showVideoPreviews":false})";
  auto written = seam != nullptr ? seam->write_file(prefs_path(app_root), core::as_bytes(text), false)
                                 : platform::write_atomic(prefs_path(app_root), core::as_bytes(text), false);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace quorin::desktop
