#include "platform/linux/thread_name.hpp"

#include <sys/prctl.h>

namespace quorin::platform {

void name_current_thread(const char* name) {
  // PR_SET_NAME cuts a longer name instead of refusing it as
  // pthread_setname_np does; nothing depends on the name, so failures are ignored.
  prctl(PR_SET_NAME, name, 0, 0, 0);
}

}  // namespace quorin::platform
