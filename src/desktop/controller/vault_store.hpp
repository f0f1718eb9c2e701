// VaultStore: the one owner of the vault files on disk. It chooses the file of
// a role, reads a vault document, decrypts and decodes its notebook, and
// seals, encodes and writes a notebook or a whole vault document. Every write
// and exchange of a vault file goes through its one file seam (HostDeps'
// write_file and swap_files), which tests replace to make a step fail.
//
// Holds only the paths and the seam, fixed at construction: const methods may
// be called from any thread at once. Blocking (file I/O, sealing): call from
// blocking jobs. Callers serialise writes of one file themselves (the
// vault-writer lock, or the save loop's one batch at a time).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
  VaultStore(platform::AppPaths paths, VaultFileWrite write, VaultFileSwap swap);

  // The vault file of `role`.
  [[nodiscard]] std::filesystem::path path_for(core::VaultRole role) const;
  // The vault document stored for `role`.
  [[nodiscard]] core::CoreResult<core::NotebookVault> read(core::VaultRole role) const;

  // Decrypts `vault` and decodes its notebook for `vault_id`. The plaintext
  // is wiped before it is released.
  [[nodiscard]] static std::expected<core::NotebookState, VaultDecodeError> decode(const core::NotebookVault& vault,
                                                                                   const core::VaultKey& key,
                                                                                   const core::Uuid& vault_id);

  // Seals `payload` into an updated copy of `vault` and writes it to the
  // file of `role`; the written vault. Nothing is written when sealing or
  // encoding fails.
  [[nodiscard]] std::expected<core::NotebookVault, std::string> write_payload(core::VaultRole role,
                                                                              const core::NotebookVault& vault,
                                                                              const core::VaultKey& key,
                                                                              std::span<const std::uint8_t> payload,
                                                                              const VaultWriteTexts& texts) const;
  // write_payload of the notebook's compact JSON.
  [[nodiscard]] std::expected<core::NotebookVault, std::string> write_notebook(core::VaultRole role,
                                                                               const core::NotebookVault& vault,
                                                                               const core::VaultKey& key,
                                                                               const core::NotebookState& state,
                                                                               const VaultWriteTexts& texts) const;
  // Encodes the whole `vault` and writes it to `path` (a role's file, the
  // previous vault or an export target).
  [[nodiscard]] std::expected<void, std::string> write_document(const std::filesystem::path& path,
                                                                const core::NotebookVault& vault,
                                                                const VaultWriteTexts& texts) const;
  [[nodiscard]] std::expected<void, std::string> write_document(core::VaultRole role, const core::NotebookVault& vault,
                                                                const VaultWriteTexts& texts) const {
    return write_document(path_for(role), vault, texts);
  }
  // Encodes `vault` and writes it to `path` (creating its folder) through the
  // seam. The system's write takes the file bytes piece by piece as they are
  // encoded, so no buffer of the whole document is filled; a seam that tests
  // set is handed the whole document.
  [[nodiscard]] platform::PlatformResult<void> write_vault(const std::filesystem::path& path,
                                                           const core::NotebookVault& vault) const;
  // Writes an already encoded vault document to `path` (creating its folder)
  // through the seam.
  [[nodiscard]] platform::PlatformResult<void> write_encoded(const std::filesystem::path& path,
                                                             std::span<const std::uint8_t> document) const;
  // Exchanges the main vault and the previous vault through the seam.
  [[nodiscard]] platform::PlatformResult<void> swap_with_previous() const;

 private:
  platform::AppPaths paths_;
  VaultFileWrite write_;
  VaultFileSwap swap_;
};

}  // namespace quorin::desktop
