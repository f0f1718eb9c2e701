// NotifyRelayClient: the instant-sync relay client as the controller drives it.
//
// An interface so the controller can run with fakes in tests; the client that
// talks to a relay is RelayClient (relay_client.hpp). Implementations are
// thread-safe: every method may be called from any thread, and the callbacks
// arrive on the implementation's own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/sync/notify_relay.hpp"

namespace quorin::core::sync {

// The relay client's connection state; other values count as not connected.
enum class RelayClientState : std::uint8_t {
  Stopped = 0,     // no target, or stopped
  Connecting = 1,  // a connection is being opened, or the client waits to reconnect
  Connected = 2,   // the socket reported open and has not failed since
};

class NotifyRelayClient {
 public:
  using StateCallback = std::function<void(RelayClientState)>;
  using PullCallback = std::function<void()>;

  virtual ~NotifyRelayClient() = default;

  // Installs (or, with an empty function, removes) the callback called with
  // each new state, from the client's threads.
  virtual void set_on_state_change(StateCallback callback) = 0;
  // Installs (or removes) the callback called when another device announced
  // an upload, or a connection opened, and a pull is wanted.
  virtual void set_on_pull_requested(PullCallback callback) = 0;

  // Connects to the target's room; a running connection to the same room URL
  // is kept, another one is stopped first.
  virtual void start(const RelayTarget& target) = 0;
  // Stops the client's timers, closes its socket and forgets the target and
  // the seen change ids.
  virtual void stop() = 0;
  [[nodiscard]] virtual RelayClientState state() = 0;
  // Connecting, and the latest attempt to reach the relay failed (no
  // connection has opened since): what the user is told is "no relay", not
  // an endless "connecting…".
  [[nodiscard]] virtual bool unreachable() { return false; }
  // Announces this device's uploads to the room, when connected; the ids are
  // remembered either way, so the relay's echo starts no pull.
  virtual void publish(const std::vector<Notice>& notices) = 0;
  // Adds change ids this device already has, so notices about them start no pull.
  virtual void mark_known(const std::set<std::string>& change_ids) = 0;
};

}  // namespace quorin::core::sync
