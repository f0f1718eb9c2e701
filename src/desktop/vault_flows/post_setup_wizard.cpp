// The post-setup wizard that follows every new, imported or upgraded vault:
// the main PIN (required), an optional decoy PIN and the biometric target,
// each saved in the unlock configuration as soon as it is settled, so a
// later failure never undoes an earlier step.
#include "core/decoy_wrap.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/vault_flows/vault_flows.hpp"

namespace quorin::desktop {
namespace {

// What the blocking half of one main-PIN attempt found.
struct MainPinAttempt {
  // When true, slot was never filled, so this has to be looked at first.
  bool collides_with_decoy = false;
  // Starts as an error with an empty text, since a default expected would hold a PinSlot that
  // nobody wrapped.
  std::expected<core::PinSlot, std::string> slot = std::unexpected(std::string());
};

// Whether the answer is a typed text, and which.
const core::SecretString* typed_text(const DialogResponse& response) {
  // The returned pointer refers into the response, so it can be used only while that response
  // lives; every other kind of answer gives null.
  const auto* text = std::get_if<DialogResponse::Text>(&response.kind);
  return text ? &text->value : nullptr;
}

}  // namespace

// One round of asking for the main PIN, with three ways out: nullopt means the user saw a notice
// and is asked again, a value (Set or Dismissed) ends the asking, and an error ends the whole
// wizard. The reference parameters are used after suspension, so the caller must keep them alive
// until the task is done.
Task<std::optional<std::expected<MainPinOutcome, std::string>>> VaultFlows::main_pin_attempt(core::UnlockConfig& config,
                                                                                             const core::VaultKey& key,
                                                                                             bool legacy_upgrade) {
  using Outcome = std::expected<MainPinOutcome, std::string>;
  DialogRequest request{DialogRequest::SetupMainPin{legacy_upgrade}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse response = co_await std::move(shown);
  const core::SecretString* typed = typed_text(response);
  if (typed == nullptr) co_return Outcome(MainPinOutcome::Dismissed);

  // Everything below uses the validated PIN, not the raw text of the dialog.
  auto pin = core::validate_pin(typed->view());
  if (!pin) {
    auto notice = host_.show_notice("Invalid PIN", vault_flows::map_pin_error(pin.error()));
    co_await std::move(notice);
    co_return std::nullopt;
  }
  // The PBKDF2 work of the collision check and of the wrap, off the task threads.
  auto self = this->self();
  // The worker gets its own copies of the configuration and the key; the caller's config is
  // changed only after the await, back in this coroutine.
  auto work = [self, config = config, key = key, pin = std::move(*pin)]() {
    MainPinAttempt attempt;
    // The login receives nothing but a PIN and learns from it which role to open, so one PIN must
    // not fit both vaults. Checking first also spares the wrap for a PIN that is going to be
    // refused.
    attempt.collides_with_decoy =
        config.pin_matches_role(core::VaultRole::Decoy, pin.view(), self->unlock_settings_.pin_key_deriver());
    if (attempt.collides_with_decoy) return attempt;
    auto slot = core::wrap_key_with_pin(core::VaultRole::Main, config.main.vault_id, key, pin.view(),
                                        self->unlock_settings_.pin_key_deriver());
    if (slot) {
      attempt.slot = std::move(*slot);
    } else {
      attempt.slot = std::unexpected(vault_flows::map_pin_error(slot.error()));
    }
    return attempt;
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto attempt = co_await std::move(pending);
  // Two layers of failure: this one comes from running the work at all, the one in slot from
  // wrapping the key.
  if (!attempt) co_return Outcome(std::unexpected(std::move(attempt.error())));
  // Must come before the test of slot: after a collision slot still holds its initial empty error,
  // which would end the wizard without a message instead of asking again.
  if (attempt->collides_with_decoy) {
    auto notice = host_.show_notice("Choose a different PIN", "Main PIN must be different from your decoy PIN.");
    co_await std::move(notice);
    co_return std::nullopt;
  }
  if (!attempt->slot) co_return Outcome(std::unexpected(std::move(attempt->slot.error())));
  // Changes the caller's configuration, so the saves of the later steps carry this slot along.
  config.main.pin_slot = std::move(*attempt->slot);
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved)
    co_return Outcome(std::unexpected(std::move(saved.error())));
  co_return Outcome(MainPinOutcome::Set);
}

Task<std::expected<MainPinOutcome, std::string>> VaultFlows::prompt_and_set_main_pin(core::UnlockConfig& config,
                                                                                     core::VaultKey key,
                                                                                     bool legacy_upgrade) {
  // Asked again after every refused PIN, without limit: nothing is counted here.
  for (;;) {
    auto attempt = main_pin_attempt(config, key, legacy_upgrade);
    auto outcome = co_await std::move(attempt);
    // Only nullopt repeats the loop; an error leaves it just as Set and Dismissed do.
    if (outcome) co_return std::move(*outcome);
  }
}

// Returns whether the decoy step is over, not whether a decoy exists: skipping and creating both
// give true, and only a failed creation gives false to ask again. The caller tells the two apart
// by decoy_key, which is set only on creation. Nothing is saved here.
Task<bool> VaultFlows::decoy_pin_attempt(core::UnlockConfig& config, const core::NotebookVault& vault,
                                         const core::VaultKey& key, std::optional<core::VaultKey>& decoy_key) {
  DialogRequest request{DialogRequest::SetupDecoyVault{}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse response = co_await std::move(shown);
  const core::SecretString* typed = typed_text(response);
  if (typed == nullptr) co_return true;  // skipped: the wizard goes on without a decoy

  auto creating = create_decoy_vault_for_main(config, vault.id, key, typed->clone());
  auto created = co_await std::move(creating);
  if (!created) {
    auto notice = host_.show_notice("Could not set up decoy PIN", std::move(created.error()));
    co_await std::move(notice);
    co_return false;
  }
  decoy_key = std::move(*created);
  co_return true;
}

// True means the wizard ran to its end, false that the main PIN dialog was dismissed;
// upgrade_to_pin_unlock then returns no opened vault. The vault and key are taken by value because
// the steps hold references to them across their dialogs.
Task<std::expected<bool, std::string>> VaultFlows::run_post_setup_wizard(core::NotebookVault vault, core::VaultKey key,
                                                                         bool legacy_upgrade) {
  // 1. One configuration value, saved after each step.
  core::UnlockConfig config = unlock_settings_.load_unlock_config(vault.id);

  // 2. The main PIN.
  auto main_pin = prompt_and_set_main_pin(config, key, legacy_upgrade);
  auto pin_outcome = co_await std::move(main_pin);
  if (!pin_outcome) co_return std::unexpected(std::move(pin_outcome.error()));
  // No step has saved anything yet at this point, and without a main PIN neither a decoy nor
  // biometrics is offered.
  if (*pin_outcome == MainPinOutcome::Dismissed) co_return false;

  // 3. The decoy PIN, unless a decoy vault is set up already.
  std::optional<core::VaultKey> decoy_key;
  // When the step is left out, decoy_key stays empty and the biometric step has to recover the key
  // itself.
  if (!config.decoy) {
    auto decoy_step = wizard_decoy_step(config, vault, key, decoy_key);
    auto decoy_outcome = co_await std::move(decoy_step);
    // Only an error matters here; a skipped decoy continues like a new one.
    if (!decoy_outcome) co_return std::unexpected(std::move(decoy_outcome.error()));
  }

  // 4. The biometric target.
  auto biometric_step = wizard_biometric_step(config, vault, key, std::move(decoy_key));
  auto biometric_outcome = co_await std::move(biometric_step);
  if (!biometric_outcome) co_return std::unexpected(std::move(biometric_outcome.error()));
  co_return true;
}

Task<std::expected<bool, std::string>> VaultFlows::wizard_decoy_step(core::UnlockConfig& config,
                                                                     const core::NotebookVault& vault,
                                                                     const core::VaultKey& key,
                                                                     std::optional<core::VaultKey>& decoy_key) {
  bool ended = false;
  while (!ended) {
    auto attempt = decoy_pin_attempt(config, vault, key, decoy_key);
    ended = co_await std::move(attempt);
  }
  // Skipped, so there is nothing new to save.
  if (!decoy_key) co_return false;
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  co_return true;
}

Task<std::expected<void, std::string>> VaultFlows::wizard_biometric_step(core::UnlockConfig& config,
                                                                         const core::NotebookVault& vault,
                                                                         const core::VaultKey& key,
                                                                         std::optional<core::VaultKey> decoy_key) {
  // The store pointer may be null, so it is tested before the call.
  const bool available = deps_.local_unlock_store && deps_.local_unlock_store->is_biometric_available();
  if (!available) {
    unlock_settings_.clear_all_biometric_keys(config, vault.id);
    config.biometric_target = core::BiometricTarget::None;
    co_return unlock_settings_.save_unlock_config(config);
  }

  // A decoy entry without its vault file does not count; login_pass drops such a biometric target
  // too.
  const bool has_decoy = config.decoy.has_value() && unlock_settings_.decoy_vault_file_exists();
  DialogRequest request{DialogRequest::SetupBiometricTarget{has_decoy, false}};
  auto shown = deps_.dialogs->show_dialog(std::move(request));
  DialogResponse response = co_await std::move(shown);

  // Stays None for a dismissed dialog or an unknown action, and None is still applied and saved
  // below. A Choice of "main" gives Main with the fallback off, as only a BiometricConfig answer
  // can turn it on.
  core::BiometricTarget target = core::BiometricTarget::None;
  bool allow_password_fallback = false;
  if (const auto* config_answer = std::get_if<DialogResponse::BiometricConfig>(&response.kind)) {
    target = config_answer->target;
    allow_password_fallback = config_answer->allow_password_fallback;
  } else if (const auto* choice = std::get_if<DialogResponse::Choice>(&response.kind)) {
    if (choice->action == "main") target = core::BiometricTarget::Main;
    if (choice->action == "decoy") target = core::BiometricTarget::Decoy;
  }
  // A decoy set up before the wizard: its key comes from the admin wrap.
  if (target == core::BiometricTarget::Decoy && !decoy_key && config.decoy) {
    // If the unwrap fails, decoy_key stays empty and the call below receives a null pointer for
    // it.
    if (auto unwrapped =
            core::admin_unwrap_decoy_key(vault.id, key, config.decoy->vault_id, config.decoy->admin_wrapped_key)) {
      decoy_key = std::move(*unwrapped);
    }
  }
  auto applied = unlock_settings_.apply_biometric_target_sync(config, key, decoy_key ? &*decoy_key : nullptr, target,
                                                              allow_password_fallback);
  // Saved whatever the outcome, so the stored target ("none" after a
  // failure) matches the keychain; the save's error comes first.
  if (auto saved = unlock_settings_.save_unlock_config(config); !saved)
    co_return std::unexpected(std::move(saved.error()));
  // A notice rather than an error: the main PIN was saved in an earlier step, so the wizard still
  // completes.
  if (!applied) {
    auto notice = host_.show_notice("Could not enable biometric unlock", "PIN unlock is active. " + applied.error());
    co_await std::move(notice);
  }
  co_return std::expected<void, std::string>();
}

}  // namespace quorin::desktop
