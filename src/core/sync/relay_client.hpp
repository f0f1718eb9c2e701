// RelayClient: keeps one WebSocket connection to the notification relay for
// the open vault, announces this device's uploads to the vault's room and asks
// for a pull when another device announces one.
//
// It reconnects by itself with jittered exponential back-off, pings every
// 30 s, declares a connection dead after 75 s without a sign of life, and
// gathers the notices of 0.15 s into one pull request; every connection also
// asks for one catch-up pull when it opens. It owns no thread: the platform's
// socket factory runs each connection on a thread of its own and the
// scheduler runs the timers on its timer thread.
//
// Thread rules: every public method may be called from any thread. All state
// sits behind one mutex, which is never held while a callback, the factory,
// `schedule`, `send` or `close` runs, so callbacks may call back into the
// client. Work of a superseded connection (late socket events, keep-alive
// tasks) is ignored through a connection generation counter instead of being
// joined. Socket events and timer tasks hold the client weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "core/sync/notify_relay_client.hpp"
#include "core/sync/notify_transport.hpp"

namespace quorin::core::sync {

// Timings of the relay connection, in seconds.
inline constexpr double kRelayPullDebounceSecs = 0.15;
inline constexpr double kRelayKeepAliveSecs = 30;
// A connection without a sign of life for longer than this is dead.
inline constexpr double kRelayDeadAfterSecs = 75;
// A connection that lasted this long resets the back-off.
inline constexpr double kRelayStableAfterSecs = 10;
inline constexpr double kRelayMaxBackoffSecs = 60;
// The keep-alive text and the relay's reply.
inline constexpr std::string_view kRelayPing = "ping";
inline constexpr std::string_view kRelayPong = "pong";

// Seconds to wait before reconnecting after `attempts` consecutive attempts:
// min(2^min(n, 16), 60) scaled by 0.8 + 0.4 × jitter (jitter clamped to 0…1),
// at most 60; a jitter that is not a number gives 60.
[[nodiscard]] double relay_reconnect_delay(std::uint32_t attempts, double jitter);

class RelayClient final : public NotifyRelayClient, public std::enable_shared_from_this<RelayClient> {
 public:
  // Returns a number in [0, 1); values outside are clamped when used.
  using JitterSource = std::function<double()>;

  [[nodiscard]] static std::shared_ptr<RelayClient> create(std::shared_ptr<NotifyScheduler> scheduler,
                                                           NotifySocketFactory socket_factory, JitterSource jitter);

  void set_on_state_change(StateCallback callback) override;
  void set_on_pull_requested(PullCallback callback) override;
  void start(const RelayTarget& target) override;
  void stop() override;
  [[nodiscard]] RelayClientState state() override;
  [[nodiscard]] bool unreachable() override;
  void publish(const std::vector<Notice>& notices) override;
  void mark_known(const std::set<std::string>& change_ids) override;

 private:
  RelayClient(std::shared_ptr<NotifyScheduler> scheduler, NotifySocketFactory socket_factory, JitterSource jitter);

  void connect();
  void socket_opened(std::uint64_t generation);
  void text_received(std::uint64_t generation, const std::string& text);
  void socket_closed(std::uint64_t generation);
  void reconnect_due();
  void schedule_keepalive(std::uint64_t generation);
  void keepalive_due(std::uint64_t generation);
  void request_pull();
  void pull_due();
  // Sets the state; answers the callback to call once the lock is released
  // when the state changed, else an empty function.
  StateCallback change_state_locked(RelayClientState state);

  // Fixed at creation.
  const std::shared_ptr<NotifyScheduler> scheduler_;
  const NotifySocketFactory socket_factory_;
  const JitterSource jitter_;

  std::mutex mutex_;
  // Everything below is guarded by mutex_.
  std::optional<RelayTarget> target_;
  // Change ids announced by this device or already known; emptied only by stop.
  std::unordered_set<std::string> seen_;
  StateCallback on_state_change_;
  PullCallback on_pull_requested_;
  std::shared_ptr<NotifySocket> socket_;
  // Grows whenever a connection is started, stopped or declared closed.
  std::uint64_t generation_ = 0;
  std::optional<double> opened_at_;
  double last_alive_ = -std::numeric_limits<double>::infinity();
  std::shared_ptr<NotifyTimerHandle> reconnect_timer_;
  std::shared_ptr<NotifyTimerHandle> keepalive_timer_;
  std::shared_ptr<NotifyTimerHandle> pull_timer_;
  // Consecutive connection attempts; drives the back-off.
  std::uint32_t attempts_ = 0;
  RelayClientState state_ = RelayClientState::Stopped;
};

}  // namespace quorin::core::sync
