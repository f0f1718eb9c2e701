// Unlocking the main vault that exists on this device: the login dialog
// (PIN, biometrics, recovery phrase) for a vault with a main PIN, or, for one
// without (an older vault, or a setup never finished), its stored biometric
// key or the recovery phrase followed by the post-setup wizard.
#include "core/vault_file.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

// Which vault biometric unlock opens in this pass of the login dialog.
struct BiometricUnlockTarget {
  core::VaultRole role;
  core::Uuid vault_id;
};

// What the blocking half of a biometric unlock found.
struct BiometricAttempt {
  enum class Kind { Opened, Canceled, StoreFailed, WrongVault, Undecryptable };
  Kind kind = Kind::StoreFailed;
  std::string error;  // StoreFailed
  std::optional<OpenedVault> opened;
};

const RecoveryDialogTexts& login_recovery_texts() {
  static const RecoveryDialogTexts kTexts{
      "Unlock with your recovery phrase",
      "Enter the 12 recovery words you saved when setting up QuorinNote (or a legacy 64-character recovery code).",
      "Unlock"};
  return kTexts;
}

const RecoveryDialogTexts& upgrade_recovery_texts() {
  static const RecoveryDialogTexts kTexts{
      "Unlock your existing vault",
      "Enter your 12-word recovery phrase (or legacy recovery code) to upgrade this vault to PIN unlock.", "Unlock"};
  return kTexts;
}

// Loads the key kept for `vault_id` (the system may ask the user first) and
// opens the vault file of `role` with it.
BiometricAttempt open_with_stored_key(platform::LocalUnlockStore& store, const VaultStore& vaults, core::VaultRole role,
                                      const core::Uuid& vault_id) {
  BiometricAttempt attempt;
  auto key = store.load_unlock_key(vault_id, vault_flows::kUnlockReason);
  if (!key) {
    attempt.kind = key.error() == platform::PlatformError::Kind::UserCanceled ? BiometricAttempt::Kind::Canceled
                                                                              : BiometricAttempt::Kind::StoreFailed;
    attempt.error = key.error().message();
    return attempt;
  }
  auto vault = vaults.read(role);
  if (!vault || vault->id != vault_id) {
    attempt.kind = BiometricAttempt::Kind::WrongVault;
    return attempt;
  }
  auto payload = vault->open(*key);
  if (!payload || !validate_initial_vault_data(payload->span())) {
    attempt.kind = BiometricAttempt::Kind::Undecryptable;
    return attempt;
  }
  attempt.kind = BiometricAttempt::Kind::Opened;
  attempt.opened.emplace(OpenedVault{role, std::move(*vault), std::move(*key), std::move(*payload)});
  return attempt;
}

// The notice of a biometric unlock that failed for another reason than a cancelled prompt.
std::pair<std::string, std::string> biometric_failure_notice(const BiometricAttempt& attempt) {
  if (attempt.kind == BiometricAttempt::Kind::WrongVault) {
    return {"Could not unlock vault",
            "Vault file did not match biometric unlock key. Enter your PIN or recovery phrase."};
  }
  if (attempt.kind == BiometricAttempt::Kind::Undecryptable) {
    return {"Could not unlock vault",
            "Biometric unlock key could not decrypt this vault. Enter your PIN or recovery phrase."};
  }
  return {"Could not unlock with biometrics", attempt.error};
}

}  // namespace

Task<VaultFlowResult> VaultFlows::unlock_existing_vault(core::NotebookVault vault) {
  const core::UnlockConfig config = unlock_settings_.load_unlock_config(vault.id);
  if (config.main.pin_slot) {
    auto login = login_loop(std::move(vault));
    VaultFlowResult result = co_await std::move(login);
    co_return result;
  }
  auto upgrade = upgrade_to_pin_unlock(std::move(vault));
  VaultFlowResult result = co_await std::move(upgrade);
  co_return result;
}

Task<VaultFlowResult> VaultFlows::login_loop(core::NotebookVault vault) {
  // A PIN verified but never taken up is released on every way out.
  ClearPinUnlockGuard guard(*this);
  std::optional<VaultFlowResult> outcome;
  while (!outcome) {
    auto pass = login_pass(vault);
    outcome = co_await std::move(pass);
  }
  co_return std::move(*outcome);
}

