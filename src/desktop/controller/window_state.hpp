// WindowState: what the main window is doing: closing, focused, the status
// line it shows, the note to select after opening, and the flows in progress
// that the menus and other flows must respect (opening the library,
// replacing the vault, showing sensitive material).
//
// Threads: any; every field is read and written under the window state's
// lock (LockRank::Window: the outermost of the controller's state locks).
// A FlagClaim belongs to the one flow that took it.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "desktop/controller/owned_state.hpp"

namespace quorin::desktop {

struct WindowFields {
  std::optional<std::string> status_message;
  std::optional<std::string> selected_note_id;
  bool opening_library = false;
  bool closing = false;
  bool window_focused = false;
  bool replace_in_progress = false;
  bool sensitive_display_in_progress = false;
  // Set while an Evernote import runs: a stop request cancels it (Esc in the
  // page, the close of the main window, the shut-down).
  std::optional<std::stop_source> evernote_import;

  // The note the editor selects once the library just opened is installed.
  void select_after_opening(std::optional<std::string> note_id) { selected_note_id = std::move(note_id); }
};

class WindowState : public OwnedState<WindowFields, LockRank::Window> {
 public:
  // One flow's hold on one of the flags that keep other flows out (closing,
  // replacing the vault, showing sensitive material). The flow sets the flag
  // through claim(), in the same hold of the lock as its checks; the claim
  // clears it again however the flow ends: a return, an error escaping, or
  // the flow's task destroyed. The flag is cleared under the window's lock
  // alone, so a claim must not end while the thread holds any state lock
  // (end_in() clears it within a hold); then `after` runs, outside any lock
  // (the flows push the menus' state and tell the page).
  class FlagClaim {
   public:
    FlagClaim() = default;  // holds nothing
    FlagClaim(FlagClaim&& other) noexcept { *this = std::move(other); }
    FlagClaim& operator=(FlagClaim&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        flag_ = other.flag_;
        after_ = std::move(other.after_);
      }
      return *this;
    }
    FlagClaim(const FlagClaim&) = delete;
    FlagClaim& operator=(const FlagClaim&) = delete;
    ~FlagClaim() {
      // The flag is cleared before `after` runs; `after` failing while an
      // error unwinds the flow must not end the process.
      try {
        release();
      } catch (...) {
      }
    }

    // Clears the flag now, then runs `after`.
    void release() {
      WindowState* owner = std::exchange(owner_, nullptr);
      if (owner == nullptr) return;
      (*owner->lock()).*flag_ = false;
      if (auto after = std::move(after_)) after();
    }
    // Clears the flag within `window`, a hold of the lock the caller has
    // (installing what the flow made, in one hold with the other owners);
    // `after` does not run.
    void end_in(Guard& window) {
      if (std::exchange(owner_, nullptr) != nullptr) (*window).*flag_ = false;
      after_ = nullptr;
    }
    // The flow succeeded and the flag stays set (a close that went through).
    void keep() {
      owner_ = nullptr;
      after_ = nullptr;
    }

   private:
    friend class WindowState;
    FlagClaim(WindowState& owner, bool WindowFields::*flag, std::function<void()> after)
        : owner_(&owner), flag_(flag), after_(std::move(after)) {}

    WindowState* owner_ = nullptr;
    bool WindowFields::*flag_ = nullptr;
    std::function<void()> after_;
  };

  [[nodiscard]] bool closing() { return lock()->closing; }
  [[nodiscard]] std::optional<std::string> status_message() { return lock()->status_message; }
  void set_status_message(std::string text) { lock()->status_message = std::move(text); }

  // Sets `flag` within `window` (a hold of this state's lock, after the
  // caller checked that nothing keeps its flow out) and hands the flow the
  // claim that clears it.
  [[nodiscard]] FlagClaim claim(Guard& window, bool WindowFields::*flag, std::function<void()> after = nullptr) {
    (*window).*flag = true;
    return FlagClaim(*this, flag, std::move(after));
  }
};

}  // namespace quorin::desktop
