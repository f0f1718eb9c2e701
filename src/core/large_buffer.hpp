// Memory for buffers of many megabytes: a vault's file bytes, its sealed
// payload, its decrypted notebook.
//
// Touching fresh pages is expensive on the machines this runs on (tens of
// microseconds for each 4 KiB page), so a 30 MB buffer written for the first
// time can cost more than sealing it. Buffers from 1 MiB up are therefore
// mapped on their own, aligned for transparent huge pages and advised to use
// them where the kernel offers them (one fault for 2 MiB instead of 512);
// smaller ones come from the heap. A released mapping is kept for reuse (a
// few, up to 128 MiB in all), so
// opening and saving vaults of the same size write into memory already
// mapped. Contents are left uninitialised, and may hold what an earlier
// buffer left: holders of secrets wipe them before release. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorin::core {

// Releases a buffer made by allocate_large_buffer.
struct LargeBufferRelease {
  std::size_t mapped = 0;  // bytes mapped for it; 0 for a heap buffer
  bool keep = true;        // a released mapping is kept for reuse
  void operator()(std::uint8_t* data) const;
};

using LargeBuffer = std::unique_ptr<std::uint8_t[], LargeBufferRelease>;

// Buffers from this size are advised to use huge pages: one that was given
// back to the system is faulted in afresh for about what writing it once
// costs, while a smaller one takes a fault for every 4 KiB page.
inline constexpr std::size_t kHugePageBuffersFrom = std::size_t{16} << 20;

// An uninitialised buffer of `size` bytes (null for 0). Throws
// std::bad_alloc when no memory is left, as new does.
[[nodiscard]] LargeBuffer allocate_large_buffer(std::size_t size);
// The same, filled with zeros (which fresh mappings already are).
[[nodiscard]] LargeBuffer allocate_zeroed_large_buffer(std::size_t size);
// The same for the bytes of a file read once (a vault file, an export):
// released, its memory goes back to the system at once instead of being
// kept, so it does not stay resident beside what the next steps build.
[[nodiscard]] LargeBuffer allocate_one_off_large_buffer(std::size_t size);

// How many buffers of 1 MiB or more the two functions above have handed out
// in this process, fresh or kept: a count for tests that pin how many
// vault-sized buffers an operation fills.
[[nodiscard]] std::size_t large_buffers_handed_out();

// The bytes of released buffers kept mapped for reuse.
[[nodiscard]] std::size_t kept_large_buffer_bytes();
// Unmaps every kept buffer: after a one-off job of the vault's size (an
// unlock), its memory goes back to the system instead of staying resident
// until a job of the same size comes.
void release_kept_large_buffers();

}  // namespace quorin::core
