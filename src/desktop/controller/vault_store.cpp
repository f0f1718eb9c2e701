/*
 * Reads, decodes and writes vault files at the paths fixed at construction. Each vault write here
 * ends in write_vault, which runs check_size before it touches the path, so a refused vault leaves
 * the old file as it was; write_file takes raw bytes and skips that check. A notebook change runs
 * from state to JSON payload, to a resealed vault, to the file, and the resealed vault goes back
 * to the caller only after the write succeeded. Members stay unchanged after construction, and no
 * lock is taken here, so callers must order competing writes themselves.
 */
#include "desktop/controller/vault_store.hpp"

#include "core/shared_attachments.hpp"
#include "core/sync/note_sync.hpp"
#include "core/vault_file.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {

// Each hook may be empty: writes and swaps then go to the platform functions, and the limit is
// core's constant. A limit hook also turns off the cheap size estimate, since its answer depends
// on the exact size.
VaultStore::VaultStore(platform::AppPaths paths, VaultFileWrite write, VaultFileSwap swap, VaultFileLimit limit)
    : paths_(std::move(paths)), write_(std::move(write)), swap_(std::move(swap)), limit_(std::move(limit)) {}

std::filesystem::path VaultStore::path_for(core::VaultRole role) const {
  return role == core::VaultRole::Decoy ? paths_.decoy_vault_path() : paths_.vault_path();
}

// Reads up to the larger ceiling for the program's own files, because check_size can admit a vault
// over the normal limit and that file must open again.
core::CoreResult<core::NotebookVault> VaultStore::read(core::VaultRole role) const {
  return core::read_vault_file(path_for(role), core::kOwnVaultFileMaxBytes);
}

core::CoreResult<core::NotebookVault> VaultStore::read_previous() const {
  return core::read_vault_file(paths_.previous_vault_path(), core::kOwnVaultFileMaxBytes);
}

// The step decides the prefix, so a vault that did not open reads differently from one whose
// decrypted content could not be parsed.
std::string VaultDecodeError::message() const {
  return (step == Step::Open ? "Could not open vault: " : "Could not decode vault state: ") + error.message();
}

std::expected<core::NotebookState, VaultDecodeError> VaultStore::decode(const core::NotebookVault& vault,
                                                                        const core::VaultKey& key,
                                                                        const core::Uuid& vault_id) {
  auto plaintext = vault.open(key);  // wipes itself when released
  if (!plaintext) return std::unexpected(VaultDecodeError{VaultDecodeError::Step::Open, std::move(plaintext.error())});
  auto state = core::sync::NoteSync::state(plaintext->span(), vault_id);
  if (!state) return std::unexpected(VaultDecodeError{VaultDecodeError::Step::Decode, std::move(state.error())});
  return std::move(*state);
}

namespace {

// The reader's ceiling for the program's own files, for a store whose limit
// is `limit`: as many times the limit as core's ceiling is of core's limit.
constexpr std::uint64_t kCeilingPerLimit = core::kOwnVaultFileMaxBytes / core::kVaultFileMaxBytes;

// Errors built here have kind Failed; only check_size produces TooLarge.
VaultWriteError failed(std::string_view prefix, std::string cause) {
  return VaultWriteError{VaultWriteError::Kind::Failed, std::string(prefix) + cause};
}

// The same refusal or failure with the flow's prefix in front.
VaultWriteError prefixed(std::string_view prefix, VaultWriteError error) {
  // Only the text changes. The kind survives, so a caller can still tell a refusal for size from a
  // failed write.
  error.message.insert(0, prefix);
  return error;
}

}  // namespace

// Has three outcomes: an empty optional when the vault fits, its exact size when it is over the
// limit but admitted, and a TooLarge error. Without a replaced vault in the base, anything over
// the limit is refused, even with may_grow set.
VaultWriteResult<std::optional<std::uint64_t>> VaultStore::check_size(const core::NotebookVault& next,
                                                                      const VaultWriteBase& base) const {
  using Fits = std::optional<std::uint64_t>;
  // Most vaults are far from the limit: no escape needs counting then.
  if (!limit_ && next.canonical_json_size_at_most() <= core::kVaultFileMaxBytes) return Fits();
  const std::uint64_t size = next.canonical_json_size();
  const std::uint64_t limit = limit_ ? limit_(size) : core::kVaultFileMaxBytes;
  // A size equal to the limit still fits.
  if (size <= limit) return Fits();
  // Past the limit only in place of the open vault, never past what the
  // reader accepts of the program's own files, and (but for a write that
  // may grow) only a vault that was over the limit already and does not grow.
  if (base.replaces && size <= limit * kCeilingPerLimit &&
      (base.may_grow ||
       (next.payload.size() <= base.replaces->payload.size() && base.replaces->canonical_json_size() > limit))) {
    // For example, with a limit of 100, an open vault of 130 with a payload of 90 may be replaced
    // by one of 120 with a payload of 80, provided 120 is under the ceiling. A payload of 91 would
    // need may_grow. Equal payloads pass, which lets an oversized open vault be written out
    // unchanged.
    return Fits(size);
  }
  return std::unexpected(VaultWriteError{VaultWriteError::Kind::TooLarge, std::string(kVaultTooLarge)});
}

