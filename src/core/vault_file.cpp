#include "core/vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/canonical_json.hpp"
#include "core/crypto.hpp"
#include "core/large_buffer.hpp"
#include "core/posix_file.hpp"
#include "core/shared_attachments.hpp"
#include "core/state.hpp"
#include "core/sync/note_sync.hpp"

namespace quorin::core {
namespace {

// Reads start with a buffer of at least this size and double until the cap.
constexpr std::size_t kInitialReadSize = 64 * 1024;

// What was read from a file.
struct FileBytes {
  LargeBuffer data;
  std::size_t size = 0;
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// Reads until end of file, but never more than `limit` bytes. `size_hint` is
// what the file claimed to hold; it may have grown since, or not know its
// size. The buffer is not zero-filled: read() writes every byte that counts.
CoreResult<FileBytes> read_at_most(int fd, std::size_t limit, std::size_t size_hint) {
  std::size_t capacity = std::min(limit, std::max(size_hint + 1, kInitialReadSize));
  FileBytes bytes{allocate_one_off_large_buffer(capacity), 0};
  for (;;) {
    if (bytes.size == capacity) {
      if (capacity == limit) break;
      capacity = std::min(limit, capacity * 2);
      LargeBuffer larger = allocate_one_off_large_buffer(capacity);
      std::memcpy(larger.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(larger);
    }
    const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    if (got == 0) break;
    bytes.size += static_cast<std::size_t>(got);
  }
  return bytes;
}

// `vault` with a payload sealed anew from the canonical JSON of `state`: the
// text is written once, after room for the nonce, into one buffer of its
// exact size and sealed where it lies, so no second buffer of the
// notebook's size is filled beside the notes.
CoreResult<NotebookVault> sealed_anew(const NotebookVault& vault, const VaultKey& key, const NotebookState& state) {
  SecretBytes blob;
  blob.reserve(kGcmNonceSize + canonical_json_size(state, true) + kGcmTagSize);
  std::memset(blob.append_space(kGcmNonceSize), 0, kGcmNonceSize);
  blob.commit_append(kGcmNonceSize);
  write_canonical_json(state, true, blob);
  SharedBytesPool payloads;
  return vault.updated_in_place(blob, key, payloads);
}

}  // namespace

CoreResult<NotebookVault> read_vault_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // A chosen file: a pipe or a device would never end, or never open.
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto length = file_length(file->get());
  if (!length) return std::unexpected(length.error());
  if (*length > max_bytes) return std::unexpected(CoreError::Kind::VaultFileTooLarge);
  // One byte over the cap tells a file that grew since it was examined.
  auto bytes = read_at_most(file->get(), static_cast<std::size_t>(max_bytes) + 1, static_cast<std::size_t>(*length));
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size > max_bytes) return std::unexpected(CoreError::Kind::VaultFileTooLarge);
  auto vault = NotebookVault::from_json_bytes(bytes->span());
  if (!vault) {
    if (vault.error() == CoreError::Kind::UnsupportedVaultVersion) return std::unexpected(vault.error());
    return std::unexpected(CoreError::Kind::NotAVaultFile);
  }
  return vault;
}

CoreResult<NotebookVault> exported_vault(NotebookVault vault, const VaultKey* key, std::uint64_t max_bytes) {
  // Whatever keeps the cursor from being removed leaves the export as the
  // vault is: it still opens with the same key and holds the same notes.
  if (!key) return vault;
  // The decrypted text is read once: its memory goes back to the system with
  // it, instead of staying resident beside the new payload.
  auto opened = vault.open_once(*key);
  if (!opened) return vault;
  SecretBytes plain = std::move(*opened);
  // An export may be imported by a build that knows only whole versions:
  // its versions are written whole, unless the file would then pass the
  // limit that every build's reader holds to.
  // Each step lets go of what the next no longer reads: for a notebook of
  // large attachments, every copy held at once is another notebook's worth.
  // At most two are held at once: the decrypted text and the notes decoded
  // from it, then the notes and their new payload.
  const bool shared = may_hold_shared_attachments(plain.span());
  auto state = sync::NoteSync::state(plain.span(), vault.id);
  plain = SecretBytes();
  if (!state || (!state->sync && !shared)) return vault;
  state->sync.reset();
  {
    auto whole = sealed_anew(vault, *key, *state);
    if (!whole || !shared || whole->canonical_json_size() <= max_bytes) return whole;
  }
  share_version_attachments(*state);
  return sealed_anew(vault, *key, *state);
}

std::string default_export_file_name_for_date(std::chrono::year_month_day date) {
  char name[64];
  std::snprintf(name, sizeof name, "QuorinNote Vault %04d-%02u-%02u.quorinvault", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return name;
}

std::chrono::year_month_day export_date_at(std::chrono::sys_seconds instant,
                                           std::optional<std::chrono::seconds> utc_offset) {
  using namespace std::chrono;
  constexpr seconds kLargestOffset = hours(25) + minutes(59) + seconds(59);
  sys_seconds local = instant;
  if (utc_offset && abs(*utc_offset) <= kLargestOffset) local += *utc_offset;
  return year_month_day(floor<days>(local));
}

std::optional<std::chrono::seconds> local_utc_offset(std::chrono::sys_seconds instant) {
  const std::time_t time = static_cast<std::time_t>(instant.time_since_epoch().count());
  std::tm local{};
  if (!::localtime_r(&time, &local)) return std::nullopt;
  return std::chrono::seconds(local.tm_gmtoff);
}

std::string default_export_file_name() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return default_export_file_name_for_date(export_date_at(now, local_utc_offset(now)));
}

}  // namespace quorin::core
