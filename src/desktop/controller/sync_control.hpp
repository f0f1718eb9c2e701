// The seam between the controller and the sync driver (desktop/sync/), which
// sits above it: SyncControl is what the controller asks of the driver,
// SyncHost what the driver asks of the controller, and SyncDriverParts the
// narrow pieces of the controller's state the driver works on. The driver is
// made by make_sync_driver, which the sync folder defines; the controller
// holds it for its whole life.
//
// Threads: every operation may be called from any thread or task, as the
// controller's own; none holds a state lock when it calls the other side.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/s3/s3_http.hpp"
#include "core/sync/sync_settings.hpp"
#include "desktop/controller/host_deps.hpp"
#include "desktop/controller/notebook_transaction.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_driver_state.hpp"
#include "desktop/controller/sync_request.hpp"
#include "desktop/controller/vault_session.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/controller/window_state.hpp"
#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/editor/menu_state.hpp"
#include "desktop/runtime/async_mutex.hpp"
#include "desktop/runtime/task_runtime.hpp"
#include "platform/app_paths.hpp"

namespace quorin::desktop {

// The driver's operations that the controller's own flows (saves, closing,
// replacing the vault, focus, the editor's start) call.
class SyncControl {
 public:
  virtual ~SyncControl() = default;

  // Requests a sync cycle; see SyncDriver::request_sync.
  virtual std::optional<TaskHandle<bool>> request_sync(SyncRequest request) = 0;
  // (Re)starts the one-second publish debounce.
  virtual void schedule_publish() = 0;
  virtual void stop_sync_polling() = 0;
  // Starts (or replaces) the polling loop and the relay when they should run.
  virtual void restart_sync_polling_if_needed() = 0;
  // Records sync activity now; restarts polling when its interval changes.
  virtual void note_sync_activity() = 0;
  // Tells the page the sync progress and the menus their enable state.
  virtual void sync_menus_and_progress() = 0;
  // Completes once no sync cycle is in flight.
  virtual Task<void> wait_until_sync_idle() = 0;
  // Sends the main window the lasting sync notice again, when there is one.
  virtual void repeat_sync_notice() = 0;
  // Stops the running camera QR scan, if any (closing and shut-down).
  virtual void stop_camera_qr_scan() = 0;
  // Measures the bucket usage again in the background; see SyncDriver.
  virtual void measure_bucket_usage_again() = 0;
};

// What the driver needs of the controller besides its state: the save
// queue's drain, the notebook transaction, notices, the menus' state and
// the media runtime's upload bookkeeping.
class SyncHost {
 public:
  virtual ~SyncHost() = default;

  // Keeps the controller (and with it the driver) alive for a task the
  // driver spawns.
  [[nodiscard]] virtual std::shared_ptr<void> keep_alive() = 0;
  virtual Task<bool> wait_for_saves(bool kick) = 0;
  virtual Task<std::optional<VaultTransaction>> begin_vault_transaction(VaultChange change) = 0;
  virtual Task<AsyncMutex::Guard> lock_vault_writer() = 0;
  [[nodiscard]] virtual std::optional<VaultTransaction> vault_transaction_under(AsyncMutex::Guard writer,
                                                                                VaultChange change) = 0;
  // An error notice in the main window, until it is dismissed.
  virtual Task<void> show_notice(std::string title, std::string message) = 0;
  // The status line, kept for a reloaded editor.
  virtual void set_status_message(std::string text) = 0;
  [[nodiscard]] virtual MenuEnableState menu_enable_state() = 0;
  virtual void kick_media_uploads() = 0;
  virtual void recheck_media_uploads() = 0;
  // Drops the media runtime's bucket binding (the sync settings went).
  virtual void forget_media_bucket() = 0;
};

// The controller's pieces the driver works on; each outlives the driver.
struct SyncDriverParts {
  WindowState& window;
  VaultSession& session;
  SyncDriverState& sync;
  SaveQueue& saves;
  const HostDeps& deps;
  const platform::AppPaths& paths;
  const VaultStore& store;
  Runtime& runtime;
  // The HTTP transport of every sync run.
  std::shared_ptr<core::s3::S3HttpTransport> transport;
  SyncHost& host;
};

// Defined by the sync driver (desktop/sync/sync_driver.cpp).
[[nodiscard]] std::unique_ptr<SyncControl> make_sync_driver(SyncDriverParts parts);

}  // namespace quorin::desktop
