// The sync driver's free parts: the polling intervals and how the relay
// client's callbacks reach the controller. The driver's state and operations
// are AppController's (request_sync, schedule_publish, polling, the relay).
//
// merge_sync_rerun and polling_interval_for are pure; connect_relay_callbacks is called once, at
// start-up, from the thread that creates the controller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/sync/notify_relay.hpp"
#include "core/sync/notify_relay_client.hpp"
#include "desktop/controller/sync_request.hpp"
#include "desktop/controller/sync_run_result.hpp"

namespace quorin::desktop {

class AppController;

// Polling while the relay is connected (it tells us of changes at once).
inline constexpr std::chrono::seconds kPollWhileRelayConnected{30};
// Polling within a minute of sync activity, and after it.
inline constexpr std::chrono::seconds kPollAfterRecentActivity{3};
inline constexpr std::chrono::seconds kPollWhenIdle{10};
// Activity younger than this (in whole seconds) counts as recent.
inline constexpr std::chrono::seconds kRecentSyncActivity{60};

// A sync request that arrives while a cycle runs, merged into the one rerun
// already recorded (or none): the rerun pulls when any request pulled, stays
// in the background only while no foreground pull asked, and is no opening
// pull (the vault it was for is open by now).
[[nodiscard]] SyncRequest merge_sync_rerun(const std::optional<SyncRequest>& recorded, const SyncRequest& request);

// The polling interval for the relay's state and the time since the last
// sync activity.
[[nodiscard]] std::chrono::steady_clock::duration polling_interval_for(
    core::sync::RelayClientState relay, std::chrono::steady_clock::duration since_activity);

// The relay notices for what a run or a fresh checkpoint uploaded: one per
// change object and, `with_checkpoints`, one per entry in the list of fresh
// checkpoints, so that the other devices move to a published fresh
// checkpoint at once instead of at their next poll. An entry's id is one no
// device has applied, so every listening device pulls, and a device of an
// older build treats it as a change it has not seen: it pulls too. An
// ordinary run's entries are not announced: the devices find them at their
// next run, and a run's notices name exactly the changes it published.
[[nodiscard]] std::vector<core::sync::Notice> relay_notices_for(const std::vector<UploadedObject>& uploaded,
                                                                bool with_checkpoints);

// Hands the relay client's pull requests and state changes to the
// controller, each as a short task holding the controller only weakly.
void connect_relay_callbacks(const std::shared_ptr<AppController>& controller);

}  // namespace quorin::desktop
