// The flows around a pairing QR code of the open vault: showing its code in
// the sensitive-material window, and taking the bucket settings of a code of
// it from the settings window. Joining a synced vault through a code at first
// run is a vault flow (vault_flows/join_sync.cpp).
#include "core/text.hpp"
#include "desktop/dialogs/device_owner_check.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/sync/s3_bucket_setup.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kShowReason = "Show your QuorinNote sync pairing QR code";
constexpr std::string_view kAuthenticationFailedTitle = "Could not authenticate to show pairing QR";

constexpr std::string_view kChecking = "Checking pairing QR…";
constexpr std::string_view kImportFailed = "Could not import pairing QR";
constexpr std::string_view kDifferentVaultTitle = "Different Vault in Pairing QR";

}  // namespace

Task<void> SyncDriver::show_pairing_qr_interactive() {
  // 3. to 5. The open main vault, with bucket settings of its own and their stored secret.
  core::Uuid vault_id;
  std::optional<core::VaultKey> key;
  core::sync::S3SyncConfig config;
  std::optional<core::SecretString> secret;
  WindowState::FlagClaim displaying;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (window->sensitive_display_in_progress() || window->closing() || session->role() == core::VaultRole::Decoy ||
        !session->shows_open_vault()) {
      co_return;
    }
    auto settings = sync_.settings();
    if (!settings || settings->vault_id != session->vault()->id) co_return;
    if (deps_.s3_secret_store) secret = deps_.s3_secret_store->load_secret(settings->vault_id);
    if (!secret || secret->empty()) co_return;
    vault_id = session->vault()->id;
    key = session->vault_key();
    config = settings->config;
    // Keeps a second display, a vault replacement and a lock away until the window is done.
    displaying = window_.claim(window, WindowFlag::SensitiveDisplay, [this] { sync_menus_and_progress(); });
  }
  sync_menus_and_progress();

  // 6. and 7.
  auto checking = check_device_owner(runtime_.blocking(), deps_.device_authenticator, std::string(kShowReason),
                                     std::string(kAuthenticationFailedTitle));
  OwnerCheck check = co_await std::move(checking);
  if (check.passed) {
    auto showing = deps_.dialogs->show_pairing_qr(vault_id, std::move(key), config, std::move(*secret), true);
    (void)co_await std::move(showing);
  } else if (check.notice) {
    auto notice = host_.show_notice(std::move(check.notice->title), std::move(check.notice->message));
    co_await std::move(notice);
  }

  // 8.
  displaying.release();
}

Task<void> SyncDriver::import_pairing_qr_when_unlocked_interactive() {
  // 2.
  core::Uuid vault_id_at_start;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (!session->shows_open_vault() || session->role() == core::VaultRole::Decoy || window->replace_in_progress()) {
      co_return;
    }
    vault_id_at_start = session->vault()->id;
  }
  // 3.
  auto prompting = prompt_import_pairing_qr();
  std::optional<core::SecretString> text = co_await std::move(prompting);
  if (!text) co_return;

  // 4. Vault-changing actions wait while the code is read and the bucket
  //    checked; they may start again however this ends.
  WindowState::FlagClaim checking;
  {
    auto window = window_.lock();
    if (window->replace_in_progress()) co_return;
    checking = window_.claim(window, WindowFlag::ReplaceInProgress, [this] { sync_menus_and_progress(); });
  }
  sync_menus_and_progress();
  // The status line goes back to what it said when the flow ends without a
  // message of its own, so "Checking…" never stays standing.
  const std::string status_before = window_.status_message().value_or("");
  std::optional<std::string> sync_status_before;
  bool sync_status_was_error = false;
  {
    auto sync = sync_.lock();
    sync_status_before = sync->sync_status();
    sync_status_was_error = sync->sync_status_is_error();
  }
  auto restore_status = [&] {
    { sync_.lock()->set_status(sync_status_before, sync_status_was_error); }
    host_.set_status_message(status_before);
    push_settings_sync_status();
  };
  set_sync_status(std::string(kChecking), false);

  // 5.
  auto decoding = decode_pairing_qr_with_pin_prompt(std::move(*text));
  auto decoded = co_await std::move(decoding);
  if (decoded && !*decoded) {
    checking.release();
    restore_status();
    co_return;
  }
  std::expected<void, std::string> outcome;
  std::optional<core::Uuid> different_vault;
  if (!decoded) {
    outcome = std::unexpected(std::move(decoded.error()));
  } else if (core::pairing::PairingPayload& payload = **decoded; payload.vault_id != vault_id_at_start) {
    // 6. Nothing is checked or stored for a code of another vault.
    different_vault = payload.vault_id;
  } else {
    // 7. to 13. As the bucket set-up; the code's vault key is not used.
    auto steps =
        configure_s3_steps(vault_id_at_start, std::move(payload.settings), std::move(payload.secret_access_key));
    outcome = co_await std::move(steps);
  }

  // 15.
  checking.release();
  if (different_vault) {
    restore_status();
    auto notice = host_.show_notice(std::string(kDifferentVaultTitle),
                                    "This pairing QR is for vault " + different_vault->lower() +
                                        ". To switch vaults, back up first or open it from a fresh setup.");
    co_await std::move(notice);
    co_return;
  }
  if (!outcome) {
    set_sync_status(std::string(kImportFailed), true);
    auto notice = host_.show_notice(std::string(kImportFailed), std::move(outcome.error()));
    co_await std::move(notice);
    co_return;
  }
  note_sync_activity();
  restart_sync_polling_if_needed();
  auto syncing = sync_now();
  co_await std::move(syncing);
}

}  // namespace quorin::desktop
