// Writing an export copy of the open vault to a file the user chose, and
// checking an attachment the editor wants to save to disk.
#include <system_error>

#include "core/text.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/pages/page_urls.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kOwnFileRefused =
    "Choose a different location. The export cannot replace QuorinNote’s own vault files.";
constexpr std::string_view kDefaultAttachmentName = "attachment";

// The path with every folder and link that exists resolved; as given when
// nothing can be resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

// Whether `target` names `own`: the same path once links are resolved, or
// the same file under another name (a hard link).
bool names_same_file(const std::filesystem::path& target, const std::filesystem::path& own) {
  if (resolved(target) == resolved(own)) return true;
  std::error_code error;
  return std::filesystem::equivalent(target, own, error) && !error;
}

}  // namespace

std::expected<void, std::string> AppController::export_vault_to_path(const std::filesystem::path& target) {
  // 1. and 2. The program's own files, in this order.
  for (const auto& own : {paths_.vault_path(), paths_.decoy_vault_path(), paths_.unlock_config_path(),
                          paths_.previous_vault_path(), paths_.restoring_staging_path()}) {
    if (names_same_file(target, own)) return std::unexpected(std::string(kOwnFileRefused));
  }
  // 3.
  std::optional<core::NotebookVault> vault;
  std::optional<core::VaultKey> key;  // wiped on every way out
  {
    auto session = session_.lock();
    if (session->role == core::VaultRole::Decoy) return std::unexpected(std::string("Export is unavailable."));
    if (!session->vault) return std::unexpected(std::string("No vault is currently unlocked."));
    vault = *session->vault;
    key = session->vault_key;
  }
  // 4. to 6.
  auto exported = core::exported_vault(std::move(*vault), key ? &*key : nullptr);
  if (!exported) return std::unexpected("Export failed: " + exported.error().message());
  return store_.write_document(target, *exported, {.encode = "Export encoding failed: ", .write = "Export failed: "});
}

std::expected<AttachmentToSave, std::string> AppController::validate_and_decode_attachment(std::string_view file_name,
                                                                                           std::string_view data_url) {
  if (window_.closing()) return std::unexpected(std::string("Window is closing."));
  auto bytes = pages::decode_attachment_data_url(data_url);
  if (!bytes) return std::unexpected(std::string("Could not read attachment"));
  // Only the last component is offered: a name from the page never chooses a folder.
  std::string name = std::filesystem::path(file_name).filename().string();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) {
    name = std::string(kDefaultAttachmentName);
  }
  return AttachmentToSave{std::move(name), std::move(*bytes)};
}

}  // namespace quorin::desktop
