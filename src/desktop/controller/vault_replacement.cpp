// Replacing the open main vault from the menu: importing a vault file, or
// restoring the previous vault. Both hand the vault they read to one flow that
// unlocks it, asks for confirmation, stops sync, drains the save queue and
// writes the files so that the replaced vault always becomes the previous
// vault; one restore therefore undoes an import or a restore.
//
// The files are written under the vault-writer lock, after the save queue is
// empty, with the open vault as the last save left it.
#include <chrono>

#include "core/decoy_wrap.hpp"
#include "core/vault_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

constexpr std::string_view kImportFailedTitle = "Could not import the vault";
constexpr std::string_view kRestoreFailedTitle = "Could not restore the previous vault";
constexpr std::string_view kRecoverySubtitle = "Enter the 12 recovery words (or legacy recovery code) for this vault.";

std::string failure_title(bool restoring) {
  return std::string(restoring ? kRestoreFailedTitle : kImportFailedTitle);
}

bool confirmed(const DialogResponse& response) {
  const auto* answer = std::get_if<DialogResponse::Confirmed>(&response.kind);
  return answer != nullptr && answer->confirmed;
}

// What the file step hands back: the new vault's decrypted payload.
using WrittenReplacement = std::expected<core::SecretBytes, std::string>;

}  // namespace

bool AppController::can_replace_vault_now() {
  auto window = window_.lock();
  auto session = session_.lock();
  if (session->role() == core::VaultRole::Decoy || window->closing() || window->replace_in_progress() ||
      window->sensitive_display_in_progress()) {
    return false;
  }
  return session->shows_open_vault();
}

Task<void> AppController::import_vault_interactive() {
  if (!can_replace_vault_now()) co_return;
  bool editor_idle = false;
  if (deps_.editor) {
    auto asking = deps_.editor->can_reload();
    editor_idle = co_await std::move(asking);
  }
  if (!editor_idle) {
    set_sync_message("Finish editing before importing a vault");
    co_return;
  }
  auto picking = deps_.dialogs->pick_vault_file();
  auto picked = co_await std::move(picking);
  if (!picked) co_return;
  auto reading = run_blocking(runtime_.blocking(), [path = *picked] { return core::read_vault_file(path); });
  auto incoming = co_await std::move(reading);
  if (!incoming || !*incoming) {
    auto notice = show_notice(failure_title(false), incoming ? incoming->error().message() : incoming.error());
    co_await std::move(notice);
    co_return;
  }
  auto replacing = replace_vault_interactive(std::move(**incoming), false);
  co_await std::move(replacing);
}

Task<void> AppController::restore_previous_vault_interactive() {
  const auto previous = paths_.previous_vault_path();
  if (!can_replace_vault_now()) co_return;
  if (!platform::file_metadata_readable(previous)) co_return;
  bool editor_idle = false;
  if (deps_.editor) {
    auto asking = deps_.editor->can_reload();
    editor_idle = co_await std::move(asking);
  }
  if (!editor_idle) {
    set_sync_message("Finish editing before restoring the previous vault");
    co_return;
  }
  auto reading =
      run_blocking(runtime_.blocking(), [self = shared_from_this()] { return self->store_.read_previous(); });
  auto incoming = co_await std::move(reading);
  if (!incoming || !*incoming) {
    auto notice = show_notice(failure_title(true), incoming ? incoming->error().message() : incoming.error());
    co_await std::move(notice);
    co_return;
  }
  auto replacing = replace_vault_interactive(std::move(**incoming), true);
  co_await std::move(replacing);
}

void AppController::abandon_replacement() {
  window_.lock()->end_replacement();
  sync_menus_and_progress();
}

Task<void> AppController::stop_sync_for_replacement() {
  stop_sync_polling();
  if (deps_.relay) deps_.relay->stop();
  // A running cycle ends without applying its result, and without waiting
  // for a slow bucket.
  std::optional<TaskHandle<void>> publish = sync_.lock()->abandon_cycles();
  if (publish) publish->abort();
  auto idling = wait_until_sync_idle();
  co_await std::move(idling);
  sync_.lock()->drop_rerun();
}

