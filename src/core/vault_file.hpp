// Vault files (".quorinvault"): reading one with a size cap, the copy of an
// open vault that goes into an export file, and the export file's default name.
//
// A vault file holds one vault document and nothing else. Reading never takes
// more than the cap into memory, even from a file that grows while it is read.
// Stateless; safe from any thread (the file functions block).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/vault.hpp"

namespace quorin::core {

// The largest vault file (128 MiB): no larger one is written, and a file
// from elsewhere (an import, the bucket's checkpoint) is read only up to it.
inline constexpr std::uint64_t kVaultFileMaxBytes = 134'217'728;
// The largest file of the program's own data folder read as a vault. Builds
// that did not check the limit when saving wrote larger vault files; those
// still open, so that their owner can reach the notes and make the vault
// smaller, but never grow further.
inline constexpr std::uint64_t kOwnVaultFileMaxBytes = 4 * kVaultFileMaxBytes;

// Io when the file cannot be examined, opened or read, or is no regular file
// (a pipe, a device); VaultFileTooLarge above `max_bytes`;
// UnsupportedVaultVersion for a vault of another version;
// NotAVaultFile for anything else that is not a vault document.
[[nodiscard]] CoreResult<NotebookVault> read_vault_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes = kVaultFileMaxBytes);

// The vault as it goes into an export file: when `key` opens it and its
// notebook carries this device's sync cursor or versions that share their
// note's attachments (shared_attachments.hpp), the payload is sealed anew
// without the cursor and with whole versions (canonical JSON, as the sync
// engine decodes it), keeping the shared versions only where whole ones would
// pass `max_bytes`; otherwise the vault unchanged. Json or Crypto when
// writing or sealing the new payload fails. `key` may be null.
[[nodiscard]] CoreResult<NotebookVault> exported_vault(NotebookVault vault, const VaultKey* key,
                                                       std::uint64_t max_bytes = kVaultFileMaxBytes);

// "QuorinNote Vault YYYY-MM-DD.quorinvault" for today's local date.
[[nodiscard]] std::string default_export_file_name();
[[nodiscard]] std::string default_export_file_name_for_date(std::chrono::year_month_day date);

// The date named by default_export_file_name at `instant`: the local date when
// `utc_offset` is known and within 25:59:59 of UTC, else the UTC date.
[[nodiscard]] std::chrono::year_month_day export_date_at(std::chrono::sys_seconds instant,
                                                         std::optional<std::chrono::seconds> utc_offset);
// The system's local UTC offset at `instant`, when it can tell.
[[nodiscard]] std::optional<std::chrono::seconds> local_utc_offset(std::chrono::sys_seconds instant);

}  // namespace quorin::core
