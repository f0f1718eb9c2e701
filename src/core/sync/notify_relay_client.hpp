// NotifyRelayClient: the instant-sync relay client as the controller drives it.
//
// An interface so the controller can run with an inert client until the relay
// is wired, and with fakes in tests. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quorin::core::sync {

// The relay client's connection state; other values count as not connected.
enum class RelayClientState : std::uint8_t { Idle = 0, Connecting = 1, Connected = 2 };

class NotifyRelayClient {
 public:
  virtual ~NotifyRelayClient() = default;
  [[nodiscard]] virtual RelayClientState state() = 0;
  // Stops the client's timers and closes its socket.
  virtual void stop() = 0;
  // Adds change names to the seen set, so notices about them start no pull.
  virtual void mark_known(const std::set<std::string>& change_names) = 0;
};

// A client that never connects: the relay is not wired into this build yet.
class InertNotifyRelayClient final : public NotifyRelayClient {
 public:
  RelayClientState state() override { return RelayClientState::Idle; }
  void stop() override {}
  void mark_known(const std::set<std::string>&) override {}
};

}  // namespace quorin::core::sync
