#include "desktop/runtime/memory_hand_back.hpp"

#include <malloc.h>

#include "core/large_buffer.hpp"

namespace quorin::desktop {

void hand_back_unused_memory() {
  core::release_kept_large_buffers();
  // Also returns whole free pages inside every arena, not only at the top:
  // the decoded notes of an unlock lie in the middle of a blocking thread's heap.
  (void)::malloc_trim(0);
}

}  // namespace quorin::desktop
