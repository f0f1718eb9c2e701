// The settings window's two actions on the open vault's recovery key:
// checking a saved phrase against the vault (and keeping it as the vault's
// recovery backup when it has none), and showing the key once the device
// owner has authenticated.
#include "desktop/dialogs/device_owner_check.hpp"
#include "desktop/settings/settings_flows.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kRevealReason = "View your Notebook recovery phrase";
constexpr std::string_view kAuthenticationFailedTitle = "Could not authenticate to view your recovery key";

constexpr std::string_view kVerifyTitle = "Verify your saved recovery key";
constexpr std::string_view kVerifySubtitle =
    "Enter the 12 words (or legacy recovery code) you saved to confirm it matches this vault.";
constexpr std::string_view kVerifyAction = "Verify";
constexpr std::string_view kMatchesTitle = "Recovery key matches this vault";
constexpr std::string_view kMatchesBackupAttached =
    "Your saved recovery key is valid and can now be viewed from Recovery Key after authenticating.";
constexpr std::string_view kMatches = "Your saved recovery key unlocks this vault.";

}  // namespace

Task<void> SettingsFlows::verify_saved_recovery_key_interactive() {
  // 1.
  std::optional<UnlockedVaultCopy> open;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (session->role() == core::VaultRole::Decoy || window->closing()) co_return;
    open = session->open_vault();
    if (!open) co_return;
  }
  const core::Uuid vault_id = open->vault.id;
  const bool had_backup = open->vault.sealed_recovery.has_value();
  // 2. Only a phrase that yields this very key is accepted.
  auto asking = vault_flows_.recover_with_phrase_interactive(
      std::move(open->vault),
      RecoveryDialogTexts{std::string(kVerifyTitle), std::string(kVerifySubtitle), std::string(kVerifyAction)},
      std::move(open->key));
  std::optional<RecoveredKey> recovered = co_await std::move(asking);
  if (!recovered) co_return;
  // 3. to 6.
  bool attached = false;
  if (!had_backup) {
    auto attaching = attach_recovery_backup(vault_id, std::move(recovered->phrase), std::move(recovered->key));
    attached = co_await std::move(attaching);
  }
  // 7.
  auto notice =
      host_.show_notice(std::string(kMatchesTitle), std::string(attached ? kMatchesBackupAttached : kMatches), false);
  co_await std::move(notice);
}

Task<bool> SettingsFlows::attach_recovery_backup(core::Uuid vault_id, core::SecretString phrase, core::VaultKey key) {
  // 4. Every queued edit is in the file first, and no other writer runs
  // until the vault with its backup is installed.
  auto draining = host_.drain_saves_and_lock_writer();
  AsyncMutex::Guard writer = co_await std::move(draining);
  if (!writer.owns_lock()) co_return false;
  // 5. Still the same main vault.
  std::optional<VaultTransaction> transaction =
      host_.vault_transaction_under(std::move(writer), VaultChange{vault_id, core::VaultRole::Main, std::nullopt});
  if (!transaction) co_return false;
  // 6. Any failure leaves the file and the open vault as they were.
  auto attach = [vault = transaction->vault(), phrase = std::move(phrase),
                 key = std::move(key)]() -> std::expected<core::NotebookVault, std::string> {
    auto attached = vault.attaching_recovery_backup(phrase.view(), key);
    if (!attached) return std::unexpected(attached.error().message());
    return std::move(*attached);
  };
  auto attaching = run_blocking(runtime_.blocking(), std::move(attach));
  auto attached = co_await std::move(attaching);
  if (!attached || !*attached) co_return false;
  auto writing = transaction->write_document(std::move(**attached));
  auto written = co_await std::move(writing);
  if (!written) co_return false;
  (void)transaction->install_if_current(std::move(*written));
  co_return true;
}

Task<void> SettingsFlows::reveal_recovery_key_interactive() {
  std::optional<UnlockedVaultCopy> open;
  WindowState::FlagClaim showing;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (window->sensitive_display_in_progress() || window->closing() || session->role() == core::VaultRole::Decoy) {
      co_return;
    }
    open = session->open_vault();
    if (!open) co_return;
    // Keeps a second reveal, a vault replacement and a lock away until the
    // window is done, however the reveal ends.
    showing = window_.claim(window, WindowFlag::SensitiveDisplay, [this] { sync_control_.sync_menus_and_progress(); });
  }
  sync_control_.sync_menus_and_progress();
  auto revealing = reveal_recovery_material(std::move(open->vault), std::move(open->key));
  co_await std::move(revealing);
  showing.release();
}

Task<void> SettingsFlows::reveal_recovery_material(core::NotebookVault vault, core::VaultKey key) {
  auto checking = check_device_owner(runtime_.blocking(), deps_.device_authenticator, std::string(kRevealReason),
                                     std::string(kAuthenticationFailedTitle));
  OwnerCheck check = co_await std::move(checking);
  if (!check.passed) {
    if (check.notice) {
      auto notice = host_.show_notice(std::move(check.notice->title), std::move(check.notice->message), true);
      co_await std::move(notice);
    }
    co_return;
  }

  std::optional<std::vector<std::string>> words;
  std::optional<core::SecretString> legacy_code;
  if (auto stored = vault.recovery_words(key); stored && *stored) {
    words.emplace();
    for (const auto& word : **stored) words->emplace_back(word.view());
  } else if (auto code = vault.recovery_code(key); code && *code) {
    legacy_code = std::move(**code);
  } else {
    co_return;  // no backup stored: nothing to show
  }
  std::string fingerprint = vault.fingerprint(key);
  auto showing =
      deps_.dialogs->show_reveal_recovery_key(std::move(words), std::move(legacy_code), std::move(fingerprint));
  (void)co_await std::move(showing);
}

}  // namespace quorin::desktop
