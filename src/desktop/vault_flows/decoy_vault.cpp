// Creating the decoy vault: a separate vault with its own key and a welcome
// note, whose key is wrapped under the decoy PIN and, for the main vault's
// owner, under a key derived from the main vault key.
#include "core/crypto.hpp"
#include "core/decoy_wrap.hpp"
#include "core/welcome.hpp"
#include "desktop/controller/unlock_errors.hpp"
#include "desktop/vault_flows/vault_flows.hpp"

namespace quorin::desktop {
namespace {

// What the blocking job hands back to the task: the entry for the unlock config, and the plain key
// for the caller.
struct DecoyCreated {
  core::DecoyUnlockEntry entry;
  core::VaultKey key;
};

// The blocking half: refuses the main PIN, then makes, wraps and writes the
// decoy vault. Nothing is written before every wrap has succeeded.
std::expected<DecoyCreated, std::string> make_decoy_vault(const core::UnlockConfig& config,
                                                          const core::Uuid& main_vault_id,
                                                          const core::VaultKey& main_key, std::string_view pin,
                                                          const core::SecretBytes& notebook, const VaultStore& store,
                                                          const core::PinKeyDeriver& derive) {
  // Deriving a key from a PIN is why this check runs in the blocking job and not beside
  // validate_pin in the task.
  if (config.pin_matches_role(core::VaultRole::Main, pin, derive)) {
    return std::unexpected("Decoy PIN must be different from your main PIN.");
  }
  auto key = core::VaultKey::generate();
  if (!key) return std::unexpected("Could not create decoy vault: " + key.error().message());
  // The vault is made before the wraps because both take its id along with the key.
  auto vault = core::NotebookVault::new_without_recovery_backup(notebook.span(), *key);
  if (!vault) return std::unexpected("Could not create decoy vault: " + vault.error().message());
  // The same key is wrapped twice, so either the decoy PIN or the main vault key is enough to
  // recover it.
  auto slot = core::wrap_key_with_pin(core::VaultRole::Decoy, vault->id, *key, pin, derive);
  if (!slot) return std::unexpected(vault_flows::map_pin_error(slot.error()));
  auto admin = core::admin_wrap_decoy_key(main_vault_id, main_key, vault->id, *key);
  if (!admin) return std::unexpected(admin.error().message());
  // The last step that can fail: an error further up returns with no decoy file written. The two
  // prefixes tell a failed encoding from a failed write in the message.
  if (auto written = store.write_document(
          core::VaultRole::Decoy, *vault,
          {.encode = "Could not serialize decoy vault: ", .write = "Could not save decoy vault: "});
      !written) {
    return std::unexpected(std::move(written.error().message));
  }
  return DecoyCreated{core::DecoyUnlockEntry{vault->id, std::move(*slot), std::move(*admin)}, std::move(*key)};
}

}  // namespace

// `config` is a reference used again after the wait, so the caller must keep it alive until the
// task ends. It changes only on success, and only in memory; storing it is left to the caller.
Task<std::expected<core::VaultKey, std::string>> VaultFlows::create_decoy_vault_for_main(core::UnlockConfig& config,
                                                                                         core::Uuid main_vault_id,
                                                                                         core::VaultKey main_key,
                                                                                         core::SecretString decoy_pin) {
  auto pin = core::validate_pin(decoy_pin.view());
  if (!pin) co_return std::unexpected(vault_flows::map_pin_error(pin.error()));

  // Without a system environment the welcome note is made with an empty device name.
  std::string device = deps_.system_environment ? deps_.system_environment->device_name() : std::string();
  core::SecretBytes notebook =
      core::to_compact_json(core::welcome_note_state(false, std::move(device), core::current_time_millis()));

  // Keeps this object alive while the job runs, since the job reads store_ and unlock_settings_
  // through it.
  auto self = this->self();
  // The job works on its own copy of the config, so the caller's object is not read from another
  // thread while the task waits.
  auto work = [self, config = config, main_vault_id, main_key = std::move(main_key), pin = std::move(*pin),
               notebook = std::move(notebook)]() {
    return make_decoy_vault(config, main_vault_id, main_key, pin.view(), notebook, self->store_,
                            self->unlock_settings_.pin_key_deriver());
  };
  auto pending = run_blocking(runtime_.blocking(), std::move(work));
  auto created = co_await std::move(pending);
  // Two layers of failure: the outer one is that of the blocking call itself, the inner one the
  // text make_decoy_vault returned.
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (!*created) co_return std::unexpected(std::move(created->error()));
  // Set only once the vault file is written, so the entry never names a vault that failed to save.
  // An entry already there is replaced.
  config.decoy = std::move((*created)->entry);
  co_return std::move((*created)->key);
}

}  // namespace quorin::desktop
