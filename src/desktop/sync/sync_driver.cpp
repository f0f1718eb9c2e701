// The sync driver's scheduling: the publish debounce, the polling loop, the
// relay client's start and stop and its callbacks, the sync settings loader,
// the usage bookkeeping of uploads, the menus and sync progress, the
// instant-sync status line and the self-test hooks. The cycle itself is in
// sync_cycle.cpp, the application of its result in apply_sync_results.cpp.
#include "desktop/sync/sync_driver.hpp"

#include <iterator>
#include <limits>
#include <system_error>

#include "core/crypto.hpp"
#include "core/posix_file.hpp"
#include "core/sync/notify_relay.hpp"
#include "core/sync/sync_backend.hpp"
#include "core/sync/sync_constants.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/sync/sync_settings_file.hpp"
#include "desktop/sync/sync_texts.hpp"

namespace quorin::desktop {

// Works in two passes over the same names: the relay's own helper picks out what it announces for
// an upload, then, for a fresh checkpoint, the second loop adds the checkpoint entries after those
// notices. An ordinary cycle calls this with false and gets the first list alone.
std::vector<core::sync::Notice> relay_notices_for(const std::vector<UploadedObject>& uploaded, bool with_checkpoints) {
  std::vector<std::string> names;
  names.reserve(uploaded.size());
  for (const auto& object : uploaded) names.push_back(object.name);
  auto notices = core::sync::NotifyRelay::notices_for_uploaded_names(names);
  if (!with_checkpoints) return notices;
  for (const auto& name : names) {
    // The name is checked for its form and suffix before it is cut, so the notice carries just the
    // leading id of an entry and no part of another kind of object's name.
    if (core::sync::is_sync_object_name(name, core::sync::kEpochSuffix))
      notices.push_back(core::sync::Notice{name.substr(0, core::sync::kObjectNameLength)});
  }
  return notices;
}

// ---- the driver ------------------------------------------------------------------

SyncDriver::SyncDriver(SyncDriverParts parts)
    : window_(parts.window),
      session_(parts.session),
      sync_(parts.sync),
      saves_(parts.saves),
      deps_(parts.deps),
      paths_(parts.paths),
      store_(parts.store),
      runtime_(parts.runtime),
      sync_transport_(std::move(parts.transport)),
      host_(parts.host) {}

std::unique_ptr<SyncControl> make_sync_driver(SyncDriverParts parts) {
  return std::make_unique<SyncDriver>(std::move(parts));
}

SyncDriver& sync_driver(AppController& controller) {
  return sync_driver(controller.sync_control());
}

// The cast is unchecked, so the argument must be the object make_sync_driver returned; another
// implementation of SyncControl passed here would be undefined behaviour.
SyncDriver& sync_driver(SyncControl& control) {
  // The controller's only driver is made by make_sync_driver above.
  return static_cast<SyncDriver&>(control);
}

// Uses the aliasing constructor of shared_ptr: the count belongs to the host's object while the
// pointer is this driver, so a task holding the result keeps alive everything the driver's
// references point into, and the driver is never deleted through this pointer.
std::shared_ptr<SyncDriver> SyncDriver::self() {
  // Shares the controller's ownership: the driver lives exactly as long.
  return std::shared_ptr<SyncDriver>(host_.keep_alive(), this);
}

// ---- the publish debounce ---------------------------------------------------

void SyncDriver::set_publish_observer(std::function<void(core::VaultRole)> observer) {
  // schedule_publish holds this mutex while it calls the observer, so a change waits for a call in
  // progress, and the observer itself must not call this method.
  std::lock_guard lock(observer_mutex_);
  publish_observer_ = std::move(observer);
}

// Each save restarts a one-second wait: the earlier debounce is taken out and aborted, then a new
// one is started. Saves at 0 s and 0.6 s therefore lead to one publish request at about 1.6 s.
void SyncDriver::schedule_publish() {
  core::VaultRole role;
  std::optional<TaskHandle<void>> previous;
  {
    // The state locks are taken in the order window, session, sync wherever several are needed
    // here; a new lock site has to keep that order or two threads can block each other.
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (session->role() == core::VaultRole::Decoy || !sync->vault_sync_settings() || window->closing() ||
        sync->is_shut_down()) {
      return;
    }
    role = session->role();
    previous = sync->take_publish_task();
  }
  if (previous) previous->abort();
  // Called only after the block above has released its locks, because it takes the session and
  // sync locks itself and may restart polling.
  note_sync_activity();
  {
    std::lock_guard lock(observer_mutex_);
    if (publish_observer_) publish_observer_(role);
  }
  // The driver is passed as a parameter and not captured: a coroutine's parameters are copied into
  // its frame, while captures live in the lambda object, which is gone at the end of this
  // statement, long before the sleep is over.
  auto debounce = spawn(runtime_.tasks(), [](std::shared_ptr<SyncDriver> controller) -> Task<void> {
    auto sleeping = controller->sync_clock().sleep_for(std::chrono::seconds(1));
    co_await std::move(sleeping);
    (void)controller->request_sync({});
  }(self()));
  // Two saves finishing at once each start a debounce; only the one kept
  // here may publish, so a burst of saves still leads to one publish. A
  // shutdown that came in meanwhile has taken the task slot already: this
  // debounce is ended rather than kept where nobody would abort it.
  std::optional<TaskHandle<void>> replaced = sync_.lock()->keep_publish_debounce(std::move(debounce));
  if (replaced) replaced->abort();
}

// ---- polling ------------------------------------------------------------------

std::chrono::steady_clock::duration polling_interval_for(core::sync::RelayClientState relay,
                                                         std::chrono::steady_clock::duration since_activity) {
  if (relay == core::sync::RelayClientState::Connected) return kPollWhileRelayConnected;
  // The cast drops fractions of a second: 59.9 s counts as 59 and still gives the 3 s interval,
  // while 60.0 s gives the 10 s one.
  if (std::chrono::duration_cast<std::chrono::seconds>(since_activity) < kRecentSyncActivity) {
    return kPollAfterRecentActivity;
  }
  return kPollWhenIdle;
}

// What poll_tick tells the loop that asked. Stop and Restart both end that loop; Request alone
// lets it sleep again.
struct SyncDriver::PollDecision {
  enum class Kind { Stop, Restart, Request };
  Kind kind = Kind::Stop;
};

// The polling loop calls this too, so the handle aborted here may belong to the very task that is
// running; the loop returns straight afterwards.
void SyncDriver::stop_sync_polling() {
  std::optional<TaskHandle<void>> poll = sync_.lock()->stop_polling();
  if (poll) poll->abort();
}

std::chrono::steady_clock::duration SyncDriver::polling_interval_locked(const SyncDriverFields& sync,
                                                                        core::sync::RelayClientState relay) {
  return polling_interval_for(relay, sync_clock().now() - sync.last_sync_activity());
}

core::sync::RelayClientState SyncDriver::relay_state() {
  // Without a relay client the state reads as Stopped, which polling_interval_for treats like any
  // other unconnected state, so polling runs at 3 or 10 seconds.
  return deps_.relay ? deps_.relay->state() : core::sync::RelayClientState::Stopped;
}

// The old loop is stopped before the conditions are looked at, so calling this when polling is no
// longer wanted, for instance after the window lost the focus, amounts to a stop. The relay is
// brought up to date first so that the interval is chosen from its state after that change.
void SyncDriver::restart_sync_polling_if_needed() {
  update_notify_relay();
  stop_sync_polling();
  const core::sync::RelayClientState relay = relay_state();
  std::chrono::steady_clock::duration interval{};
  std::uint64_t epoch = 0;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (deps_.self_test || window->closing() || sync->is_shut_down() || !window->window_focused() ||
        !session->shows_open_vault() || !sync_configured(*session, *sync)) {
      return;
    }
    interval = polling_interval_locked(*sync, relay);
    // The interval and the epoch are set under one lock, but the loop is spawned after it is
    // released. The epoch lets keep_poll_loop tell whether another start or a stop came in
    // between.
    epoch = sync->start_polling(interval);
  }
  auto poll = spawn(runtime_.tasks(), run_polling_loop(self(), interval));
  // Restarts and stops may race (relay callbacks, focus, the loop itself):
  // only the loop of the latest start is kept, so at most one loop polls.
  std::optional<TaskHandle<void>> ended = sync_.lock()->keep_poll_loop(epoch, std::move(poll));
  if (ended) ended->abort();
}

