// SensitiveWindowState: the one session of the sensitive-material window (a
// recovery phrase, the recovery key or a pairing QR code) and the flow that
// waits for its end. The window's commands read and change the session here;
// the window-event handler asks it whether a blur ends the session.
//
// Thread-safe: one mutex guards the session. It is held only for short work
// that never suspends; the clipboard call of copy_secret and the answer to
// the waiting flow happen after it is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/secret.hpp"
#include "desktop/dialogs/sensitive_session.hpp"
#include "desktop/runtime/one_shot.hpp"
#include "platform/sensitive_clipboard.hpp"

namespace quorin::desktop {

class SensitiveWindowState {
 public:
  // A session as it starts: its number (a run recognises its own session by
  // it) and the receiver of how it ended.
  struct Started {
    std::uint64_t number = 0;
    OneShotReceiver<bool> ended;
  };

  // A sealed pairing image ready to be saved: the PIN it was sealed with,
  // the PNG, and the flag that holds off closing on blur while it is saved.
  struct SealedPairingPng {
    core::SecretString pin;
    core::Bytes png;
    std::shared_ptr<std::atomic<bool>> exporting;
  };

  // Installs `session` as the active one. A session still present is dropped
  // unanswered (its waiter sees a closed channel); end it first with resolve.
  [[nodiscard]] Started start(SensitiveSession session);

  // Ends the active session, wiping its secrets, and tells its flow
  // `verified`; nothing happens without a session.
  void resolve(bool verified);
  // As resolve, only when session `number` is still the active one.
  void resolve_session(std::uint64_t number, bool verified);
  // The number of the last session started (0 before the first).
  [[nodiscard]] std::uint64_t latest_session() const;

  // The active session's view; nothing without one.
  [[nodiscard]] std::optional<SensitiveSessionView> view() const;

  // Copies the session's secret (the phrase, the key, the pairing PIN) to the
  // clipboard for 60 s; the page's message, or the error text.
  [[nodiscard]] std::expected<std::string, std::string> copy_secret(platform::SensitiveClipboard& clipboard);

  // Checks the two retyped words of a save-phrase session, each trimmed of
  // white space and with ASCII letters lower-cased: nothing when both match,
  // else the failing slot (0 for the first word, 1 for the second).
  [[nodiscard]] std::optional<std::size_t> verify_spot_check(std::string_view first, std::string_view second) const;

  // Pairing sessions only (nothing otherwise): flips full mode (only on with
  // a vault key), or stores the PIN of an exported image; the new view.
  [[nodiscard]] std::optional<SensitiveSessionView> toggle_pairing_mode();
  [[nodiscard]] std::optional<SensitiveSessionView> set_pairing_pin(core::SecretString pin);

  // Seals the pairing code under a new PIN and draws it; the session is not changed.
  [[nodiscard]] std::expected<SealedPairingPng, std::string> prepare_sealed_pairing_png() const;

  // Whether the window losing the focus ends the session: a revealed key and
  // a full-mode pairing code close; a phrase being saved never does, nor
  // anything while an exported image waits for its save picker.
  [[nodiscard]] bool should_auto_close_on_blur() const;

 private:
  struct Active {
    SensitiveSession session;
    std::optional<OneShotSender<bool>> result;
    std::shared_ptr<std::atomic<bool>> exporting;
    std::uint64_t number = 0;
  };

  // Takes the active session out if `matches` it; it is released (and its
  // secrets wiped) by the caller after the lock.
  template <typename Matches>
  void end_if(Matches matches, bool verified);

  mutable std::mutex mutex_;
  std::optional<Active> active_;   // guarded by mutex_
  std::uint64_t last_number_ = 0;  // guarded by mutex_
};

}  // namespace quorin::desktop
