#include "desktop/controller/vault_store.hpp"

#include "core/sync/note_sync.hpp"
#include "core/vault_file.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::desktop {

VaultStore::VaultStore(platform::AppPaths paths, VaultFileWrite write, VaultFileSwap swap)
    : paths_(std::move(paths)), write_(std::move(write)), swap_(std::move(swap)) {}

std::filesystem::path VaultStore::path_for(core::VaultRole role) const {
  return role == core::VaultRole::Decoy ? paths_.decoy_vault_path() : paths_.vault_path();
}

core::CoreResult<core::NotebookVault> VaultStore::read(core::VaultRole role) const {
  return core::read_vault_file(path_for(role));
}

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

std::expected<core::NotebookVault, std::string> VaultStore::write_payload(core::VaultRole role,
                                                                          const core::NotebookVault& vault,
                                                                          const core::VaultKey& key,
                                                                          std::span<const std::uint8_t> payload,
                                                                          const VaultWriteTexts& texts) const {
  auto updated = vault.updated(payload, key);
  if (!updated) return std::unexpected(std::string(texts.seal) + updated.error().message());
  if (auto written = write_document(role, *updated, texts); !written) return std::unexpected(written.error());
  return std::move(*updated);
}

std::expected<core::NotebookVault, std::string> VaultStore::write_notebook(core::VaultRole role,
                                                                           const core::NotebookVault& vault,
                                                                           const core::VaultKey& key,
                                                                           const core::NotebookState& state,
                                                                           const VaultWriteTexts& texts) const {
  core::SecretBytes json = core::to_compact_json(state);
  return write_payload(role, vault, key, json.span(), texts);
}

std::expected<void, std::string> VaultStore::write_document(const std::filesystem::path& path,
                                                            const core::NotebookVault& vault,
                                                            const VaultWriteTexts& texts) const {
  if (auto written = write_vault(path, vault); !written) {
    return std::unexpected(std::string(texts.write) + written.error().message());
  }
  return {};
}

platform::PlatformResult<void> VaultStore::write_vault(const std::filesystem::path& path,
                                                       const core::NotebookVault& vault) const {
  if (write_) {
    auto document = vault.to_canonical_json_bytes();
    if (!document) return std::unexpected(platform::PlatformError::message(document.error().message()));
    return write_(path, document->span(), true);
  }
  return platform::write_atomic_in_pieces(
      path,
      [&vault](const platform::PieceWrite& write) -> platform::PlatformResult<void> {
        platform::PlatformResult<void> failed;
        const bool whole = vault.write_canonical_json_in_pieces([&](std::span<const std::uint8_t> piece) {
          failed = write(piece);
          return failed.has_value();
        });
        return whole ? platform::PlatformResult<void>() : failed;
      },
      true);
}

platform::PlatformResult<void> VaultStore::write_encoded(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> document) const {
  if (write_) return write_(path, document, true);
  return platform::write_atomic(path, document, true);
}

platform::PlatformResult<void> VaultStore::swap_with_previous() const {
  const auto first = paths_.vault_path();
  const auto second = paths_.previous_vault_path();
  const auto staging = paths_.restoring_staging_path();
  if (swap_) return swap_(first, second, staging);
  return platform::swap_files_atomic(first, second, staging);
}

}  // namespace quorin::desktop
