// VaultStore: the one owner of the vault files on disk, and the one seam of
// every other durable file the program writes. It chooses the file of
// a role, reads a vault document, decrypts and decodes its notebook, and
// seals, encodes and writes a notebook or a whole vault document. Every write
// and exchange of a vault file goes through its one file seam (HostDeps'
// write_file and swap_files), which tests replace to make a step fail.
//
// No write makes a vault file that the program could not read back: before
// any byte is written, the store works out the exact size of the file from
// the sealed vault and refuses (VaultWriteError::Kind::TooLarge) a file over
// core::kVaultFileMaxBytes. A vault that is over the limit already (older
// builds did not check it when saving) may only be written again no larger
// than it was, up to the ceiling the reader accepts for the program's own
// files, so that its owner can make it smaller.
//
// Holds only the paths and the seams, fixed at construction: const methods may
// be called from any thread at once. Blocking (file I/O, sealing): call from
// blocking jobs. Callers serialise writes of one file themselves (the
// vault-writer lock, or the save loop's one batch at a time).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/pin.hpp"
#include "core/secret.hpp"
#include "core/state.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"
#include "platform/app_paths.hpp"
#include "platform/platform_error.hpp"

namespace quorin::desktop {

// The whole-file write and the two-file exchange of vault files; empty:
// platform::write_atomic and platform::swap_files_atomic.
using VaultFileWrite =
    std::function<platform::PlatformResult<void>(const std::filesystem::path&, std::span<const std::uint8_t>, bool)>;
using VaultFileSwap = std::function<platform::PlatformResult<void>(
    const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&)>;

// The largest vault file the store writes, given the size of the file it is
// about to write; empty: core::kVaultFileMaxBytes. Tests put each writer
// exactly at the limit or a byte on either side of it, although the fresh
// nonce of every seal changes the file's size (its base64 "/" are escaped).
using VaultFileLimit = std::function<std::uint64_t(std::uint64_t file_size)>;

// The refusal of a vault file over the size limit, in the user's words.
inline constexpr std::string_view kVaultTooLarge =
    "The vault would be larger than 128 MB, the most it can hold. Delete notes or history versions you no longer "
    "need, above all those with large attachments or images.";

// What the status line says while the open vault is over the limit: its
// size, the limit, and the way out.
[[nodiscard]] std::string vault_over_limit_text(std::uint64_t file_size);

// Why the store wrote nothing.
struct VaultWriteError {
  enum class Kind : std::uint8_t {
    Failed,    // sealing, encoding or the file system failed
    TooLarge,  // the file would pass the size limit; nothing was tried
  };
  Kind kind = Kind::Failed;
  // The flow's prefix (VaultWriteTexts::write for a refusal too) and the cause.
  std::string message;
  [[nodiscard]] bool too_large() const { return kind == Kind::TooLarge; }
};
template <typename T>
using VaultWriteResult = std::expected<T, VaultWriteError>;

// The open vault that a write replaces (or copies elsewhere): a vault already
// over the size limit may be written again no larger than it, measured by
// the sealed notebook, since the escaped "/" of each new seal move the file's
// size by a little either way. With `may_grow`, the write may pass the limit
// in place of any vault, up to the ceiling the reader accepts of the
// program's own files: the launch draft, whose text must neither be lost nor
// keep its owner from the notes.
struct VaultWriteBase {
  const core::NotebookVault* replaces = nullptr;
  bool may_grow = false;
};

// What a flow puts before a failure's own message at each step, so each flow
// keeps its texts ("Could not write vault: ", "Export failed: ", ...).
struct VaultWriteTexts {
  std::string_view seal = {};
  std::string_view encode = {};
  std::string_view write = {};
};

// Why a vault's notebook could not be read: its decryption or its decoding failed.
struct VaultDecodeError {
  enum class Step : std::uint8_t { Open, Decode };
  Step step;
  core::CoreError error;
  // "Could not open vault: " or "Could not decode vault state: " and the reason.
  [[nodiscard]] std::string message() const;
};

class VaultStore {
 public:
  VaultStore(platform::AppPaths paths, VaultFileWrite write, VaultFileSwap swap, VaultFileLimit limit = nullptr);

