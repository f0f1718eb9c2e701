// SensitiveWindowState: the session of the sensitive-material window (the
// recovery phrase or a pairing QR code) and the flow waiting for its end.
//
// The window and its sessions are not part of this build yet, so no session
// is ever opened; resolve() is already what the close flow and the exit
// handler call, and ends a waiting session once sessions exist. Thread-safe.
#pragma once

#include <mutex>
#include <optional>

#include "desktop/runtime/one_shot.hpp"

namespace quorin::desktop {

class SensitiveWindowState {
 public:
  // Ends the current session with `verified`, answering the flow that waits
  // for it; nothing happens without a session.
  void resolve(bool verified) {
    std::optional<OneShotSender<bool>> waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = std::exchange(waiter_, std::nullopt);
    }
    if (waiter) waiter->send(verified);
  }

 private:
  std::mutex mutex_;
  std::optional<OneShotSender<bool>> waiter_;
};

}  // namespace quorin::desktop
