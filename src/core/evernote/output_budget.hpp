// How much one Evernote import may write into the bodies of its notes. A small
// export must not make the import write, and hold, unbounded memory: one
// attachment shown by a thousand media elements is a thousand copies of it.
// An honest export converts to about its own size (every resource is written
// once, markup shrinks as its attributes go), so the budget is twice the
// export and a few megabytes more; and never more than a vault file can
// hold, since notes beyond that could never be saved.
//
// One OutputBudget is shared by the threads converting one export (take and
// spent are thread-safe); each thread draws on it through a BodyAllowance of
// its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

namespace quorin::core::evernote {

// The budget of an export of `export_size` bytes.
[[nodiscard]] std::size_t output_budget_for(std::size_t export_size);

class OutputBudget {
 public:
  explicit OutputBudget(std::size_t export_size) : limit_(output_budget_for(export_size)) {}

  // Takes `bytes` from the budget; false when they do not fit, and the budget
  // counts as spent from then on, for every thread.
  [[nodiscard]] bool take(std::size_t bytes);
  // Whether `bytes` more would still fit; takes nothing.
  [[nodiscard]] bool has_room(std::size_t bytes) const {
    return bytes <= limit_ - std::min(limit_, used_.load(std::memory_order_relaxed));
  }
  // Marks the budget spent without taking anything (a resource that alone is
  // larger than what is left).
  void spend() { spent_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool spent() const { return spent_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::size_t limit() const { return limit_; }
  // What the import failed with once the budget was spent.
  [[nodiscard]] std::string message() const;

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::atomic<bool> spent_{false};
};

// One thread's share of the budget, taken in blocks so that the threads
// seldom meet at the shared counter; what a body did not use stays for the
// next body. Not thread-safe: one per converting thread.
class BodyAllowance {
 public:
  explicit BodyAllowance(OutputBudget& budget) : budget_(&budget) {}

  // Whether the body being written may be `size` bytes long, taking more from
  // the budget when it needs to; false once the budget is spent.
  [[nodiscard]] bool allows(std::size_t size);
  // The body being written ended at `size` bytes (what the note keeps).
  void commit(std::size_t size) { committed_ += size; }
  [[nodiscard]] OutputBudget& budget() const { return *budget_; }

 private:
  OutputBudget* budget_;
  std::size_t taken_ = 0;      // from the budget, in all
  std::size_t committed_ = 0;  // by the bodies already written
};

}  // namespace quorin::core::evernote
