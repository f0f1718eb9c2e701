// The notes' full text that follows the list a page was first sent: a
// notebook listed without its bodies (listed_notebook.hpp) leaves its notes
// here, in parts, until the page has fetched each part. A part is handed out
// once and released with it, so the decrypted notes leave the back end as
// the page takes them; a new listing replaces what is left of the last, and
// locking the vault drops it. The parts may be made after the listing was
// answered: a request for one waits until they are here (or the listing was
// replaced or dropped meanwhile).
//
// Threads: any; one mutex guards the parts and the waiting requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"
#include "desktop/runtime/one_shot.hpp"
#include "desktop/runtime/task_runtime.hpp"

namespace quorin::desktop {

// The page asked for a part that is not here: handed out already, or its
// listing was replaced (the page is out of date) or dropped (the vault locked).
inline constexpr std::string_view kNoteBodiesGone = "These notes are no longer available. Reopen the vault.";

class NoteBodyHandoff {
 public:
  // A part handed out, and whether it was the last one left.
  struct Taken {
    core::SecretBytes part;
    bool last = false;
  };

  // Drops what is kept and numbers the listing about to be made; its parts
  // are awaited until fill() brings them.
  [[nodiscard]] std::uint64_t open();
  // Keeps the parts of the listing `handoff` (none: it has none to hand
  // out); dropped when a newer one was opened meanwhile.
  void fill(std::uint64_t handoff, std::vector<core::SecretBytes> parts);
  // Part number `part` of the listing `handoff`, once.
  [[nodiscard]] std::expected<Taken, std::string> take(std::uint64_t handoff, std::uint64_t part);
  // take(), once the listing `handoff`'s parts have been made.
  [[nodiscard]] Task<std::expected<Taken, std::string>> take_when_made(std::uint64_t handoff, std::uint64_t part);
  // Drops every part kept, and those of the newest listing still being made.
  void clear();

 private:
  // Wakes every request waiting for parts. Needs mutex_ held.
  void wake_waiting();

  std::mutex mutex_;
  std::uint64_t handoff_ = 0;                            // GUARDED_BY(mutex_): the newest listing's number
  bool making_ = false;                                  // GUARDED_BY(mutex_): its parts are still being made
  std::vector<std::optional<core::SecretBytes>> parts_;  // GUARDED_BY(mutex_): its parts not handed out yet
  std::size_t left_ = 0;                                 // GUARDED_BY(mutex_): how many of them
  std::vector<OneShotSender<bool>> waiting_;             // GUARDED_BY(mutex_): requests waiting for the parts
};

}  // namespace quorin::desktop
