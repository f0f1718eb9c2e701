// Names the calling thread for debuggers, `ps -L` and crash reports.
// Linux keeps the first 15 bytes of the name. Safe from any thread.
#pragma once

namespace quorin::platform {

void name_current_thread(const char* name);

}  // namespace quorin::platform
