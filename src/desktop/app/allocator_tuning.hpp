// How the program asks glibc's allocator to treat vault-sized blocks.
//
// Call once at process start, on the main thread, before any other thread
// allocates.
#pragma once

namespace quorin::desktop {

// Keeps freed memory of the size of a notebook in the process instead of
// handing it back to the kernel, so each unlock, save and sync re-uses warm
// pages rather than faulting fresh ones in.
void keep_freed_memory_for_reuse();

}  // namespace quorin::desktop
