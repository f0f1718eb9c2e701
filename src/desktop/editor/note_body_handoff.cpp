/*
 * Holds one listing's parts at a time, matched by number. Both open and clear advance the number,
 * so a fill or take carrying an older one changes nothing; fill ends the making state and wakes
 * the requests parked in take_when_made, which then go through take like any other.
 */
#include "desktop/editor/note_body_handoff.hpp"

#include <utility>

namespace quorin::desktop {

std::uint64_t NoteBodyHandoff::open() {
  // Declared before the lock, so it is destroyed after it: the old parts are freed with the mutex
  // already released.
  std::vector<std::optional<core::SecretBytes>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(parts_);
  left_ = 0;
  making_ = true;
  wake_waiting();  // they asked for the listing this one replaces
  return ++handoff_;
}

void NoteBodyHandoff::fill(std::uint64_t handoff, std::vector<core::SecretBytes> parts) {
  std::lock_guard lock(mutex_);
  if (handoff != handoff_) return;
  parts_.clear();
  parts_.reserve(parts.size());
  for (auto& part : parts) parts_.emplace_back(std::move(part));
  left_ = parts_.size();
  making_ = false;
  wake_waiting();
}

std::expected<NoteBodyHandoff::Taken, std::string> NoteBodyHandoff::take(std::uint64_t handoff, std::uint64_t part) {
  std::lock_guard lock(mutex_);
  if (handoff != handoff_ || part >= parts_.size() || !parts_[part])
    return std::unexpected(std::string(kNoteBodiesGone));
  // With three parts, left_ goes from 3 to 2, 1 and 0, so the third take reports last, whatever
  // order they were asked for in.
  Taken taken{std::move(*parts_[part]), --left_ == 0};
  parts_[part].reset();
  if (taken.last) std::vector<std::optional<core::SecretBytes>>().swap(parts_);
  return taken;
}

Task<std::expected<NoteBodyHandoff::Taken, std::string>> NoteBodyHandoff::take_when_made(std::uint64_t handoff,
                                                                                         std::uint64_t part) {
  std::optional<OneShotReceiver<bool>> made;
  {
    std::lock_guard lock(mutex_);
    // Checked and queued under one lock, so fill cannot finish in between and leave this request
    // unwoken.
    if (handoff == handoff_ && making_) {
      auto [sender, receiver] = make_one_shot<bool>();
      waiting_.push_back(std::move(sender));
      made.emplace(std::move(receiver));
    }
  }
  if (made) (void)co_await made->receive();
  co_return take(handoff, part);
}

void NoteBodyHandoff::clear() {
  std::vector<std::optional<core::SecretBytes>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(parts_);
  left_ = 0;
  making_ = false;
  ++handoff_;  // parts still being made for the dropped listing are dropped when they come
  wake_waiting();
}

void NoteBodyHandoff::wake_waiting() {
  for (auto& waiting : waiting_) (void)waiting.send(true);
  waiting_.clear();
}

}  // namespace quorin::desktop
