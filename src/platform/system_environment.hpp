// SystemEnvironment: the application data folder, the device's name and the
// user's date settings. Shared by all threads.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/platform_error.hpp"

namespace quorin::core {
class JsonWriter;
}

namespace quorin::platform {

// The date settings handed to the editor page.
struct DateLocaleConfig {
  std::string locale;                              // BCP 47 language tag
  std::optional<std::string> hour_cycle;           // "h11", "h12", "h23" or "h24"
  std::optional<std::string> calendar;             // BCP 47 calendar name
  std::optional<std::string> medium_date_pattern;  // the user's own ICU pattern

  friend bool operator==(const DateLocaleConfig&, const DateLocaleConfig&) = default;
};

// Compact JSON: locale, hourCycle, calendar, mediumDatePattern in that order,
// absent values as null.
[[nodiscard]] std::string to_compact_json(const DateLocaleConfig& config);
// The same object into a record being written (the editor's bootstrap answer embeds it).
void write_json(const DateLocaleConfig& config, core::JsonWriter& writer);
[[nodiscard]] nlohmann::json to_json_value(const DateLocaleConfig& config);

class SystemEnvironment {
 public:
  virtual ~SystemEnvironment() = default;
  [[nodiscard]] virtual PlatformResult<std::filesystem::path> app_data_dir() = 0;
  // Never empty.
  [[nodiscard]] virtual std::string device_name() = 0;
  [[nodiscard]] virtual DateLocaleConfig date_locale_config() = 0;
};

}  // namespace quorin::platform