Task<AsyncMutex::Guard> AppController::drain_saves_and_lock_writer() {
  // A save that arrives between the drain and the lock goes through the
  // queue first; the editor is blocked meanwhile, so this settles at once.
  for (;;) {
    auto waiting = wait_for_saves(false);
    const bool saved = co_await std::move(waiting);
    if (!saved) co_return AsyncMutex::Guard();
    auto locking = lock_vault_writer();
    AsyncMutex::Guard writer = co_await std::move(locking);
    bool idle = false;
    {
      auto saves = saves_.lock();
      idle = saves->idle();
    }
    if (idle) co_return std::move(writer);
  }
}

core::UnlockConfig AppController::carry_unlock_config_over(const core::Uuid& old_id, const core::VaultKey& old_key,
                                                           const core::Uuid& new_id, const core::VaultKey& new_key) {
  const core::UnlockConfig loaded = unlock_settings_.load_unlock_config(old_id);
  core::UnlockConfig config = loaded;
  config.main.vault_id = new_id;
  if (new_id != old_id) {
    // A PIN slot wraps the old key under the old id: it can never open the new vault.
    config.main.pin_slot.reset();
    if (loaded.biometric_target == core::BiometricTarget::Main && deps_.local_unlock_store) {
      (void)deps_.local_unlock_store->delete_unlock_key(old_id);
    }
    if (config.decoy) {
      auto decoy_key =
          core::admin_unwrap_decoy_key(old_id, old_key, config.decoy->vault_id, config.decoy->admin_wrapped_key);
      if (decoy_key) {
        auto rewrapped = core::admin_wrap_decoy_key(new_id, new_key, config.decoy->vault_id, *decoy_key);
        if (rewrapped) config.decoy->admin_wrapped_key = std::move(*rewrapped);
      }
    }
  }
  (void)unlock_settings_.save_unlock_config(config);  // the replacement goes on without it
  return config;
}

// One replacement in progress: the vault it replaces, the one it installs
// and what the confirmation said of sync.
struct AppController::Replacement {
  bool restoring = false;
  std::optional<core::NotebookVault> current;
  std::optional<core::VaultKey> current_key;
  // Cleared on every way out before the new vault is installed, the flow's
  // task aborted or an error escaping included.
  WindowState::FlagClaim replacing;
  std::optional<core::VaultKey> new_key;
  bool key_from_store = false;
  // The old PIN slot cannot open the incoming vault.
  bool needs_new_pin = true;
  std::optional<core::NotebookVault> new_vault;
  bool had_sync = false;
  bool keeps_sync = false;
};

Task<void> AppController::replace_vault_interactive(core::NotebookVault incoming, bool restoring) {
  // 1. Start.
  std::optional<Replacement> replacement = begin_replacement(restoring);
  if (!replacement) co_return;
  sync_menus_and_progress();

  // 2. and 3.
  auto unlocking = unlock_incoming(*replacement, incoming);
  const bool unlocked = co_await std::move(unlocking);
  if (!unlocked) co_return;

  // 4. and 5.
  auto opening = open_incoming(*replacement, std::move(incoming));
  const bool opened = co_await std::move(opening);
  if (!opened) co_return;

  // 6. and 7.
  auto asking = confirm_replacement(*replacement);
  const bool confirmed_now = co_await std::move(asking);
  if (!confirmed_now) co_return;

  // 8. to 16.
  auto writing = write_replacement_files(*replacement);
  AsyncMutex::Guard writer = co_await std::move(writing);
  if (!writer.owns_lock()) co_return;

  // 17. and 18.
  auto installing = install_replacement(*replacement, std::move(writer));
  core::UnlockConfig config = co_await std::move(installing);

  // 19. to 21.
  auto finishing = finish_replacement(*replacement, std::move(config));
  co_await std::move(finishing);
}

std::optional<AppController::Replacement> AppController::begin_replacement(bool restoring) {
  auto window = window_.lock();
  auto session = session_.lock();
  if (session->role() == core::VaultRole::Decoy || window->closing() || window->replace_in_progress() ||
      window->sensitive_display_in_progress()) {
    return std::nullopt;
  }
  std::optional<UnlockedVaultCopy> open = session->open_vault();
  if (!open) return std::nullopt;
  std::optional<Replacement> replacement(std::in_place);
  replacement->restoring = restoring;
  replacement->current = std::move(open->vault);
  replacement->current_key = std::move(open->key);
  replacement->replacing = window_.claim(window, WindowFlag::ReplaceInProgress, [this] { sync_menus_and_progress(); });
  return replacement;
}

