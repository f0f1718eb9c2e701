#include "platform/system_environment.hpp"

#include "core/json_writer.hpp"

namespace quorin::platform {

void write_json(const DateLocaleConfig& config, core::JsonWriter& writer) {
  auto optional = [&](std::string_view key, const std::optional<std::string>& value) {
    writer.key(key);
    if (value) writer.string(*value);
    else writer.null();
  };
  writer.begin_object();
  writer.key("locale");
  writer.string(config.locale);
  optional("hourCycle", config.hour_cycle);
  optional("calendar", config.calendar);
  optional("mediumDatePattern", config.medium_date_pattern);
  writer.end_object();
}

std::string to_compact_json(const DateLocaleConfig& config) {
  core::SecretBytes out;
  core::JsonWriter writer(out);
  write_json(config, writer);
  return std::string(out.view());
}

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
