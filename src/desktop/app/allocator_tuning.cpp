#include "desktop/app/allocator_tuning.hpp"

#include <malloc.h>

namespace quorin::desktop {
namespace {

// Blocks up to this size come from the heap, not from a mapping of their own:
// by default glibc maps every block above 128 KiB-32 MiB (its threshold moves)
// and unmaps it when freed, so a vault's file bytes, payload and JSON were
// faulted in page by page at every unlock (10-50 µs a page on these machines,
// about 100,000 faults for a 10,000-note vault). 32 MiB is the largest value
// glibc accepts, and covers a vault of about 20,000 notes.
constexpr int kMmapThreshold = 32 * 1024 * 1024;
// Free memory at the top of a heap is handed back only beyond this size:
// enough for one unlock's working set of a large vault (file bytes, payload,
// decoded notes), so the next unlock or save re-uses it, while the memory of
// a one-off larger job (an import) still goes back to the system.
constexpr int kTrimThreshold = 64 * 1024 * 1024;

}  // namespace

void keep_freed_memory_for_reuse() {
  // Setting either value also stops glibc from adjusting them on its own.
  (void)::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace quorin::desktop
