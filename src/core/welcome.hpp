// The notebook a new decoy vault starts with: one welcome note.
//
// The note names the shortcut modifier of the platform the caller runs on: "⌘"
// on macOS, "Ctrl" elsewhere (this Linux build passes false). Pure; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.hpp"

namespace quorin::core {

inline constexpr std::string_view kWelcomeTitle = "Welcome to QuorinNote";

// One note titled kWelcomeTitle, created and updated at `now_millis`, with no
// id, history or video; sort "updated"; no sync cursor.
[[nodiscard]] NotebookState welcome_note_state(bool macos, std::optional<std::string> device, std::int64_t now_millis);

}  // namespace quorin::core
