#include "core/sync/relay_client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quorin::core::sync {
namespace {

void cancel(std::shared_ptr<NotifyTimerHandle>& timer) {
  if (timer) timer->cancel();
  timer.reset();
}

// Stores `timer` in `slot`, cancelling a handle that another caller stored
// there meanwhile, so no two timers of one kind stay armed.
void replace(std::shared_ptr<NotifyTimerHandle>& slot, std::shared_ptr<NotifyTimerHandle> timer) {
  if (slot && slot != timer) slot->cancel();
  slot = std::move(timer);
}

std::int64_t millis_of(double secs) {
  return std::llround(secs * 1000.0);
}

}  // namespace

double relay_reconnect_delay(std::uint32_t attempts, double jitter) {
  if (std::isnan(jitter)) return kRelayMaxBackoffSecs;
  const double r = std::clamp(jitter, 0.0, 1.0);
  const double base =
      std::min(std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempts, 16))), kRelayMaxBackoffSecs);
  return std::min(base * (0.8 + 0.4 * r), kRelayMaxBackoffSecs);
}

RelayClient::RelayClient(std::shared_ptr<NotifyScheduler> scheduler, NotifySocketFactory socket_factory,
                         JitterSource jitter)
    : scheduler_(std::move(scheduler)), socket_factory_(std::move(socket_factory)), jitter_(std::move(jitter)) {}

std::shared_ptr<RelayClient> RelayClient::create(std::shared_ptr<NotifyScheduler> scheduler,
                                                 NotifySocketFactory socket_factory, JitterSource jitter) {
  return std::shared_ptr<RelayClient>(
      new RelayClient(std::move(scheduler), std::move(socket_factory), std::move(jitter)));
}

void RelayClient::set_on_state_change(StateCallback callback) {
  std::lock_guard lock(mutex_);
  on_state_change_ = std::move(callback);
}

void RelayClient::set_on_pull_requested(PullCallback callback) {
  std::lock_guard lock(mutex_);
  on_pull_requested_ = std::move(callback);
}

RelayClientState RelayClient::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

bool RelayClient::unreachable() {
  std::lock_guard lock(mutex_);
  // A closed socket that had not lasted counts an attempt; an opened one
  // that lasted resets the count.
  return state_ == RelayClientState::Connecting && attempts_ > 0 && !opened_at_;
}

NotifyRelayClient::StateCallback RelayClient::change_state_locked(RelayClientState state) {
  if (state_ == state) return {};
  state_ = state;
  return on_state_change_;
}

void RelayClient::start(const RelayTarget& target) {
  {
    std::lock_guard lock(mutex_);
    // The same room while connected or reconnecting: keep that connection.
    if (target_ && target_->room_url.text == target.room_url.text && state_ != RelayClientState::Stopped) return;
  }
  stop();
  {
    std::lock_guard lock(mutex_);
    target_.emplace(target);  // a copy of the key, wiped when released
    attempts_ = 0;
  }
  connect();
}

void RelayClient::stop() {
  std::shared_ptr<NotifySocket> socket;
  StateCallback notify;
  {
    std::lock_guard lock(mutex_);
    target_.reset();
    ++generation_;
    cancel(keepalive_timer_);
    opened_at_.reset();
    socket = std::move(socket_);
    cancel(reconnect_timer_);
    cancel(pull_timer_);
    seen_.clear();
    notify = change_state_locked(RelayClientState::Stopped);
  }
  if (socket) socket->close();
  if (notify) notify(RelayClientState::Stopped);
}

void RelayClient::connect() {
  RelayUrl room_url;
  std::uint64_t generation = 0;
  StateCallback notify;
  {
    std::lock_guard lock(mutex_);
    if (!target_) return;
    room_url = target_->room_url;
    // The reconnect task that led here has run; a timer still armed belongs
    // to no one, and its task finds a socket and does nothing.
    reconnect_timer_.reset();
    generation = ++generation_;
    notify = change_state_locked(RelayClientState::Connecting);
  }
  if (notify) notify(RelayClientState::Connecting);

  std::weak_ptr<RelayClient> weak = weak_from_this();
  NotifySocketEvents events{
      .opened =
          [weak, generation] {
            if (auto self = weak.lock()) self->socket_opened(generation);
          },
      .text =
          [weak, generation](std::string text) {
            if (auto self = weak.lock()) self->text_received(generation, text);
          },
      .closed =
          [weak, generation] {
            if (auto self = weak.lock()) self->socket_closed(generation);
          },
  };
  std::shared_ptr<NotifySocket> socket = socket_factory_(room_url, std::move(events));
  if (!socket) return;

  std::shared_ptr<NotifySocket> obsolete;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation || !target_) {
      obsolete = std::move(socket);
    } else {
      obsolete = std::exchange(socket_, std::move(socket));
    }
  }
  if (obsolete) obsolete->close();
}

void RelayClient::socket_opened(std::uint64_t generation) {
  StateCallback notify;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !target_) return;
    const double now = scheduler_->now_secs();
    opened_at_ = now;
    last_alive_ = now;
    notify = change_state_locked(RelayClientState::Connected);
  }
  if (notify) notify(RelayClientState::Connected);
  schedule_keepalive(generation);
  // Catch up with what was announced while this device was not connected.
  request_pull();
}