// Sleeps before its first look, so a start pulls nothing at once. The interval is fixed for the
// life of the loop; a different one is brought in by ending this loop and starting another. The
// shared pointer in the frame keeps the driver alive across the sleeps.
Task<void> SyncDriver::run_polling_loop(std::shared_ptr<SyncDriver> self,
                                        std::chrono::steady_clock::duration interval) {
  for (;;) {
    auto sleeping = self->sync_clock().sleep_for(interval);
    co_await std::move(sleeping);
    const PollDecision decision = self->poll_tick();
    if (decision.kind == PollDecision::Kind::Stop) {
      self->stop_sync_polling();
      co_return;
    }
    if (decision.kind == PollDecision::Kind::Restart) {
      self->restart_sync_polling_if_needed();
      // The restart has started a loop of its own, so this one must end here or two would poll.
      co_return;
    }
    (void)self->request_sync({.pull = true, .background = true});
  }
}

// Looks again at what may have changed during the sleep. The relay's state is read before the
// state locks are taken, as in the other methods that compare intervals.
SyncDriver::PollDecision SyncDriver::poll_tick() {
  const core::sync::RelayClientState relay = relay_state();
  auto window = window_.lock();
  auto session = session_.lock();
  auto sync = sync_.lock();
  if (deps_.self_test || !window->window_focused() || window->closing() || !sync_configured(*session, *sync)) {
    return {PollDecision::Kind::Stop};
  }
  // With an unconnected relay, a loop started at 3 s finds 10 s here once a minute has passed
  // without activity, and asks for a restart. That tick requests no pull; the new loop sleeps its
  // full interval first.
  if (polling_interval_locked(*sync, relay) != sync->poll_interval()) return {PollDecision::Kind::Restart};
  return {PollDecision::Kind::Request};
}