std::uint64_t VaultStore::limit_for(std::uint64_t file_size) const {
  return limit_ ? limit_(file_size) : core::kVaultFileMaxBytes;
}

// Applies the same limit as check_size but ignores what a vault replaces, so a vault admitted over
// the limit is still reported here with its size.
std::optional<std::uint64_t> VaultStore::size_over_limit(const core::NotebookVault& vault) const {
  if (!limit_ && vault.canonical_json_size_at_most() <= core::kVaultFileMaxBytes) return std::nullopt;
  const std::uint64_t size = vault.canonical_json_size();
  if (size <= (limit_ ? limit_(size) : core::kVaultFileMaxBytes)) return std::nullopt;
  return size;
}

std::string vault_over_limit_text(std::uint64_t file_size) {
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  // Rounds up, so a vault one byte over 128 MB is shown as 129 MB and not as the limit itself.
  const std::uint64_t megabytes = (file_size + kMegabyte - 1) / kMegabyte;
  return "This vault is " + std::to_string(megabytes) +
         " MB, more than the 128 MB it can hold. Delete notes or history versions you no longer need, above all those "
         "with large attachments or images, until it is under 128 MB; until then, only changes that make it smaller "
         "are saved.";
}

// The vault passed in is both the source of the reseal and the base for the size check, so it must
// be the one currently open. It is not modified; the caller has to adopt the returned vault to
// stay in step with the file.
VaultWriteResult<core::NotebookVault> VaultStore::write_payload(core::VaultRole role, const core::NotebookVault& vault,
                                                                const core::VaultKey& key,
                                                                std::span<const std::uint8_t> payload,
                                                                const VaultWriteTexts& texts, bool may_grow) const {
  auto updated = vault.updated(payload, key);
  if (!updated) return std::unexpected(failed(texts.seal, updated.error().message()));
  if (auto written = write_document(role, *updated, texts, {&vault, may_grow}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*updated);
}

VaultWriteResult<core::NotebookVault> VaultStore::write_notebook(core::VaultRole role, const core::NotebookVault& vault,
                                                                 const core::VaultKey& key,
                                                                 const core::NotebookState& state,
                                                                 const VaultWriteTexts& texts) const {
  // Holds the plaintext notebook and must outlive the call below, which only borrows a span of it.
  core::SecretBytes json = core::to_vault_payload(state);
  return write_payload(role, vault, key, json.span(), texts);
}

VaultWriteResult<void> VaultStore::write_document(const std::filesystem::path& path, const core::NotebookVault& vault,
                                                  const VaultWriteTexts& texts, const VaultWriteBase& base) const {
  // The admitted size is dropped here; callers that need it use write_vault directly.
  if (auto written = write_vault(path, vault, base); !written) {
    return std::unexpected(prefixed(texts.write, std::move(written.error())));
  }
  return {};
}

VaultWriteResult<std::optional<std::uint64_t>> VaultStore::write_vault(const std::filesystem::path& path,
                                                                       const core::NotebookVault& vault,
                                                                       const VaultWriteBase& base) const {
  auto fits = check_size(vault, base);
  if (!fits) return fits;
  platform::PlatformResult<void> written;
  // The hook takes the whole document in one buffer, while the platform path streams it in pieces
  // and never holds all of it.
  if (write_) {
    auto document = vault.to_canonical_json_bytes();
    if (!document) return std::unexpected(failed({}, document.error().message()));
    written = write_(path, document->span(), true);
  } else {
    written = platform::write_atomic_in_pieces(
        path,
        [&vault](const platform::PieceWrite& write) -> platform::PlatformResult<void> {
          // Keeps the error of a failing piece, since the serializer's callback can only answer
          // true or false.
          platform::PlatformResult<void> failed_piece;
          const bool whole = vault.write_canonical_json_in_pieces([&](std::span<const std::uint8_t> piece) {
            failed_piece = write(piece);
            return failed_piece.has_value();
          });
          return whole ? platform::PlatformResult<void>() : failed_piece;
        },
        true);
  }
  if (!written) return std::unexpected(failed({}, written.error().message()));
  // Passes on the size found by the check, so the caller learns that the file just written is over
  // the limit.
  return fits;
}

platform::PlatformResult<void> VaultStore::write_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes, bool durable) const {
  if (write_) return write_(path, bytes, durable);
  return platform::write_atomic(path, bytes, durable);
}

// Exchanges the two files, so a second call puts them back. Whatever is at the main path becomes
// the previous vault, which is why a restore first writes the open vault there.
platform::PlatformResult<void> VaultStore::swap_with_previous() const {
  const auto first = paths_.vault_path();
  const auto second = paths_.previous_vault_path();
  const auto staging = paths_.restoring_staging_path();
  if (swap_) return swap_(first, second, staging);
  return platform::swap_files_atomic(first, second, staging);
}

}  // namespace quorin::desktop
