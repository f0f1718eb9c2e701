// The device owner's authentication that guards what the sensitive-material
// window shows (the recovery key, a pairing code): asked on the blocking pool,
// since the system's prompt waits for the user, and turned into either a pass
// or what the user is told instead.
//
// Threads: a task; the prompt itself runs on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/runtime/task_runtime.hpp"
#include "platform/device_authenticator.hpp"

namespace quorin::desktop {

// What a caller tells the user when the owner did not authenticate.
struct OwnerCheckNotice {
  std::string title;
  std::string message;

  friend bool operator==(const OwnerCheckNotice&, const OwnerCheckNotice&) = default;
};

// Whether the owner authenticated; otherwise the notice to show, none when
// the user cancelled the prompt (they know why nothing is shown).
struct OwnerCheck {
  bool passed = false;
  std::optional<OwnerCheckNotice> notice;
};

// Asks `authenticator` with `reason` (the text the prompt shows). A refusal is
// told under `refused_title` with the authenticator's text; a prompt that
// could not run at all under "Authentication error". Without an authenticator
// the answer is the unsupported platform's.
Task<OwnerCheck> check_device_owner(Executor blocking, std::shared_ptr<platform::DeviceAuthenticator> authenticator,
                                    std::string reason, std::string refused_title);

}  // namespace quorin::desktop
