// LinuxSystemEnvironment: the application data folder by the XDG rule, the host
// name as the device's name, and the user's date settings read from the locale
// environment (LC_ALL, LC_TIME, LANG) through ICU. Holds no state; every
// function here is safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_environment.hpp"

namespace quorin::platform {

class LinuxSystemEnvironment final : public SystemEnvironment {
 public:
  PlatformResult<std::filesystem::path> app_data_dir() override;
  std::string device_name() override;
  DateLocaleConfig date_locale_config() override;
};

// The application data folder, given XDG_DATA_HOME and HOME as the environment
// holds them (null when unset): `xdg_data_home` when it is set and absolute,
// else `home`/.local/share; then the application's folder name. Neither created
// nor examined. Without either an unset or empty HOME is an error: a relative
// data folder would follow the working directory. Every part of the program
// that needs the data folder asks LinuxSystemEnvironment::app_data_dir, which
// reads the environment and answers with this.
[[nodiscard]] PlatformResult<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home);

// The host name trimmed of white space, or "Linux" when nothing is left.
[[nodiscard]] std::string device_name_from_host_name(std::string_view host_name);

// A POSIX locale name ("sr_RS.UTF-8@latin", "de_DE.UTF-8@calendar=buddhist")
// as an ICU locale identifier ("sr_Latn_RS", "de_DE@calendar=buddhist"): the
// code set dropped, a script modifier turned into a script subtag, ICU
// keywords kept. Nothing for the C and POSIX locales, which name no language.
[[nodiscard]] std::optional<std::string> icu_locale_id_from_posix(std::string_view posix_locale);

// The hour cycle of ICU's preferred hour pattern ("j") for a locale, or nothing.
[[nodiscard]] std::optional<std::string> hour_cycle_for_locale(std::string_view icu_locale_id);

// The ICU calendar type ("gregorian", "buddhist", ...) of a locale, or nothing.
[[nodiscard]] std::optional<std::string> calendar_for_locale(std::string_view icu_locale_id);

// The second half of date_locale_config with fixed inputs: the hour cycle and
// calendar of `locale_id` come from ICU, the rest as given.
[[nodiscard]] DateLocaleConfig linux_date_locale_config_for_test(std::string_view locale_id, bool force_24_hour,
                                                                 bool force_12_hour,
                                                                 std::optional<std::string> current_hour_cycle,
                                                                 std::optional<std::string> current_calendar,
                                                                 std::optional<std::string> medium_pattern,
                                                                 bool prefer_identifier_locale);

}  // namespace quorin::platform
