// Connecting the open vault to an S3-compatible bucket from the settings
// window (the "configureS3" dialog, the bucket check, then the secret, the
// settings and a first sync), and the dialog's connection test.
#include "core/s3/s3_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/text.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/sync/s3_bucket_setup.hpp"
#include "desktop/sync/sync_driver.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kConnectFailed = "Could not connect S3 / R2 bucket";
constexpr std::string_view kSavesIncomplete = "Pending note saves could not complete.";
constexpr std::string_view kVaultChanged = "Active vault changed.";
constexpr std::string_view kEnterSecret = "Enter the Secret Access Key.";

}  // namespace

Task<std::expected<void, std::string>> SyncDriver::test_s3_connection(core::sync::S3SyncConfig config,
                                                                      core::SecretString typed_secret) {
  // 1. to 3. The typed secret, else the one saved for the configured (or open) vault.
  core::SecretString secret(core::trim_unicode_whitespace(typed_secret.view()));
  std::optional<core::Uuid> open_vault_id;
  {
    auto session = session_.lock();
    if (session->unlocked() && session->role() == core::VaultRole::Decoy) {
      co_return std::unexpected(std::string(kSyncUnavailable));
    }
    if (session->unlocked()) open_vault_id = session->vault()->id;
  }
  if (secret.empty()) {
    std::optional<core::Uuid> saved_for;
    if (auto settings = sync_.settings()) {
      saved_for = settings->vault_id;
    } else {
      saved_for = open_vault_id;
    }
    std::optional<core::SecretString> saved;
    if (saved_for && deps_.s3_secret_store) saved = deps_.s3_secret_store->load_secret(*saved_for);
    if (!saved || saved->empty()) co_return std::unexpected(std::string(kEnterSecret));
    secret = std::move(*saved);
  }
  // 4. Any id does for a listing; a random one stands in without a vault.
  core::Uuid vault_id;
  if (open_vault_id) {
    vault_id = *open_vault_id;
  } else {
    auto random = core::Uuid::new_v4();
    if (!random) co_return std::unexpected(std::move(random.error()));
    vault_id = *random;
  }
  // 5. to 7.
  auto job = [config = std::move(config), secret = std::move(secret), vault_id,
              transport = sync_transport_]() mutable -> core::CoreResult<void> {
    core::s3::S3SyncBackend backend(std::move(config), std::move(secret), vault_id, std::move(transport));
    return backend.test_connection();
  };
  auto testing = run_blocking(runtime_.blocking(), std::move(job));
  auto tested = co_await std::move(testing);
  if (!tested) co_return std::unexpected(std::move(tested.error()));
  if (!*tested) co_return std::unexpected(tested->error().message());
  co_return std::expected<void, std::string>();
}

Task<void> SyncDriver::configure_s3_from_settings_interactive() {
  // 1. and 2. Only for the open main vault, one set-up at a time, never over the launch draft.
  core::Uuid dialog_vault_id;
  std::optional<core::sync::S3SyncConfig> initial_config;
  std::optional<core::SecretString> saved_secret;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    if (!session->shows_open_vault() || session->role() == core::VaultRole::Decoy || window->replace_in_progress()) {
      co_return;
    }
    dialog_vault_id = session->vault()->id;
    if (auto settings = sync_.settings()) {
      initial_config = settings->config;
      if (deps_.s3_secret_store) saved_secret = deps_.s3_secret_store->load_secret(settings->vault_id);
    }
  }
  const bool has_saved_secret = saved_secret.has_value() && !saved_secret->empty();

  // 3. and 4.
  auto shown = deps_.dialogs->show_dialog(
      DialogRequest{DialogRequest::ConfigureS3{std::move(initial_config), has_saved_secret}});
  DialogResponse response = co_await std::move(shown);
  auto* answer = std::get_if<DialogResponse::S3Configured>(&response.kind);
  if (answer == nullptr) co_return;

  // 5.
  core::SecretString secret(core::trim_unicode_whitespace(answer->typed_secret.view()));
  if (secret.empty()) {
    if (!has_saved_secret) co_return;
    secret = std::move(*saved_secret);
  }
  saved_secret.reset();
  const core::sync::S3SyncConfig config = answer->config;

  // 6. Vault-changing actions wait while the bucket is checked; they may
  //    start again however this ends.
  WindowState::FlagClaim replacing;
  {
    auto window = window_.lock();
    if (window->replace_in_progress()) co_return;
    replacing = window_.claim(window, WindowFlag::ReplaceInProgress, [this] { sync_menus_and_progress(); });
  }
  sync_menus_and_progress();
  set_sync_status("Checking S3 / R2 bucket…", false);

  auto steps = configure_s3_steps(dialog_vault_id, config, std::move(secret));
  std::expected<void, std::string> configured = co_await std::move(steps);

  // 14.
  replacing.release();
  if (!configured) {
    // 15.
    set_sync_status(std::string(kConnectFailed), true);
    auto notice = host_.show_notice(std::string(kConnectFailed), std::move(configured.error()));
    co_await std::move(notice);
    co_return;
  }
  // 16.
  note_sync_activity();
  restart_sync_polling_if_needed();
  auto syncing = sync_now();
  co_await std::move(syncing);
}

