// The vault flows' construction, their link to the controller and the pending
// unlocks they keep between a dialog and the command that answers it.
#include "desktop/vault_flows/vault_flows.hpp"

#include "desktop/controller/controller.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::desktop {

VaultFlows::VaultFlows(VaultFlowParts parts)
    : window_(parts.window),
      session_(parts.session),
      sync_(parts.sync),
      deps_(parts.deps),
      paths_(parts.paths),
      store_(parts.store),
      runtime_(parts.runtime),
      unlock_settings_(parts.unlock_settings),
      pin_backoff_(parts.pin_backoff),
      note_bodies_(parts.note_bodies),
      sync_control_(parts.sync_control),
      host_(parts.host) {}

std::unique_ptr<VaultFlowControl> make_vault_flows(VaultFlowParts parts) {
  return std::make_unique<VaultFlows>(std::move(parts));
}

VaultFlows& vault_flows_of(AppController& controller) {
  // The controller's only vault flows are made by make_vault_flows above.
  return static_cast<VaultFlows&>(controller.vault_flow_control());
}

std::shared_ptr<VaultFlows> VaultFlows::self() {
  // Shares the controller's ownership: the flows live exactly as long.
  return std::shared_ptr<VaultFlows>(host_.keep_alive(), this);
}

std::shared_ptr<core::s3::S3HttpTransport> VaultFlows::sync_transport() {
  return sync_driver(sync_control_).sync_transport();
}

std::optional<OpenedVault> VaultFlows::take_pending_pin_unlock() {
  std::lock_guard lock(pending_pin_mutex_);
  return std::exchange(pending_pin_unlock_, std::nullopt);
}

void VaultFlows::forget_pending_recovery() {
  std::optional<PendingRecoveryCheck> ended;  // released (its key wiped) after the lock
  std::lock_guard lock(recovery_mutex_);
  ended = std::exchange(pending_recovery_, std::nullopt);
}

void VaultFlows::forget_pending_unlocks() {
  (void)take_pending_pin_unlock();
  forget_pending_recovery();
}

}  // namespace quorin::desktop