Task<std::optional<VaultFlowResult>> VaultFlows::login_pass(const core::NotebookVault& vault) {
  // 1. The configuration again: a PIN change or a biometric setting may have come meanwhile.
  const core::UnlockConfig config = unlock_settings_.load_unlock_config(vault.id);
  std::optional<BiometricUnlockTarget> target;
  auto& store = deps_.local_unlock_store;
  if (store && store->is_biometric_available()) {
    if (config.biometric_target == core::BiometricTarget::Main) {
      target = BiometricUnlockTarget{core::VaultRole::Main, config.main.vault_id};
    } else if (config.biometric_target == core::BiometricTarget::Decoy && config.decoy) {
      target = BiometricUnlockTarget{core::VaultRole::Decoy, config.decoy->vault_id};
    }
    if (target && !store->has_unlock_key(target->vault_id)) target.reset();
    if (target && target->role == core::VaultRole::Decoy && !unlock_settings_.decoy_vault_file_exists()) target.reset();
  }

  // 2.
  DialogRequest request{DialogRequest::Login{target.has_value(), false}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse response = co_await std::move(shown);
  const auto* choice = std::get_if<DialogResponse::Choice>(&response.kind);
  if (choice == nullptr) co_return VaultFlowResult(std::optional<OpenedVault>());

  // 3. The PIN login command left the vault it opened.
  if (choice->action == "pin_verified") {
    auto unlocked = take_pending_pin_unlock();
    if (!unlocked) co_return std::nullopt;
    co_return VaultFlowResult(std::move(unlocked));
  }
  // 4.
  if (choice->action == "recovery") {
    auto recovery = recovery_from_login(vault);
    auto recovered = co_await std::move(recovery);
    co_return recovered;
  }
  // 5.
  if (choice->action == "biometric") {
    if (!target) co_return std::nullopt;
    auto biometric = biometric_unlock(target->role, target->vault_id);
    auto unlocked = co_await std::move(biometric);
    co_return unlocked;
  }
  co_return VaultFlowResult(std::optional<OpenedVault>());
}

Task<std::optional<VaultFlowResult>> VaultFlows::recovery_from_login(const core::NotebookVault& vault) {
  auto recovering = recover_with_phrase_interactive(vault, login_recovery_texts(), std::nullopt);
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return std::nullopt;
  auto payload = vault.open(recovered->key);
  if (!payload) co_return VaultFlowResult(std::unexpected("Could not unlock vault: " + payload.error().message()));
  if (auto valid = validate_initial_vault_data(payload->span()); !valid) {
    co_return VaultFlowResult(std::unexpected(valid.error()));
  }
  pin_backoff_.reset();
  co_return VaultFlowResult(OpenedVault{core::VaultRole::Main, vault, std::move(recovered->key), std::move(*payload)});
}

Task<std::optional<VaultFlowResult>> VaultFlows::biometric_unlock(core::VaultRole role, core::Uuid vault_id) {
  auto self = this->self();
  auto work = [self, role, vault_id]() {
    return open_with_stored_key(*self->deps_.local_unlock_store, self->store_, role, vault_id);
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto attempt = co_await std::move(pending);
  if (!attempt) {
    auto notice = host_.show_notice("Unlock error", std::move(attempt.error()));
    co_await std::move(notice);
    co_return std::nullopt;
  }
  if (attempt->kind == BiometricAttempt::Kind::Canceled) co_return std::nullopt;  // quietly back to the login
  if (attempt->kind != BiometricAttempt::Kind::Opened) {
    std::pair<std::string, std::string> texts = biometric_failure_notice(*attempt);
    auto notice = host_.show_notice(std::move(texts.first), std::move(texts.second));
    co_await std::move(notice);
    co_return std::nullopt;
  }
  pin_backoff_.reset();
  co_return VaultFlowResult(std::move(attempt->opened));
}

Task<VaultFlowResult> VaultFlows::upgrade_to_pin_unlock(core::NotebookVault vault) {
  // 1. A key kept for biometric unlock opens it without a dialog when it can;
  // every failure, a cancelled prompt included, is dropped silently.
  std::optional<OpenedVault> opened;
  auto& store = deps_.local_unlock_store;
  if (store && store->has_unlock_key(vault.id)) {
    auto self = this->self();
    auto work = [self, vault_id = vault.id]() {
      return open_with_stored_key(*self->deps_.local_unlock_store, self->store_, core::VaultRole::Main, vault_id);
    };
    auto pending = run_blocking(runtime_.blocking(), std::move(work));
    auto attempt = co_await std::move(pending);
    if (attempt && attempt->kind == BiometricAttempt::Kind::Opened) opened = std::move(attempt->opened);
  }

  // 2. and 3. Otherwise the recovery phrase.
  if (!opened) {
    auto recovering = recover_with_phrase_interactive(vault, upgrade_recovery_texts(), std::nullopt);
    auto recovered = co_await std::move(recovering);
    if (!recovered) co_return std::optional<OpenedVault>();
    auto payload = vault.open(recovered->key);
    if (!payload) co_return std::unexpected("Could not unlock vault: " + payload.error().message());
    if (auto valid = validate_initial_vault_data(payload->span()); !valid) co_return std::unexpected(valid.error());
    opened.emplace(OpenedVault{core::VaultRole::Main, vault, std::move(recovered->key), std::move(*payload)});
  }

  // 4. PIN unlock from now on.
  auto wizard = run_post_setup_wizard(opened->vault, opened->key, true);
  auto completed = co_await std::move(wizard);
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  if (!*completed) co_return std::optional<OpenedVault>();
  co_return std::move(opened);
}

}  // namespace quorin::desktop
