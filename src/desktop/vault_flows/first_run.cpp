// The interactive vault flow that runs when the user leaves the launch draft:
// with no vault file yet, the first run (a new vault, a vault made from the
// legacy plaintext notes, or an imported vault file); otherwise unlocking the
// existing vault (unlock_existing.cpp). It hands the opened vault back and
// never installs it.
#include <sys/stat.h>

#include <system_error>

#include "core/crypto.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kBackupFileName = "Notebook Backup.quorinvault";

// The legacy file's modification time in milliseconds, or now when the file
// system cannot tell or the time lies before 1970.
std::int64_t modification_millis(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return core::current_time_millis();
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// The payload sealed into a vault made from the legacy notes: a bare list of
// HTML texts becomes a legacy-notes record dated with the file's time; any
// other accepted content is sealed as it is.
std::expected<core::SecretBytes, std::string> legacy_plaintext(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected("Could not read existing notes: " + bytes.error().message());
  if (auto valid = validate_initial_vault_data(bytes->span()); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto notes = vault_flows::read_string_list(bytes->span())) {
    LegacyNotesPayload payload{std::move(*notes), modification_millis(path)};
    return payload.to_json_bytes();
  }
  return std::move(*bytes);
}

// The path with every folder and link that exists resolved; as given when
// nothing can be resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

// Reads the vault back from `path` and opens it with `key`: the vault as
// stored and its payload.
std::expected<std::pair<core::NotebookVault, core::SecretBytes>, std::string> read_back(
    const std::filesystem::path& path, const core::VaultKey& key, std::string_view read_prefix) {
  auto stored = core::read_vault_file(path);
  if (!stored) return std::unexpected(std::string(read_prefix) + stored.error().message());
  auto payload = stored->open(key);
  if (!payload) return std::unexpected(payload.error().message());
  if (auto valid = validate_initial_vault_data(payload->span()); !valid) {
    return std::unexpected(valid.error());
  }
  return std::pair{std::move(*stored), std::move(*payload)};
}

std::vector<std::string> plain_words(const core::RecoveryWords& words) {
  std::vector<std::string> plain;
  plain.reserve(words.size());
  for (const auto& word : words) plain.emplace_back(word.view());
  return plain;
}

}  // namespace

Task<VaultFlowResult> VaultFlows::prepare_vault_interactive() {
  if (!platform::file_metadata_readable(paths_.vault_path())) {
    auto first_run = first_run_interactive();
    VaultFlowResult result = co_await std::move(first_run);
    co_return result;
  }
  auto vault = store_.read(core::VaultRole::Main);
  if (!vault) co_return std::unexpected("Could not read vault: " + vault.error().message());
  auto unlock = unlock_existing_vault(std::move(*vault));
  VaultFlowResult result = co_await std::move(unlock);
  co_return result;
}

Task<VaultFlowResult> VaultFlows::first_run_interactive() {
  const bool has_legacy_notes = platform::file_metadata_readable(paths_.legacy_notes_path());
  DialogRequest request{DialogRequest::SetupVault{has_legacy_notes}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse response = co_await std::move(shown);
  const auto* choice = std::get_if<DialogResponse::Choice>(&response.kind);
  if (choice == nullptr) co_return std::optional<OpenedVault>();

  if (choice->action == "create") {
    auto create = create_vault_interactive(has_legacy_notes);
    VaultFlowResult created = co_await std::move(create);
    co_return created;
  }
  // With legacy notes the only way on is to encrypt them.
  if (has_legacy_notes) co_return std::optional<OpenedVault>();
  if (choice->action == "import_vault") {
    auto import = import_first_vault_interactive();
    VaultFlowResult imported = co_await std::move(import);
    co_return imported;
  }
  if (choice->action == "join_sync") {
    auto join = join_sync_interactive();
    VaultFlowResult joined = co_await std::move(join);
    if (!joined || !*joined) co_return joined;
    auto complete = complete_first_run(std::move(**joined));
    VaultFlowResult completed = co_await std::move(complete);
    co_return completed;
  }
  co_return std::optional<OpenedVault>();
}

Task<VaultFlowResult> VaultFlows::join_sync_interactive() {
  auto choosing = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::JoinSyncChoice{}});
  DialogResponse way = co_await std::move(choosing);
  const auto* picked = std::get_if<DialogResponse::Choice>(&way.kind);
  if (picked == nullptr) co_return std::optional<OpenedVault>();
  if (picked->action == "import_qr") {
    auto pairing = join_via_pairing_qr_interactive();
    VaultFlowResult paired = co_await std::move(pairing);
    co_return paired;
  }
  if (picked->action != "s3") co_return std::optional<OpenedVault>();
  auto configuring = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::ConfigureS3{std::nullopt, false}});
  DialogResponse answer = co_await std::move(configuring);
  auto* configured = std::get_if<DialogResponse::S3Configured>(&answer.kind);
  if (configured == nullptr) co_return std::optional<OpenedVault>();
  auto joining = join_s3_sync_vault_interactive(std::move(configured->config), std::move(configured->typed_secret));
  VaultFlowResult joined = co_await std::move(joining);
  co_return joined;
}

