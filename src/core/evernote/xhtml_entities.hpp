// The named character references that the ENML document type declares (the
// XHTML 1.0 entity sets), looked up by name. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quorin::core::evernote {

// The character that `name` (without "&" and ";", exact case) stands for.
[[nodiscard]] std::optional<char32_t> xhtml_entity(std::string_view name);

}  // namespace quorin::core::evernote
