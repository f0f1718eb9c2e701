// Which run of the built-in self-test the command line selects. Pure; call
// from any thread.
#pragma once

namespace quorin::desktop {

// None: the normal program. Full: "--self-test". LaunchDraft: "--self-test-launch-draft".
enum class SelfTestMode { None, Full, LaunchDraft };

// Reads the arguments after the program path: "--self-test" selects the full
// run and the scan goes on; "--self-test-launch-draft" selects the
// launch-draft run and ends it, so it wins wherever it stands. Only whole
// arguments count; everything else is ignored.
[[nodiscard]] SelfTestMode self_test_mode_from_args(int argc, const char* const* argv);

}  // namespace quorin::desktop