Task<bool> AppController::unlock_incoming(Replacement& replacement, const core::NotebookVault& incoming) {
  // 2. The key kept for biometric unlock (restore only); any failure falls through silently.
  auto& store = deps_.local_unlock_store;
  if (replacement.restoring && store && store->has_unlock_key(incoming.id)) {
    auto self = shared_from_this();
    auto work = [self, vault = incoming]() -> std::optional<core::VaultKey> {
      auto key = self->deps_.local_unlock_store->load_unlock_key(vault.id, vault_flows::kUnlockReason);
      if (!key) return std::nullopt;
      auto payload = vault.open(*key);
      if (!payload || !validate_initial_vault_data(payload->span())) return std::nullopt;
      return std::move(*key);
    };
    auto reading = run_blocking(runtime_.blocking(), std::move(work));
    auto read = co_await std::move(reading);
    if (read && *read) {
      replacement.new_key = std::move(**read);
      replacement.key_from_store = true;
      co_return true;
    }
  }

  // 3. Otherwise the recovery phrase; only the key is kept.
  RecoveryDialogTexts texts{replacement.restoring ? "Unlock previous vault" : "Unlock imported vault",
                            std::string(kRecoverySubtitle), "Unlock"};
  auto recovering = vault_flows_->recover_with_phrase_interactive(incoming, std::move(texts), std::nullopt);
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return false;
  replacement.new_key = std::move(recovered->key);
  co_return true;
}

Task<bool> AppController::open_incoming(Replacement& replacement, core::NotebookVault incoming) {
  // 4.
  replacement.needs_new_pin = !(replacement.key_from_store && incoming.id == replacement.current->id);

  // 5. An import keeps no sync position of the device it came from.
  if (replacement.restoring) {
    replacement.new_vault = std::move(incoming);
    co_return true;
  }
  auto exported = core::exported_vault(std::move(incoming), &*replacement.new_key);
  if (!exported) {
    auto notice = show_notice("Could not open the vault", exported.error().message());
    co_await std::move(notice);
    co_return false;
  }
  replacement.new_vault = std::move(*exported);
  co_return true;
}

Task<bool> AppController::confirm_replacement(Replacement& replacement) {
  // 6. and 7. Confirmation.
  {
    auto sync = sync_.lock();
    replacement.had_sync = sync->vault_sync_settings().has_value();
    replacement.keeps_sync = sync->settings_for(replacement.new_vault->id);
  }
  DialogRequest request{DialogRequest::ConfirmReplaceVault{
      replacement.restoring, replacement.current->fingerprint(*replacement.current_key),
      replacement.new_vault->fingerprint(*replacement.new_key),
      platform::file_metadata_readable(paths_.previous_vault_path()), replacement.keeps_sync, replacement.had_sync}};
  auto asking = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse answer = co_await std::move(asking);
  co_return confirmed(answer);
}

