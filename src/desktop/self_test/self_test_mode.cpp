/*
 * Picks the run in one pass over the arguments, starting at 1 to skip the program path.
 */
#include "desktop/self_test/self_test_mode.hpp"

#include <string_view>

namespace quorin::desktop {

SelfTestMode self_test_mode_from_args(int argc, const char* const* argv) {
  SelfTestMode mode = SelfTestMode::None;
  for (int i = 1; i < argc; ++i) {
    // A string_view must not be built from a null pointer.
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (argument == "--self-test") {
      mode = SelfTestMode::Full;
    } else if (argument == "--self-test-launch-draft") {
      return SelfTestMode::LaunchDraft;
    }
  }
  return mode;
}

}  // namespace quorin::desktop
