// The PIN login of the login dialog (command dialog_login_pin) with its
// back-off, the pending PIN unlock it leaves for the launch flow, and the
// decoy dialog's check that a new decoy PIN does not open the main vault.
#include <future>

#include "core/vault_file.hpp"
#include "desktop/controller/payload_shapes.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/vault_flows/vault_flows.hpp"
#include "platform/whole_file.hpp"

namespace quorin::desktop {
namespace {

// What the blocking half of one login attempt found.
struct LoginAttempt {
  enum class Kind { Opened, Refused, Unreadable };
  Kind kind = Kind::Refused;
  std::string error;                  // Unreadable: the text for the page
  std::optional<OpenedVault> opened;  // Opened
};

}  // namespace

Task<std::expected<void, std::string>> VaultFlows::login_with_pin(core::SecretString pin) {
  // 1. A PIN of the wrong form is refused before anything else, and not counted.
  auto trimmed = core::validate_pin(pin.view());
  if (!trimmed) co_return std::unexpected(vault_flows::map_pin_error(trimmed.error()));
  // 2. Refused attempts during a lock-out cost nothing and are not counted.
  if (auto seconds = pin_backoff_.remaining_lockout_seconds()) {
    co_return std::unexpected(vault_flows::lockout_text(*seconds));
  }

  // 3. to 9. on the blocking pool: the derivations, the file reads and the
  // decryption of the vault the PIN opens.
  auto self = this->self();
  auto work = [self, pin = std::move(*trimmed)]() -> LoginAttempt {
    LoginAttempt attempt;
    // The vault file, as large as the notebook, is read on a thread of its
    // own while the PIN is derived against the slots of the vault the unlock
    // configuration names: the configuration the vault then selects, unless
    // the file names another vault.
    auto reading =
        std::async(std::launch::async, [&store = self->store_] { return store.read(core::VaultRole::Main); });
    std::optional<core::UnlockConfig> stored;
    std::optional<core::CoreResult<core::PinUnlock>> early;
    if (auto bytes = platform::read_whole_file(self->paths_.unlock_config_path())) {
      if (auto parsed = core::UnlockConfig::from_json_bytes(bytes->span())) {
        stored = std::move(*parsed);
        early = stored->unlock_with_pin(pin.view(), self->unlock_settings_.pin_key_deriver());
      }
    }
    auto main_vault = reading.get();
    if (!main_vault) {
      attempt.kind = LoginAttempt::Kind::Unreadable;
      attempt.error = "Could not read vault: " + main_vault.error().message();
      return attempt;
    }
    const core::UnlockConfig config = self->unlock_settings_.load_unlock_config(main_vault->id);
    auto unlocked = stored && stored->main.vault_id == main_vault->id
                        ? std::move(*early)
                        : config.unlock_with_pin(pin.view(), self->unlock_settings_.pin_key_deriver());
    if (!unlocked) return attempt;
    // A slot that opens a vault file of another id, a key that does not open
    // it or a payload the editor cannot start from all count as a wrong PIN.
    std::optional<core::NotebookVault> vault;
    if (unlocked->role == core::VaultRole::Main) {
      vault = std::move(*main_vault);
    } else if (auto decoy = self->store_.read(core::VaultRole::Decoy)) {
      vault = std::move(*decoy);
    }
    if (!vault || vault->id != unlocked->vault_id) return attempt;
    auto payload = vault->open(unlocked->key);
    if (!payload || !validate_payload_shape(payload->span())) return attempt;
    // The PIN is right: notes that cannot be read whole say why.
    if (auto whole = validate_payload_expansion(payload->span()); !whole) {
      attempt.kind = LoginAttempt::Kind::Unreadable;
      attempt.error = std::move(whole.error());
      return attempt;
    }
    attempt.kind = LoginAttempt::Kind::Opened;
    attempt.opened.emplace(
        OpenedVault{unlocked->role, std::move(*vault), std::move(unlocked->key), std::move(*payload)});
    return attempt;
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto attempt = co_await std::move(pending);
  if (!attempt) co_return std::unexpected(std::move(attempt.error()));
  if (attempt->kind == LoginAttempt::Kind::Unreadable) co_return std::unexpected(std::move(attempt->error));
  if (attempt->kind == LoginAttempt::Kind::Refused) {
    pin_backoff_.record_failure();
    co_return std::unexpected(std::string(vault_flows::kIncorrectPinText));
  }
  // 10. and 11.
  pin_backoff_.reset();
  {
    std::lock_guard lock(pending_pin_mutex_);
    pending_pin_unlock_ = std::move(attempt->opened);
  }
  co_return std::expected<void, std::string>();
}

Task<std::expected<void, std::string>> VaultFlows::validate_decoy_pin_against_main(core::SecretString pin) {
  auto trimmed = core::validate_pin(pin.view());
  if (!trimmed) co_return std::unexpected(vault_flows::map_pin_error(trimmed.error()));
  std::optional<core::UnlockConfig> cached = session_.unlock_config();
  auto self = this->self();
  auto work = [self, cached = std::move(cached), pin = std::move(*trimmed)]() mutable -> bool {
    if (!cached) {
      auto main_vault = self->store_.read(core::VaultRole::Main);
      if (!main_vault) return false;  // nothing to compare with
      cached = self->unlock_settings_.load_unlock_config(main_vault->id);
    }
    return cached->pin_matches_role(core::VaultRole::Main, pin.view(), self->unlock_settings_.pin_key_deriver());
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto matches = co_await std::move(pending);
  if (!matches) co_return std::unexpected(std::move(matches.error()));
  if (*matches) co_return std::unexpected(std::string("Decoy PIN must be different from your main PIN."));
  co_return std::expected<void, std::string>();
}

}  // namespace quorin::desktop