void SyncDriver::note_sync_activity() {
  const core::sync::RelayClientState relay = relay_state();
  bool restart = false;
  {
    auto session = session_.lock();
    auto sync = sync_.lock();
    // Recorded before the checks below, so activity counts for the interval of a later start even
    // when nothing polls now.
    sync->note_activity(sync_clock().now());
    const bool own_settings = session->vault() && sync->settings_for(session->vault()->id);
    // An interval of zero means that no polling is on, so there is nothing to speed up.
    if (!own_settings || sync->poll_interval() == std::chrono::steady_clock::duration::zero()) return;
    // A loop idling at 10 s is restarted at 3 s, as the time since activity is now about zero.
    // With a connected relay both values are 30 s and the loop is left alone.
    restart = polling_interval_locked(*sync, relay) != sync->poll_interval();
  }
  if (restart) restart_sync_polling_if_needed();
  // The instant-sync card of an open settings window follows the relay.
  push_settings_sync_status();
}

// ---- the relay -----------------------------------------------------------------

void SyncDriver::update_notify_relay() {
  if (!deps_.relay) return;
  // Stays empty when the relay is not wanted, when the setting is not a custom one, or when the
  // address or the target cannot be built; each of these ends in stop below.
  std::optional<core::sync::RelayTarget> target;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    // The relay follows the window's focus as polling does, so losing the focus ends both at the
    // next update.
    const bool wanted = !deps_.self_test && !window->closing() && window->window_focused() &&
                        session->shows_open_vault() && sync_configured(*session, *sync);
    // The built-in default names no relay that runs: nothing to connect to.
    const auto setting = core::sync::NotifyRelay::setting_for(
        sync->vault_sync_settings() ? sync->vault_sync_settings()->config.notify_url : std::optional<std::string>());
    if (wanted && setting.kind == core::sync::RelaySetting::Kind::Custom) {
      if (auto url = core::sync::NotifyRelay::relay_url_for(sync->vault_sync_settings()->config.notify_url)) {
        if (auto built = core::sync::RelayTarget::create(*url, session->vault()->id, *session->vault_key())) {
          target = std::move(*built);
        }
      }
    }
  }
  if (target) {
    // Every restart of polling comes through here, so start is also called when the target has not
    // changed. It is called after the state locks are released.
    deps_.relay->start(*target);
  } else {
    deps_.relay->stop();
  }
}

void SyncDriver::notify_relay_state_changed() {
  const core::sync::RelayClientState relay = relay_state();
  bool restart = false;
  {
    auto sync = sync_.lock();
    if (sync->poll_interval() == std::chrono::steady_clock::duration::zero()) return;  // no polling
    // A relay that connects moves the interval from 3 or 10 s to 30 s, and one that drops moves it
    // back; a change between two unconnected states normally leaves it as it is and restarts
    // nothing.
    restart = polling_interval_locked(*sync, relay) != sync->poll_interval();
  }
  if (restart) restart_sync_polling_if_needed();
}