Task<std::expected<void, std::string>> SyncDriver::configure_s3_steps(core::Uuid dialog_vault_id,
                                                                      core::sync::S3SyncConfig config,
                                                                      core::SecretString secret) {
  // The vault still open (and still the one the dialog was for) once every queued save is written.
  auto current_vault = [this](const core::Uuid& expected) -> Task<std::expected<UnlockedVaultCopy, std::string>> {
    auto waiting = host_.wait_for_saves(false);
    if (!co_await std::move(waiting)) co_return std::unexpected(std::string(kSavesIncomplete));
    std::optional<UnlockedVaultCopy> open = session_.lock()->unlocked_vault();
    if (!open || open->vault.id != expected) co_return std::unexpected(std::string(kVaultChanged));
    co_return std::move(*open);
  };
  // 7. and 8.
  auto before = current_vault(dialog_vault_id);
  auto open = co_await std::move(before);
  if (!open) co_return std::unexpected(std::move(open.error()));

  // 9.
  auto job = [config, secret = secret.clone(), vault = open->vault, key = open->key, cache = paths_.sync_cache_dir(),
              transport = sync_transport_]() mutable {
    return sync_flows::check_s3_bucket(config, std::move(secret), vault, key, cache, std::move(transport));
  };
  auto checking = run_blocking(runtime_.blocking(), std::move(job));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  if (!*checked) co_return std::unexpected(checked->error().message());

  // 10.
  auto after = current_vault(open->vault.id);
  auto still_open = co_await std::move(after);
  if (!still_open) co_return std::unexpected(std::move(still_open.error()));

  // 11. A bucket emptied since this vault last synced: the next run starts
  //     afresh. The cursor is cleared in the vault as the writer lock finds
  //     it, so a save written since step 10 is kept.
  if ((*checked)->stale_cursor) {
    auto beginning = host_.begin_vault_transaction(VaultChange{still_open->vault.id, still_open->role, std::nullopt});
    std::optional<VaultTransaction> transaction = co_await std::move(beginning);
    if (!transaction) co_return std::unexpected(std::string(kVaultChanged));
    auto clearing = [](core::CoreResult<core::NotebookState>& stored) -> VaultWriteResult<NotebookEdit> {
      if (!stored) return std::unexpected(VaultWriteError{VaultWriteError::Kind::Failed, stored.error().message()});
      if (!stored->sync) return NotebookEdit{.write = false};
      stored->sync.reset();
      return NotebookEdit{};
    };
    auto writing = transaction->write_change(std::move(clearing), {});
    auto saved = co_await std::move(writing);
    if (!saved) co_return std::unexpected(std::move(saved.error().message));
    if (*saved) (void)transaction->install_if_current(std::move((*saved)->vault));
  }

  // 12.
  if (deps_.s3_secret_store) {
    if (auto stored = deps_.s3_secret_store->save_secret(still_open->vault.id, secret.view()); !stored) {
      co_return std::unexpected(stored.error().message());
    }
    host_.forget_media_bucket();  // videos read with the new secret from now on
  }
  // 13. A relay setting the vault had before a disconnect comes back with it.
  if (!config.notify_url) {
    auto sync = sync_.lock();
    if (sync->disconnected_relay() && sync->disconnected_relay()->first == still_open->vault.id) {
      config.notify_url = sync->disconnected_relay()->second;
    }
  }
  core::sync::VaultSyncSettings settings{still_open->vault.id, std::move(config), (*checked)->usage};
  auto persisting = run_blocking(runtime_.blocking(),
                                 [this, settings = std::move(settings)] { return persist_sync_state(settings); });
  auto persisted = co_await std::move(persisting);
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));
  co_return std::move(*persisted);
}

}  // namespace quorin::desktop
