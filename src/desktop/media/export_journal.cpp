/*
 * Keeps one file per running export, its content the raw bytes of the partial file's path. note()
 * writes it and returns its location, which the caller passes to forget() when the export ends;
 * sweep() reads the notes that are left and unlinks the files they name. A note does not show
 * whether its export is still running, so sweep() must come before the first one.
 */
#include "desktop/media/export_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/posix_file.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop::export_journal {
namespace {

namespace fs = std::filesystem;

// A note holds the path's bytes and nothing else; one longer than any path
// is not ours.
constexpr std::size_t kMaxNoteBytes = 8192;

}  // namespace

std::expected<fs::path, std::string> note(const fs::path& data_folder, const fs::path& partial) {
  std::array<std::uint8_t, 8> random{};
  if (!core::random_fill(random)) return std::unexpected(std::string("no random bytes"));
  // Eight random bytes make a 16-digit name, which keeps simultaneous exports in separate notes.
  const fs::path entry = data_folder / kFolderName / core::hex_lower(random);
  const std::string& bytes = partial.native();
  auto written =
      platform::write_atomic(entry, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, true);
  if (!written) return std::unexpected(written.error().message());
  return entry;
}

void forget(const fs::path& entry) {
  std::error_code ignored;
  fs::remove(entry, ignored);
}

std::size_t sweep(const fs::path& data_folder) {
  std::error_code error;
  fs::directory_iterator entries(data_folder / kFolderName, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    std::string path;
    if (auto file = core::open_for_reading(entry.path())) {
      // One byte beyond the limit is requested so that an overlong note arrives as 8193 bytes and
      // fails the size check below, instead of passing as a shortened path.
      if (auto read = core::read_up_to(file->get(), kMaxNoteBytes + 1, 0)) path.assign(read->begin(), read->end());
    }
    struct stat info {};
    // Only a regular file of an export's temporary name, never a link to one.
    if (path.size() <= kMaxNoteBytes && path.ends_with(kPartialExtension) && ::lstat(path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
  return removed;
}

}  // namespace quorin::desktop::export_journal