Task<VaultFlowResult> VaultFlows::create_vault_interactive(bool has_legacy_notes) {
  const auto notes_path = paths_.legacy_notes_path();
  const auto vault_path = paths_.vault_path();

  // 1. The plaintext to seal.
  core::SecretBytes plaintext;
  if (has_legacy_notes) {
    auto legacy = legacy_plaintext(notes_path);
    if (!legacy) co_return std::unexpected(std::move(legacy.error()));
    plaintext = std::move(*legacy);
  }

  // 2. and 3. A new phrase, key and vault, in memory only.
  auto words = core::RecoveryPhrase::generate();
  if (!words) co_return std::unexpected(words.error().message());
  core::SecretString phrase = core::RecoveryPhrase::format(*words);
  auto new_key = core::VaultKey::generate();
  if (!new_key) co_return std::unexpected(new_key.error().message());
  auto vault = core::NotebookVault::create(plaintext.span(), *new_key, phrase.view());
  if (!vault) co_return std::unexpected(vault.error().message());

  // 4. Nothing is written before the user has saved the words and passed the spot check.
  auto saving = deps_.dialogs->run_save_recovery_phrase(plain_words(*words), vault->fingerprint(*new_key));
  const bool saved = co_await std::move(saving);
  if (!saved) co_return std::optional<OpenedVault>();

  // 5. The words must open the new vault; the key they give is used from here on.
  auto key = vault->recover_with_code(phrase.view());
  if (!key) co_return std::unexpected("Could not verify newly created recovery key: " + key.error().message());

  // 6. With legacy notes, an encrypted backup is written and verified first.
  if (has_legacy_notes) {
    auto picking = deps_.dialogs->save_backup_vault_file(std::string(kBackupFileName));
    auto backup_path = co_await std::move(picking);
    if (!backup_path) co_return std::optional<OpenedVault>();
    const auto target = resolved(*backup_path);
    if (target == resolved(notes_path) || target == resolved(vault_path)) {
      auto notice = host_.show_notice("Choose a different location",
                                      "The backup cannot replace your existing notes or QuorinNote vault.");
      co_await std::move(notice);
      co_return std::optional<OpenedVault>();
    }
    if (auto written = store_.write_document(*backup_path, *vault, {.write = "Could not save encrypted backup: "});
        !written) {
      co_return std::unexpected(std::move(written.error().message));
    }
    auto backup = core::read_vault_file(*backup_path);
    if (!backup) co_return std::unexpected("Could not verify backup vault: " + backup.error().message());
    auto backup_key = backup->recover_with_code(phrase.view());
    if (!backup_key) co_return std::unexpected(backup_key.error().message());
    auto backup_payload = backup->open(*backup_key);
    if (!backup_payload) co_return std::unexpected(backup_payload.error().message());
    if (auto valid = validate_initial_vault_data(backup_payload->span()); !valid) {
      co_return std::unexpected(valid.error());
    }
  }

  // 7. and 8. The vault file, written and read back, as the save loop writes it.
  std::expected<std::pair<core::NotebookVault, core::SecretBytes>, std::string> stored = std::unexpected(std::string());
  {
    auto locking = host_.lock_vault_writer();
    AsyncMutex::Guard writer = co_await std::move(locking);
    if (auto written = store_.write_document(vault_path, *vault, {.write = "Could not write vault: "}); written) {
      stored = read_back(vault_path, *key, "Could not verify saved vault: ");
    } else {
      stored = std::unexpected(std::move(written.error().message));
    }
  }
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  // 9. The plaintext notes go once the encrypted copies are safe.
  if (has_legacy_notes) {
    std::error_code error;
    std::filesystem::remove(notes_path, error);
    if (error) {
      auto notice = host_.show_notice("The original plaintext notes are still on disk",
                                      platform::PlatformError::io(error).message());
      co_await std::move(notice);
    }
  }

  // 10.
  auto complete = complete_first_run(
      OpenedVault{core::VaultRole::Main, std::move(stored->first), std::move(*key), std::move(stored->second)});
  VaultFlowResult completed = co_await std::move(complete);
  co_return completed;
}

Task<VaultFlowResult> VaultFlows::import_first_vault_interactive() {
  auto picking = deps_.dialogs->pick_vault_file();
  auto picked = co_await std::move(picking);
  if (!picked) co_return std::optional<OpenedVault>();
  auto incoming = core::read_vault_file(*picked);
  if (!incoming) {
    auto notice = host_.show_notice("Could not open the vault", incoming.error().message());
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }

  auto recovering = recover_with_phrase_interactive(
      *incoming,
      RecoveryDialogTexts{"Unlock imported vault",
                          "Enter the 12 recovery words (or legacy recovery code) for this vault.", "Unlock"},
      std::nullopt);
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return std::optional<OpenedVault>();

  // The copy kept here carries no sync position of the device it came from.
  auto copy = core::exported_vault(std::move(*incoming), &recovered->key);
  if (!copy) {
    auto notice = host_.show_notice("Could not open the vault", copy.error().message());
    co_await std::move(notice);
    co_return std::optional<OpenedVault>();
  }
  auto payload = copy->open(recovered->key);
  if (!payload) co_return std::unexpected("Could not decrypt imported vault: " + payload.error().message());
  if (auto valid = validate_initial_vault_data(payload->span()); !valid) co_return std::unexpected(valid.error());
  VaultWriteResult<void> written;
  {
    auto locking = host_.lock_vault_writer();
    AsyncMutex::Guard writer = co_await std::move(locking);
    written = store_.write_document(core::VaultRole::Main, *copy,
                                    {.encode = "Could not serialize vault: ", .write = "Could not write vault: "});
  }
  if (!written) co_return std::unexpected(std::move(written.error().message));

  auto complete =
      complete_first_run(OpenedVault{core::VaultRole::Main, std::move(*copy), recovered->key, std::move(*payload)});
  VaultFlowResult completed = co_await std::move(complete);
  co_return completed;
}

Task<VaultFlowResult> VaultFlows::complete_first_run(OpenedVault opened) {
  // The vault file stays written whatever the wizard answers.
  auto wizard = run_post_setup_wizard(opened.vault, opened.key, false);
  auto completed = co_await std::move(wizard);
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  if (!*completed) co_return std::optional<OpenedVault>();
  co_return std::optional<OpenedVault>(std::move(opened));
}

}  // namespace quorin::desktop
