// OwnedState: a record of fields behind the mutex of the one object that owns
// them, reached only through a Guard that holds that mutex.
//
// The controller's state is split between several owners (the window state,
// the vault session, the sync driver's state, the save queue), each with its
// own mutex. A section that needs the fields of more than one owner takes
// their guards in the order of LockRank, outermost first, and holds them
// together; a thread never takes an owner's lock while it holds a lock of the
// same or a later rank. Builds with assertions check that order on every lock.
//
// Threads: any. A Guard belongs to the thread that took it and is never held
// across a co_await.
#pragma once

#include <cassert>
#include <cstdint>
#include <mutex>

namespace quorin::desktop {

// The order in which the owners' locks are taken, outermost first.
enum class LockRank : std::uint8_t {
  Window = 0,        // WindowState: closing, focus, status line, the flows in progress
  VaultSession = 1,  // VaultSession: the open vault, its key and role, the unlock configuration
  SyncDriver = 2,    // SyncDriverState: settings, generation, cycle flags, polling
  SaveQueue = 3,     // SaveQueue: queued saves, their waiters, the loop flag
};

namespace lock_order {

// The ranks this thread holds now, one bit each.
inline thread_local std::uint32_t held_ranks = 0;

inline void acquiring(LockRank rank) {
  [[maybe_unused]] const std::uint32_t bit = 1U << static_cast<unsigned>(rank);
  // No lock of this rank or a later one may be held already.
  assert((held_ranks & ~(bit - 1U)) == 0 && "controller state locks taken out of order");
  held_ranks |= bit;
}

inline void released(LockRank rank) {
  held_ranks &= ~(1U << static_cast<unsigned>(rank));
}

}  // namespace lock_order

template <class Fields, LockRank Rank>
class OwnedState {
 public:
  // The owner's fields while its mutex is held.
  class Guard {
   public:
    explicit Guard(OwnedState& owner) : lock_(owner.mutex_, std::defer_lock), fields_(&owner.fields_) {
      lock_order::acquiring(Rank);
      lock_.lock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    Fields* operator->() const { return fields_; }
    Fields& operator*() const { return *fields_; }
    // Ends the hold early; the guard must not be used afterwards.
    void unlock() {
      if (!lock_.owns_lock()) return;
      lock_.unlock();
      lock_order::released(Rank);
    }

   private:
    std::unique_lock<std::mutex> lock_;
    Fields* fields_;
  };

  OwnedState() = default;
  OwnedState(const OwnedState&) = delete;
  OwnedState& operator=(const OwnedState&) = delete;

  [[nodiscard]] Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  Fields fields_;
};

}  // namespace quorin::desktop
