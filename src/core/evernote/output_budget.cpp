#include "core/evernote/output_budget.hpp"

#include <algorithm>

#include "core/vault_file.hpp"

namespace quorin::core::evernote {
namespace {

// What even the smallest export may write: room for notes that show a few
// small attachments more than once.
constexpr std::size_t kBudgetFloor = std::size_t{16} << 20;
// How much a thread takes from the shared budget at a time.
constexpr std::size_t kAllowanceBlock = std::size_t{256} << 10;

constexpr std::size_t kVaultLimit = static_cast<std::size_t>(kVaultFileMaxBytes);

std::string megabytes(std::size_t bytes) {
  return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20);
}

}  // namespace

std::size_t output_budget_for(std::size_t export_size) {
  const std::size_t twice = export_size > kVaultLimit ? kVaultLimit : 2 * export_size;
  return std::min(kVaultLimit, twice + kBudgetFloor);
}

bool OutputBudget::take(std::size_t bytes) {
  if (spent()) return false;
  const std::size_t before = used_.fetch_add(bytes, std::memory_order_relaxed);
  if (before <= limit_ && bytes <= limit_ - before) return true;
  spend();
  return false;
}

std::string OutputBudget::message() const {
  if (limit_ >= kVaultLimit) {
    return "The notes of this export would take more than " + megabytes(limit_) +
           " MB, more than a vault can hold. Export fewer notes or leave out the largest attachments.";
  }
  return "The notes of this export would take more than " + megabytes(limit_) +
         " MB, far more than the export itself: its notes show the same attachments too many times.";
}

bool BodyAllowance::allows(std::size_t size) {
  const std::size_t needed = committed_ + size;
  if (needed <= taken_) return true;
  const std::size_t more = std::max(needed - taken_, kAllowanceBlock);
  // A last block larger than what is left must not spend a budget that still
  // has room for what is needed.
  const std::size_t ask = budget_->has_room(more) ? more : needed - taken_;
  if (!budget_->take(ask)) return false;
  taken_ += ask;
  return true;
}

}  // namespace quorin::core::evernote
