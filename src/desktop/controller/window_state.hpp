// WindowState: what the main window is doing: closing, focused, the status
// line it shows, the note to select after opening, and the flows in progress
// that the menus and other flows must respect (opening the library,
// replacing the vault, showing sensitive material).
//
// Threads: any; every field is read and written under the window state's
// lock (LockRank::Window: the outermost of the controller's state locks).
// A FlagClaim belongs to the one flow that took it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "desktop/controller/owned_state.hpp"

namespace quorin::desktop {

class WindowState;

// The flags that keep other flows out while one flow runs; a flow sets one
// through WindowState::claim.
enum class WindowFlag : std::uint8_t { Closing, OpeningLibrary, ReplaceInProgress, SensitiveDisplay };

// Every change goes through one of the operations below (or a FlagClaim of
// WindowState); the fields themselves are private.
class WindowFields {
 public:
  [[nodiscard]] const std::optional<std::string>& status_message() const { return status_message_; }
  [[nodiscard]] const std::optional<std::string>& selected_note_id() const { return selected_note_id_; }
  [[nodiscard]] bool opening_library() const { return opening_library_; }
  [[nodiscard]] bool closing() const { return closing_; }
  [[nodiscard]] bool window_focused() const { return window_focused_; }
  [[nodiscard]] bool replace_in_progress() const { return replace_in_progress_; }
  [[nodiscard]] bool sensitive_display_in_progress() const { return sensitive_display_in_progress_; }
  // An Evernote import runs.
  [[nodiscard]] bool importing() const { return evernote_import_.has_value(); }

  void show_status(std::string text) { status_message_ = std::move(text); }
  // The note the editor selects once the library just opened is installed.
  void select_after_opening(std::optional<std::string> note_id) { selected_note_id_ = std::move(note_id); }
  void focus_changed(bool focused) { window_focused_ = focused; }
  // A close that went through (its claim kept) was taken back.
  void cancel_closing() { closing_ = false; }
  // An Evernote import starts: it holds the vault's one change in progress
  // (as a replacement does), and `stop` cancels it.
  void begin_import(std::stop_source stop) {
    replace_in_progress_ = true;
    evernote_import_ = std::move(stop);
  }
  // Asks the running import to stop; false when none runs.
  [[nodiscard]] bool stop_import() {
    if (!evernote_import_) return false;
    evernote_import_->request_stop();
    return true;
  }
  // The import ends; the change it holds is ended by end_replacement.
  void import_ended() { evernote_import_.reset(); }
  // The change of the open vault that an import or replacement held ends.
  void end_replacement() { replace_in_progress_ = false; }
  // The vault session ends: no close or opening goes on, and the selection
  // and the status line belong to the session that ended (a reloaded page
  // asks for them again, and the next vault, the decoy say, must not show them).
  void end_session() {
    closing_ = false;
    opening_library_ = false;
    selected_note_id_.reset();
    status_message_.reset();
  }

 private:
  friend class WindowState;
  bool& flag(WindowFlag which) {
    switch (which) {
      case WindowFlag::Closing: return closing_;
      case WindowFlag::OpeningLibrary: return opening_library_;
      case WindowFlag::ReplaceInProgress: return replace_in_progress_;
      case WindowFlag::SensitiveDisplay: break;
    }
    return sensitive_display_in_progress_;
  }

  std::optional<std::string> status_message_;
  std::optional<std::string> selected_note_id_;
  bool opening_library_ = false;
  bool closing_ = false;
  bool window_focused_ = false;
  bool replace_in_progress_ = false;
  bool sensitive_display_in_progress_ = false;
  // Set while an Evernote import runs: a stop request cancels it (Esc in the
  // page, the close of the main window, the shut-down).
  std::optional<std::stop_source> evernote_import_;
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
      owner->lock()->flag(flag_) = false;
      if (auto after = std::move(after_)) after();
    }
    // Clears the flag within `window`, a hold of the lock the caller has
    // (installing what the flow made, in one hold with the other owners);
    // `after` does not run.
    void end_in(Guard& window) {
      if (std::exchange(owner_, nullptr) != nullptr) window->flag(flag_) = false;
      after_ = nullptr;
    }
    // The flow succeeded and the flag stays set (a close that went through).
    void keep() {
      owner_ = nullptr;
      after_ = nullptr;
    }

   private:
    friend class WindowState;
    FlagClaim(WindowState& owner, WindowFlag flag, std::function<void()> after)
        : owner_(&owner), flag_(flag), after_(std::move(after)) {}

    WindowState* owner_ = nullptr;
    WindowFlag flag_ = WindowFlag::Closing;
    std::function<void()> after_;
  };

  [[nodiscard]] bool closing() { return lock()->closing(); }
  [[nodiscard]] std::optional<std::string> status_message() { return lock()->status_message(); }
  void set_status_message(std::string text) { lock()->show_status(std::move(text)); }

  // Sets `flag` within `window` (a hold of this state's lock, after the
  // caller checked that nothing keeps its flow out) and hands the flow the
  // claim that clears it.
  [[nodiscard]] FlagClaim claim(Guard& window, WindowFlag flag, std::function<void()> after = nullptr) {
    window->flag(flag) = true;
    return FlagClaim(*this, flag, std::move(after));
  }
};

}  // namespace quorin::desktop
