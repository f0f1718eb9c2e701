// Handing memory that one large job left free back to the system.
//
// The program keeps freed vault-sized memory for reuse (so saves and syncs
// write into warm pages), which after an unlock leaves several times the
// notebook's size resident: the wiped file bytes and notebook JSON, the
// decoded notes the page was sent. Once such a one-off job is over, this
// gives that memory back. Blocking (it walks every heap): call it from a
// blocking job. Safe from any thread.
#pragma once

namespace quorin::desktop {

// Unmaps the kept large buffers and returns the heaps' free pages.
void hand_back_unused_memory();

}  // namespace quorin::desktop
