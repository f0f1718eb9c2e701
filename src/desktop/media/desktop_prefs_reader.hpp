// Reading the bytes of the desktop preferences file ("preferences.json"),
// apart from the file access so that any bytes can be tried: the file is
// untrusted (another program, a crash or a full disk may have written it).
//
// Pure function; call it from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "desktop/media/desktop_prefs.hpp"

namespace quorin::desktop {

// The preferences the bytes hold; the defaults unless they are exactly one
// JSON object whose only known member, "showVideoPreviews", is a boolean
// given at most once (other members are skipped).
[[nodiscard]] DesktopPrefs read_desktop_prefs(std::span<const std::uint8_t> bytes);

}  // namespace quorin::desktop
