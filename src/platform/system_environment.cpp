/*
 * Renders the date settings as JSON by two separate routes, a streaming writer and a nlohmann
 * value. A field added to one must be added to the other.
 */
#include "platform/system_environment.hpp"

#include "core/json_writer.hpp"

namespace quorin::platform {

void write_json(const DateLocaleConfig& config, core::JsonWriter& writer) {
  writer.begin_object();
  writer.string_member("locale", config.locale);
  writer.key("hourCycle");
  writer.string_or_null(config.hour_cycle);
  writer.key("calendar");
  writer.string_or_null(config.calendar);
  writer.key("mediumDatePattern");
  writer.string_or_null(config.medium_date_pattern);
  writer.end_object();
}

// Runs write_json over a temporary buffer, so the text matches what is embedded in a larger
// record.
std::string to_compact_json(const DateLocaleConfig& config) {
  core::SecretBytes out;
  core::JsonWriter writer(out);
  write_json(config, writer);
  return std::string(out.view());
}

// nlohmann::json sorts object keys by default, so dumping this value puts calendar first, not
// locale as write_json does.
nlohmann::json to_json_value(const DateLocaleConfig& config) {
  auto optional = [](const std::optional<std::string>& value) -> nlohmann::json {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  return {{"locale", config.locale},
          {"hourCycle", optional(config.hour_cycle)},
          {"calendar", optional(config.calendar)},
          {"mediumDatePattern", optional(config.medium_date_pattern)}};
}

}  // namespace quorin::platform
