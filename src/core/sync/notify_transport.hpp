// The services the relay client is written against and the platform provides:
// a timer service with a wall clock (NotifyScheduler, NotifyTimerHandle) and a
// factory that opens one WebSocket connection to a relay room
// (NotifySocketFactory, NotifySocket, NotifySocketEvents).
//
// What the client relies on: `schedule` returns at once and runs the task once
// on the scheduler's own thread, no earlier than the delay, one task at a
// time, never when its handle was cancelled before it started (a negative or
// NaN delay counts as zero). The factory returns at once and connects in the
// background; the events come from the socket's own thread: opened once after
// the handshake, text for every text message, closed once when the connection
// fails to open or ends, and never after `close` was called. `send` never
// blocks or fails (a text after `close` is dropped); `close` is idempotent.
// Every member here may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/sync/notify_relay.hpp"

namespace quorin::core::sync {

// A cancel flag shared by the scheduler and whoever scheduled the task. The
// scheduler reads it without any lock of the caller's, hence atomic.
class NotifyTimerHandle {
 public:
  void cancel() { cancelled_.store(true); }
  [[nodiscard]] bool is_cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

class NotifyScheduler {
 public:
  virtual ~NotifyScheduler() = default;
  // Wall-clock seconds since the Unix epoch, with a fraction; 0 before the epoch.
  [[nodiscard]] virtual double now_secs() = 0;
  // Runs `task` once after `delay_secs` unless the handle is cancelled first.
  // The delay must be finite and below 2^64 seconds.
  [[nodiscard]] virtual std::shared_ptr<NotifyTimerHandle> schedule(double delay_secs, std::function<void()> task) = 0;
};

class NotifySocket {
 public:
  virtual ~NotifySocket() = default;
  // Queues one text message; never blocks, never fails.
  virtual void send(std::string text) = 0;
  // Asks the connection to close; no event follows. An event already under
  // way on the socket's thread has ended when this returns (unless called
  // from inside that event), so the caller must not hold a lock that its
  // event handlers take.
  virtual void close() = 0;
};

// The three events of one connection, called on its own thread.
struct NotifySocketEvents {
  std::function<void()> opened;
  std::function<void(std::string)> text;
  std::function<void()> closed;
};

// Opens a connection to a room URL in the background and returns its socket at once.
using NotifySocketFactory =
    std::function<std::shared_ptr<NotifySocket>(const RelayUrl& room_url, NotifySocketEvents events)>;

}  // namespace quorin::core::sync
