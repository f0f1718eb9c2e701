// The self-test's core parity checks: seven steps of the full self-test that
// do not drive a page but call the core's and the platform's operations with
// fixed inputs and compare the results with known answers, so that a build
// whose URL filters, sanitiser, vault files, retired-code handling, date
// settings, request signing, bucket protocol, relay addressing or pairing
// codec has drifted fails with a sentence naming the broken behaviour.
//
// Each check returns nothing when it passes, or its first failure text; a
// failure of an operation it calls is reported with that operation's own
// error text, unchanged. The checks touch nothing of the running
// application (the vault file check reads the open vault's file and writes
// its own files into the self-test data folder; the bucket check uses a
// private in-memory endpoint) and wipe the secrets they derive before they
// return. Synchronous and blocking (key derivation, file and in-memory S3
// requests): call them from a task or job thread, never the GTK main thread.
// Checks may run on different threads, but one at a time is what the run does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"
#include "core/vault.hpp"

namespace quorin::desktop::self_test {

// The operations the security check examines; the real ones unless a test
// puts a drifted one in their place to see the check fail.
struct SecurityBoundaryRules {
  std::function<bool(const core::ParsedUrl&)> is_allowed_app_url;
  std::function<bool(const core::ParsedUrl&)> is_allowed_external_url;
  std::function<std::string(std::string_view)> sanitize_note_html;

  [[nodiscard]] static SecurityBoundaryRules real();
};

// The vault file operations the vault file check examines, likewise.
struct VaultFileOperations {
  std::function<core::CoreResult<core::NotebookVault>(const std::filesystem::path&)> read_vault_file;
  std::function<core::CoreResult<core::NotebookVault>(core::NotebookVault, const core::VaultKey*)> exported_vault;

  [[nodiscard]] static VaultFileOperations real();
};

// The application's own page URLs are allowed as navigation targets, foreign
// and media URLs are refused, unsafe external links are refused, and the
// note sanitiser strips script, event handlers and "javascript:" links.
[[nodiscard]] std::optional<std::string> check_security_boundaries();
[[nodiscard]] std::optional<std::string> check_security_boundaries(const SecurityBoundaryRules& rules);

// The export file name for a fixed date; an export copy of the vault file
// "notebook.quorinvault" in `data_dir` (opened with `key`) written beside it
// keeps every note and drops the sync cursor, and holds no S3 credential;
// a plain JSON file and a file over the vault size limit are refused.
// Leaves its files in `data_dir`.
[[nodiscard]] std::optional<std::string> check_vault_file_import_export(const std::filesystem::path& data_dir,
                                                                        const core::VaultKey& key);
[[nodiscard]] std::optional<std::string> check_vault_file_import_export(const std::filesystem::path& data_dir,
                                                                        const core::VaultKey& key,
                                                                        const VaultFileOperations& operations);

// A retired "transfer v1" code is refused by the pairing codec, the recovery
// phrase reader and the recovery of `vault`.
[[nodiscard]] std::optional<std::string> check_transfer_codes_rejected(const core::NotebookVault& vault);

// The date settings given to the editor for fixed locale and clock choices,
// with the hour cycles and calendars of this system's locale data.
[[nodiscard]] std::optional<std::string> check_date_locale_config();

// Signature Version 4 against the published example, then create-only
// writes (also through the fallback for stores without conditional writes),
// vault discovery and paged listing through the S3 backend on a private
// in-memory endpoint, with a fresh vault sealed under `key`.
[[nodiscard]] std::optional<std::string> check_s3_sigv4_and_sync_parity(const core::VaultKey& key);

// The relay room id of a fixed vault against its golden value, and the relay
// URL setting's reading of the default relay and of a plain http URL.
[[nodiscard]] std::optional<std::string> check_notify_relay_parity();

// A PIN-sealed full pairing text survives a PNG QR round trip and opens with
// its PIN written with a space between its groups.
[[nodiscard]] std::optional<std::string> check_pairing_qr_parity();

}  // namespace quorin::desktop::self_test
