// Turns the user's locale identifier and clock and calendar choices into the
// BCP 47 values the editor page formats dates with. Pure functions of their
// inputs (no system calls), so every platform maps its own settings onto them;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system_environment.hpp"

namespace quorin::platform {

// The language, script and region subtags at the start of a locale identifier.
struct BaseSubtags {
  std::optional<std::string> language{};  // lower case
  std::optional<std::string> script{};    // "Latn": first letter upper case
  std::optional<std::string> region{};    // upper case letters, or three digits

  friend bool operator==(const BaseSubtags&, const BaseSubtags&) = default;
};

// Reads subtags separated by "-" or "_" up to an extension ("u", "x") or the region.
[[nodiscard]] BaseSubtags parse_base_subtags(std::string_view text);

// The BCP 47 calendar value for a platform calendar identifier, or nothing for
// the common Western calendar and anything unknown (the page's default applies).
[[nodiscard]] std::optional<std::string> bcp47_calendar(std::string_view identifier);

// "h23", "h11", "h12" or "h24" from the first hour letter (H, K, h, k) outside
// quoted literal text of an ICU date pattern; nothing without one.
[[nodiscard]] std::optional<std::string> hour_cycle_from_icu_j_format(std::string_view pattern);

// What the platform knows about the user's date settings.
struct DateLocaleInputs {
  std::string locale_id{};  // may carry "@key=value;..." keywords or a "-u-" extension
  bool force_24_hour = false;
  bool force_12_hour = false;
  std::optional<std::string> identifier_hour_cycle{};  // of the locale named by locale_id
  std::optional<std::string> current_hour_cycle{};     // of the system's current locale
  std::optional<std::string> identifier_calendar{};
  std::optional<std::string> current_calendar{};
  std::optional<std::string> medium_pattern{};
  // The user named a locale of their own: its hour cycle beats the current locale's.
  bool prefer_identifier_locale = false;
};

[[nodiscard]] DateLocaleConfig resolve_date_locale_config(const DateLocaleInputs& inputs);

}  // namespace quorin::platform
