// NotifyRelayClient: the instant-sync relay client as the controller drives it.
//
// An interface so the controller can run with an inert client until the relay
// is wired, and with fakes in tests. Implementations are thread-safe; the two
// callbacks are called from the client's own threads and must return quickly.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/sync/notify_relay.hpp"

namespace quorin::core::sync {

// The relay client's connection state; other values count as not connected.
enum class RelayClientState : std::uint8_t { Idle = 0, Connecting = 1, Connected = 2 };

class NotifyRelayClient {
 public:
  virtual ~NotifyRelayClient() = default;
  [[nodiscard]] virtual RelayClientState state() = 0;
  // Starts the client for `target`, or retargets a running one.
  virtual void start(const RelayTarget& target) = 0;
  // Stops the client's timers and closes its socket.
  virtual void stop() = 0;
  // Adds change names to the seen set, so notices about them start no pull.
  virtual void mark_known(const std::set<std::string>& change_names) = 0;
  // While connected, sends one signed frame per notice, entering each id in
  // the seen set first; does nothing otherwise.
  virtual void publish(const std::vector<Notice>& notices) = 0;
  // Called when the relay asks for a pull; replaces an earlier callback.
  virtual void set_on_pull_requested(std::function<void()> callback) = 0;
  // Called with each new connection state; replaces an earlier callback.
  virtual void set_on_state_change(std::function<void(RelayClientState)> callback) = 0;
};

// A client that never connects: the relay is not wired into this build yet.
class InertNotifyRelayClient final : public NotifyRelayClient {
 public:
  RelayClientState state() override { return RelayClientState::Idle; }
  void start(const RelayTarget&) override {}
  void stop() override {}
  void mark_known(const std::set<std::string>&) override {}
  void publish(const std::vector<Notice>&) override {}
  void set_on_pull_requested(std::function<void()>) override {}
  void set_on_state_change(std::function<void(RelayClientState)>) override {}
};

}  // namespace quorin::core::sync