void SyncDriver::notify_relay_requested_pull() {
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    // Settings that belong to another vault do not count, so a pull is requested only for the
    // vault they were made for. The locks end with this block because request_sync takes them
    // again.
    const bool own_settings = session->vault() && sync->settings_for(session->vault()->id);
    if (window->closing() || session->composing_at_launch() || session->role() == core::VaultRole::Decoy ||
        !own_settings) {
      return;
    }
  }
  (void)request_sync({.pull = true, .background = true});
}

void connect_relay_callbacks(const std::shared_ptr<AppController>& controller) {
  const auto& relay = controller->deps().relay;
  if (!relay) return;
  // The callbacks come from the relay's threads: each starts a short task
  // that holds the controller only weakly, so the relay never keeps it alive.
  std::weak_ptr<AppController> weak = controller;
  // Copied out so that a callback can start its task without touching the controller, which may
  // already be gone; the task then finds the weak pointer empty and ends.
  Executor tasks = controller->runtime().tasks();
  relay->set_on_pull_requested([weak, tasks] {
    spawn_detached(tasks, [](std::weak_ptr<AppController> target) -> Task<void> {
      if (auto strong = target.lock()) sync_driver(*strong).notify_relay_requested_pull();
      co_return;
    }(weak));
  });
  // The reported state is ignored: the task reads the relay's state afresh when it runs, so after
  // several quick changes it acts on the latest one.
  relay->set_on_state_change([weak, tasks](core::sync::RelayClientState) {
    spawn_detached(tasks, [](std::weak_ptr<AppController> target) -> Task<void> {
      if (auto strong = target.lock()) sync_driver(*strong).notify_relay_state_changed();
      co_return;
    }(weak));
  });
}

// ---- sync settings ---------------------------------------------------------------