void RelayClient::text_received(std::uint64_t generation, const std::string& text) {
  bool new_change = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !target_) return;
    const double now = scheduler_->now_secs();
    last_alive_ = now;
    if (text == kRelayPong) return;
    if (auto id = NotifyRelay::verify_frame(text, target_->key, millis_of(now))) {
      new_change = seen_.insert(std::move(*id)).second;
    }
  }
  if (new_change) request_pull();
}

void RelayClient::socket_closed(std::uint64_t generation) {
  std::shared_ptr<NotifySocket> socket;
  std::uint64_t closed_generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !target_) return;
    if (opened_at_ && scheduler_->now_secs() - *opened_at_ >= kRelayStableAfterSecs) attempts_ = 0;
    closed_generation = ++generation_;
    cancel(keepalive_timer_);
    opened_at_.reset();
    socket = std::move(socket_);
  }
  if (socket) socket->close();

  const double jitter = jitter_ ? jitter_() : 0.5;
  StateCallback notify;
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    // Stopped or restarted while the socket was being closed: the newer call
    // owns the state and the timers now.
    if (generation_ != closed_generation || !target_) return;
    notify = change_state_locked(RelayClientState::Connecting);
    delay = relay_reconnect_delay(attempts_, jitter);
    if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
    // The first attempt that failed is told too (the state stays
    // Connecting), so that listeners can say the relay is unreachable.
    if (!notify && attempts_ == 1) notify = on_state_change_;
    cancel(reconnect_timer_);
  }
  if (notify) notify(RelayClientState::Connecting);

  std::weak_ptr<RelayClient> weak = weak_from_this();
  auto timer = scheduler_->schedule(delay, [weak] {
    if (auto self = weak.lock()) self->reconnect_due();
  });
  std::lock_guard lock(mutex_);
  if (!target_ || socket_) {
    timer->cancel();
  } else {
    replace(reconnect_timer_, std::move(timer));
  }
}

void RelayClient::reconnect_due() {
  {
    std::lock_guard lock(mutex_);
    if (!target_ || socket_) return;
  }
  connect();
}

void RelayClient::schedule_keepalive(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    cancel(keepalive_timer_);
  }
  std::weak_ptr<RelayClient> weak = weak_from_this();
  auto timer = scheduler_->schedule(kRelayKeepAliveSecs, [weak, generation] {
    if (auto self = weak.lock()) self->keepalive_due(generation);
  });
  std::lock_guard lock(mutex_);
  // The generation alone tells whether the connection is still current: its
  // socket may be stored only after its opened event arrived.
  if (generation == generation_ && target_) {
    replace(keepalive_timer_, std::move(timer));
  } else {
    timer->cancel();
  }
}

void RelayClient::keepalive_due(std::uint64_t generation) {
  std::shared_ptr<NotifySocket> socket;
  bool dead = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !target_) return;
    dead = scheduler_->now_secs() - last_alive_ > kRelayDeadAfterSecs;
    socket = socket_;
  }
  if (dead) {
    socket_closed(generation);
    return;
  }
  if (socket) socket->send(std::string(kRelayPing));
  schedule_keepalive(generation);
}

void RelayClient::request_pull() {
  {
    std::lock_guard lock(mutex_);
    cancel(pull_timer_);
  }
  std::weak_ptr<RelayClient> weak = weak_from_this();
  auto timer = scheduler_->schedule(kRelayPullDebounceSecs, [weak] {
    if (auto self = weak.lock()) self->pull_due();
  });
  std::lock_guard lock(mutex_);
  if (!target_) {
    timer->cancel();
  } else {
    replace(pull_timer_, std::move(timer));
  }
}

void RelayClient::pull_due() {
  PullCallback pull;
  {
    std::lock_guard lock(mutex_);
    if (!target_) return;
    pull_timer_.reset();
    pull = on_pull_requested_;
  }
  if (pull) pull();
}

void RelayClient::publish(const std::vector<Notice>& notices) {
  std::vector<std::string> frames;
  std::shared_ptr<NotifySocket> socket;
  {
    std::lock_guard lock(mutex_);
    for (const Notice& notice : notices) seen_.insert(notice.id);
    // Nothing is queued while not connected: the other devices catch up by
    // polling and by the pull every connection makes when it opens.
    if (state_ != RelayClientState::Connected || !socket_ || !target_) return;
    const std::int64_t timestamp = millis_of(scheduler_->now_secs());
    frames.reserve(notices.size());
    for (const Notice& notice : notices) frames.push_back(NotifyRelay::encode_frame(notice, timestamp, target_->key));
    socket = socket_;
  }
  for (std::string& frame : frames) socket->send(std::move(frame));
}

void RelayClient::mark_known(const std::set<std::string>& change_ids) {
  std::lock_guard lock(mutex_);
  seen_.insert(change_ids.begin(), change_ids.end());
}

}  // namespace quorin::core::sync