Task<AsyncMutex::Guard> AppController::write_replacement_files(const Replacement& replacement) {
  // 8. and 9.
  auto stopping = stop_sync_for_replacement();
  co_await std::move(stopping);

  // 10. and 11. Every queued save is written first; a failed save has shown its own status.
  auto draining = drain_saves_and_lock_writer();
  AsyncMutex::Guard writer = co_await std::move(draining);
  if (!writer.owns_lock()) co_return std::move(writer);
  std::optional<core::NotebookVault> open_vault;
  {
    auto session = session_.lock();
    if (session->role() == core::VaultRole::Main && session->vault() &&
        session->vault()->id == replacement.current->id) {
      open_vault = *session->vault();  // 12. as the last save left it
    }
  }
  if (!open_vault) {
    writer.release();
    co_return std::move(writer);
  }

  // 13. to 15. The files, off the task threads.
  auto self = shared_from_this();
  // The open vault is written as it is (a vault over the size limit, which
  // an older build may have left, may be kept as the previous vault); the
  // incoming one only when its file fits the limit, which the check makes
  // before either file is touched.
  auto write = [self, restoring = replacement.restoring, open = std::move(*open_vault), vault = *replacement.new_vault,
                key = *replacement.new_key]() -> WrittenReplacement {
    auto payload = vault.open(key);
    if (!payload) return std::unexpected(payload.error().message());
    if (auto valid = validate_initial_vault_data(payload->span()); !valid) return std::unexpected(valid.error());
    const auto& paths = self->paths();
    const VaultStore& files = self->store_;
    if (restoring) {
      if (auto written = files.write_vault(paths.vault_path(), open, {&open}); !written) {
        return std::unexpected(written.error().message);
      }
      if (auto swapped = files.swap_with_previous(); !swapped) return std::unexpected(swapped.error().message());
    } else {
      if (auto fits = files.check_size(vault); !fits) return std::unexpected(fits.error().message);
      if (auto written = files.write_vault(paths.previous_vault_path(), open, {&open}); !written) {
        return std::unexpected(written.error().message);
      }
      if (auto written = files.write_vault(paths.vault_path(), vault); !written) {
        return std::unexpected(written.error().message);
      }
    }
    return std::move(*payload);
  };
  auto writing = run_blocking(runtime_.blocking(), std::move(write));
  auto written = co_await std::move(writing);
  // 16. Sync stays stopped on this path.
  if (!written || !*written) {
    writer.release();
    auto notice = show_notice(failure_title(replacement.restoring), written ? written->error() : written.error());
    co_await std::move(notice);
  }
  co_return std::move(writer);
}

Task<core::UnlockConfig> AppController::install_replacement(Replacement& replacement, AsyncMutex::Guard writer) {
  // 17.
  core::UnlockConfig config;
  {
    auto settings_locking = unlock_settings_.lock();
    AsyncMutex::Guard settings = co_await std::move(settings_locking);
    config = carry_unlock_config_over(replacement.current->id, *replacement.current_key, replacement.new_vault->id,
                                      *replacement.new_key);
  }

  // 18. Install.
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    session->install_replacement(*replacement.new_vault, *replacement.new_key);
    sync->vault_replaced(replacement.keeps_sync);
    replacement.replacing.end_in(window);
  }
  forget_saved_notebook();
  writer.release();
  co_return config;
}

Task<void> AppController::finish_replacement(const Replacement& replacement, core::UnlockConfig config) {
  // 19. A new main PIN when the old slot cannot open this vault.
  auto& store = deps_.local_unlock_store;
  if (replacement.needs_new_pin || !config.main.pin_slot) {
    auto prompting = vault_flows_->prompt_and_set_main_pin(config, *replacement.new_key, true);
    (void)co_await std::move(prompting);
    if (config.biometric_target == core::BiometricTarget::Main && store && store->is_biometric_available()) {
      if (!store->configure_unlock_key(replacement.new_vault->id, *replacement.new_key,
                                       config.mac_allow_password_fallback)) {
        config.biometric_target = core::BiometricTarget::None;
        (void)unlock_settings_.save_unlock_config(config);
      }
    }
  }

  // 20.
  sync_menus_and_progress();
  if (deps_.dialogs) deps_.dialogs->refresh_settings_window();
  if (deps_.editor) deps_.editor->reload_editor();

  // 21.
  if (replacement.keeps_sync) {
    set_sync_message(replacement.restoring ? "Previous vault restored. Syncing…"
                                           : "Vault imported. Merging with S3 / R2…");
    note_sync_activity();
    restart_sync_polling_if_needed();
    (void)request_sync({.pull = true, .opening = true});
    co_return;
  }
  set_sync_message(replacement.restoring ? "Previous vault restored" : "Vault imported");
  if (!replacement.had_sync) co_return;
  auto detached = deps_.dialogs->show_dialog(DialogRequest{DialogRequest::SyncDetachedNotice{}});
  DialogResponse choice = co_await std::move(detached);
  const auto* chosen = std::get_if<DialogResponse::Choice>(&choice.kind);
  if (chosen != nullptr && chosen->action == "open_sync_settings") settings_flows_->open_settings_window(kSyncSection);
}

}  // namespace quorin::desktop