namespace {

std::optional<core::Bytes> read_settings_file(const std::filesystem::path& path) {
  auto file = core::open_for_reading(path);
  if (!file) return std::nullopt;
  const auto length = core::file_length(file->get());
  // A length that cannot be read is not a failure: 0 is passed in its place, and the outcome of
  // the read alone decides.
  auto bytes = core::read_up_to(file->get(), std::numeric_limits<std::size_t>::max(),
                                length ? static_cast<std::size_t>(*length) : 0);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

bool SyncDriver::load_sync_settings() {
  struct SettingsFile {
    std::filesystem::path path;
    bool primary;
  };
  // The order matters: the primary file is loaded first, so that settings from the older file are
  // taken only when there are none yet.
  const SettingsFile files[] = {{paths_.sync_settings_path(), true}, {paths_.legacy_sync_settings_path(), false}};
  bool removed_obsolete = false;
  for (const auto& file : files) {
    // The error_code overloads keep file system failures from throwing; a file that is missing or
    // cannot be examined is skipped without a message.
    std::error_code error;
    const auto status = std::filesystem::status(file.path, error);
    if (error || !std::filesystem::exists(status)) continue;
    std::optional<core::Bytes> bytes = read_settings_file(file.path);
    // Three outcomes follow: an error, which a failed read is turned into as well, so both show
    // the same status text; an empty value for settings of an obsolete kind; or usable settings.
    auto decoded = bytes ? core::sync::VaultSyncSettings::decode_stored(*bytes)
                         : core::CoreResult<std::optional<core::sync::VaultSyncSettings>>(
                               std::unexpected(core::CoreError(core::CoreError::Kind::Io)));
    if (!decoded) {
      // Kept for the page's next look at the status line; the file stays.
      window_.set_status_message(std::string(kSyncSettingsUnreadable));
      continue;
    }
    if (!*decoded) {
      std::filesystem::remove(file.path, error);
      removed_obsolete = true;
      continue;
    }
    if (file.primary) {
      sync_.lock()->load_settings(std::move(**decoded));
      continue;
    }
    // Checked and installed in one step under the sync lock. When settings are already loaded,
    // this gives false and the primary file is not rewritten from the older one.
    const bool migrate = sync_.lock()->load_settings_if_none(**decoded);
    if (migrate) (void)save_sync_settings_atomic(paths_.sync_settings_path(), **decoded);
    std::filesystem::remove(file.path, error);
  }
  return removed_obsolete;
}

void SyncDriver::record_uploaded_objects(const std::vector<UploadedObject>& uploaded, std::uint64_t generation) {
  if (uploaded.empty()) return;
  std::unique_lock file(settings_file_mutex_);
  core::sync::VaultSyncSettings settings;
  {
    auto session = session_.lock();
    auto sync = sync_.lock();
    if (session->role() == core::VaultRole::Decoy || sync->sync_generation() != generation ||
        !sync->vault_sync_settings()) {
      return;
    }
    // The whole settings are copied, changed and put back under the same locks, so no other change
    // can fall in between and be lost; the copy then serves the file write after the locks are
    // released.
    settings = *sync->vault_sync_settings();
    // Without an earlier measurement, counting starts from a fresh usage stamped with the present
    // time, so the figure covers only uploads recorded from here on.
    if (!settings.usage) {
      core::sync::BucketStorageUsage usage;
      usage.soft_quota_bytes = settings.config.soft_quota_bytes;
      usage.measured_at = core::current_time_millis();
      settings.usage = usage;
    }
    for (const auto& object : uploaded) settings.usage->record_upload(object.name, object.size);
    // The settings in memory stay updated when the file cannot be written.
    sync->update_settings(settings);
    // Set directly on the held state, since note_sync_activity would take these locks again. This
    // does not restart the loop; its next tick sees the shorter interval and does so.
    sync->note_activity(sync_clock().now());
  }
  // Written after the locks, under the settings file's mutex: a disconnect
  // that removed the settings meanwhile removes the file after this write.
  (void)save_sync_settings_atomic(paths_.sync_settings_path(), settings);
  // Released before the settings window is told, so that another writer of the file need not wait
  // for that.
  file.unlock();
  // The usage card of an open settings window counts the uploads at once.
  push_settings_sync_status();
}

// ---- menus, progress and the instant-sync line ---------------------------------

void SyncDriver::sync_menus_and_progress() {
  bool has_sync = false;
  bool syncing = false;
  bool block_editing = false;
  {
    auto window = window_.lock();
    auto session = session_.lock();
    auto sync = sync_.lock();
    has_sync = sync_configured(*session, *sync);
    // A background cycle does not count as syncing, so routine polls show no progress on the page.
    // Replacing the vault counts as syncing and blocks editing even when no cycle runs.
    syncing = (sync->sync_in_flight() && !sync->sync_background()) || window->replace_in_progress();
    block_editing = sync->sync_blocks_editing() || window->replace_in_progress();
  }
  MenuEnableState menu = host_.menu_enable_state();
  if (!deps_.editor) return;
  deps_.editor->set_sync_progress(has_sync, syncing, block_editing);
  deps_.editor->set_menu_mode(menu.decoy_open ? MenuMode::Decoy : MenuMode::Main, menu);
}

std::string SyncDriver::instant_sync_status_text() {
  std::optional<std::string> stored;
  {
    auto sync = sync_.lock();
    if (sync->vault_sync_settings()) stored = sync->vault_sync_settings()->config.notify_url;
  }
  // The stored setting decides first; the relay client's state matters only for a custom relay.
  switch (core::sync::NotifyRelay::setting_for(stored).kind) {
    case core::sync::RelaySetting::Kind::Off: return std::string(kInstantSyncOff);
    case core::sync::RelaySetting::Kind::Invalid: return std::string(kInstantSyncInvalid);
    case core::sync::RelaySetting::Kind::Default: return std::string(kInstantSyncNoRelaySet);
    case core::sync::RelaySetting::Kind::Custom: break;
  }
  switch (relay_state()) {
    case core::sync::RelayClientState::Connected: return std::string(kInstantSyncConnected);
    case core::sync::RelayClientState::Connecting:
      return std::string(deps_.relay && deps_.relay->unreachable() ? kInstantSyncNoRelay : kInstantSyncConnecting);
    // Every remaining state gives this text, Stopped included, so a custom relay that is stopped
    // or has no client also reads this way.
    default: return std::string(kInstantSyncReconnecting);
  }
}

// ---- self-test hooks ---------------------------------------------------------------

void SyncDriver::cancel_pending_publish_and_sync() {
  // Polling ends first so that the loop does not request a new cycle after the cycles are
  // abandoned. The pending debounce is then aborted for the same reason; a cycle already running
  // is not aborted through a handle here.
  stop_sync_polling();
  std::optional<TaskHandle<void>> publish = sync_.lock()->abandon_cycles();
  if (publish) publish->abort();
}

}  // namespace quorin::desktop