  // The vault file of `role`.
  [[nodiscard]] std::filesystem::path path_for(core::VaultRole role) const;
  // The vault document stored for `role`, or kept as the previous vault: the
  // program's own files, read up to core::kOwnVaultFileMaxBytes.
  [[nodiscard]] core::CoreResult<core::NotebookVault> read(core::VaultRole role) const;
  [[nodiscard]] core::CoreResult<core::NotebookVault> read_previous() const;

  // Decrypts `vault` and decodes its notebook for `vault_id`. The plaintext
  // is wiped before it is released.
  [[nodiscard]] static std::expected<core::NotebookState, VaultDecodeError> decode(const core::NotebookVault& vault,
                                                                                   const core::VaultKey& key,
                                                                                   const core::Uuid& vault_id);

  // Whether the file of `next` may be written (see VaultWriteBase): its size
  // when it may although it is over the limit, nothing when it is within the
  // limit; the refusal's message is kVaultTooLarge. At most one pass over
  // the sealed payload, none for a vault far from the limit.
  [[nodiscard]] VaultWriteResult<std::optional<std::uint64_t>> check_size(const core::NotebookVault& next,
                                                                          const VaultWriteBase& base = {}) const;
  // The size of `vault`'s file when it is over the limit (an older build
  // wrote it, or the launch draft took it past), else nothing.
  [[nodiscard]] std::optional<std::uint64_t> size_over_limit(const core::NotebookVault& vault) const;
  // The limit a vault file of `file_size` bytes is held to.
  [[nodiscard]] std::uint64_t limit_for(std::uint64_t file_size) const;

  // Seals `payload` into an updated copy of `vault` and writes it to the
  // file of `role`, in place of `vault`; the written vault. Nothing is
  // written when sealing, encoding or the size check fails.
  [[nodiscard]] VaultWriteResult<core::NotebookVault> write_payload(
      core::VaultRole role, const core::NotebookVault& vault, const core::VaultKey& key,
      std::span<const std::uint8_t> payload, const VaultWriteTexts& texts, bool may_grow = false) const;
  // write_payload of the notebook as the vault stores it (core::to_vault_payload).
  [[nodiscard]] VaultWriteResult<core::NotebookVault> write_notebook(core::VaultRole role,
                                                                     const core::NotebookVault& vault,
                                                                     const core::VaultKey& key,
                                                                     const core::NotebookState& state,
                                                                     const VaultWriteTexts& texts) const;
  // Encodes the whole `vault` and writes it to `path` (a role's file, the
  // previous vault or an export target).
  [[nodiscard]] VaultWriteResult<void> write_document(const std::filesystem::path& path,
                                                      const core::NotebookVault& vault, const VaultWriteTexts& texts,
                                                      const VaultWriteBase& base = {}) const;
  [[nodiscard]] VaultWriteResult<void> write_document(core::VaultRole role, const core::NotebookVault& vault,
                                                      const VaultWriteTexts& texts,
                                                      const VaultWriteBase& base = {}) const {
    return write_document(path_for(role), vault, texts, base);
  }
  // Checks the size, then encodes `vault` and writes it to `path` (creating
  // its folder) through the seam; the error's message is the cause alone.
  // The size written when it is over the limit (check_size), else nothing.
  // The system's write takes the file bytes piece by piece as they are
  // encoded, so no buffer of the whole document is filled; a seam that tests
  // set is handed the whole document.
  [[nodiscard]] VaultWriteResult<std::optional<std::uint64_t>> write_vault(const std::filesystem::path& path,
                                                                           const core::NotebookVault& vault,
                                                                           const VaultWriteBase& base = {}) const;
  // Writes one of the program's other durable files (the unlock
  // configuration, the sync settings, the preferences) whole, through the
  // same seam as the vault files, so a failed or cut-off write of any of
  // them can be tried in tests as one of a vault can.
  [[nodiscard]] platform::PlatformResult<void> write_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes, bool durable) const;
  // Exchanges the main vault and the previous vault through the seam.
  [[nodiscard]] platform::PlatformResult<void> swap_with_previous() const;

 private:
  platform::AppPaths paths_;
  VaultFileWrite write_;
  VaultFileSwap swap_;
  VaultFileLimit limit_;
};

}  // namespace quorin::desktop
