// ControllerTestAccess: the controller's members that only tests reach (the
// counts of waiters, the in-flight flag, hooks that install sync settings or
// watch publishes). They are private to AppController so no product code
// depends on them; tests go through this class.
//
// Threads: as the member it calls.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "desktop/controller/controller.hpp"
#include "desktop/sync/sync_driver.hpp"

namespace quorin::testing {

class ControllerTestAccess {
 public:
  explicit ControllerTestAccess(desktop::AppController& controller) : controller_(controller) {}

  // How many callers wait for the save queue to drain.
  [[nodiscard]] std::size_t save_waiter_count() { return controller_.save_waiter_count(); }
  // How many writers wait for the vault-writer lock.
  [[nodiscard]] std::size_t vault_writer_waiter_count() { return controller_.vault_writer_waiter_count(); }
  [[nodiscard]] bool is_sync_in_flight() { return controller_.is_sync_in_flight(); }
  [[nodiscard]] desktop::vault_flows::PinBackoff& pin_backoff() { return controller_.pin_backoff_; }
  // Installs sync settings (written to the file, or the file removed) and
  // moves the generation on.
  [[nodiscard]] std::expected<void, std::string> set_sync_state(std::optional<core::sync::VaultSyncSettings> settings) {
    return desktop::sync_driver(controller_).set_sync_state_for_self_test(std::move(settings));
  }
  // Cancels the pending publish, the rerun and the running cycle's application.
  void cancel_pending_publish_and_sync() { desktop::sync_driver(controller_).cancel_pending_publish_and_sync(); }
  // Called whenever a publish is scheduled, with the role that was open.
  void set_publish_observer(std::function<void(core::VaultRole)> observer) {
    desktop::sync_driver(controller_).set_publish_observer(std::move(observer));
  }
  // A change of the open vault through the one notebook transaction.
  desktop::Task<std::optional<desktop::VaultTransaction>> begin_vault_transaction(desktop::VaultChange change) {
    return controller_.begin_vault_transaction(std::move(change));
  }
  [[nodiscard]] std::uint64_t sync_generation() { return controller_.sync_.generation(); }

 private:
  desktop::AppController& controller_;
};

}  // namespace quorin::testing
