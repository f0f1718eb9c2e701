/*
 * Answers three questions about the machine: where application data goes, what the device is
 * called, and how the user's locale writes dates. The methods at the end read the environment and
 * the host name, then pass the raw values to the free functions above them, which can therefore be
 * called with fixed inputs. For dates, the POSIX locale name is first turned into an ICU
 * identifier; ICU then gives its hour cycle and calendar, and resolve_date_locale_config combines
 * these with the values of ICU's default locale.
 */
#include "platform/linux/linux_system_environment.hpp"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/text.hpp"
#include "platform/app_paths.hpp"
#include "platform/date_locale.hpp"

namespace quorin::platform {
namespace {

// Shown when the system gives no usable host name.
constexpr std::string_view kFallbackDeviceName = "Linux";

// The environment variables that choose the locale of dates, strongest first.
constexpr std::array<const char*, 3> kTimeLocaleVariables = {"LC_ALL", "LC_TIME", "LANG"};

// The first variable with text in it wins, and an empty one counts as unset: LC_ALL="" with
// LANG="de_DE.UTF-8" gives the latter. The value is not judged here, so LC_ALL="C" also ends the
// search and LANG is not consulted.
std::optional<std::string> time_locale_from_environment() {
  for (const char* name : kTimeLocaleVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

// glibc writes the script of a locale as a modifier ("sr_RS@latin").
std::optional<std::string_view> script_for_modifier(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return std::nullopt;
}

// "sr_RS" with script "Latn" gives "sr_Latn_RS"; an identifier that already has
// a script keeps it.
std::string with_script(std::string_view base, std::string_view script) {
  std::size_t underscore = base.find('_');
  std::string_view language = base.substr(0, underscore);
  // A bare language has no region to keep: "sr" with "Latn" gives "sr_Latn".
  if (underscore == std::string_view::npos) return std::string(language) + "_" + std::string(script);
  std::string_view rest = base.substr(underscore + 1);
  std::string_view next = rest.substr(0, rest.find('_'));
  // A script subtag has four letters and a region two or three, so the length tells them apart:
  // "Cyrl" in "sr_Cyrl_RS" stops the insertion, "RS" in "sr_RS" does not.
  if (next.size() == 4) return std::string(base);
  return std::string(language) + "_" + std::string(script) + "_" + std::string(rest);
}

// Null when ICU marks the identifier as bogus. The text is copied into a string first because ICU
// wants a terminated one and a view need not be.
std::unique_ptr<icu::Locale> icu_locale(std::string_view icu_locale_id) {
  auto locale = std::make_unique<icu::Locale>(std::string(icu_locale_id).c_str());
  if (locale->isBogus()) return nullptr;
  return locale;
}

}  // namespace

PlatformResult<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home) {
  // An empty path is not absolute, so an empty XDG_DATA_HOME is passed over just like a relative
  // one.
  if (xdg_data_home != nullptr && std::filesystem::path(xdg_data_home).is_absolute()) {
    return std::filesystem::path(xdg_data_home) / kAppDataFolderName;
  }
  if (home == nullptr || *home == '\0') {
    return std::unexpected(PlatformError::message("HOME environment variable is unset."));
  }
  return app_data_dir_under_home(home);
}

std::string device_name_from_host_name(std::string_view host_name) {
  std::string_view trimmed = core::trim_unicode_whitespace(host_name);
  return std::string(trimmed.empty() ? kFallbackDeviceName : trimmed);
}

std::optional<std::string> icu_locale_id_from_posix(std::string_view posix_locale) {
  std::size_t at = posix_locale.find('@');
  // Cut at '@' first, then at '.': "sr_RS.UTF-8@latin" becomes "sr_RS.UTF-8", then "sr_RS". A
  // missing mark gives npos, which keeps the whole text.
  std::string_view base = posix_locale.substr(0, at);
  base = base.substr(0, base.find('.'));
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
  if (at == std::string_view::npos) return std::string(base);

  std::string_view modifier = posix_locale.substr(at + 1);
  // An equals sign marks an ICU keyword such as "calendar=buddhist", which goes through unchanged.
  // Anything else is looked up as a script name.
  if (modifier.find('=') != std::string_view::npos) return std::string(base) + "@" + std::string(modifier);
  if (auto script = script_for_modifier(modifier)) return with_script(base, *script);
  return std::string(base);  // "@euro" and the like say nothing about dates
}

std::optional<std::string> hour_cycle_for_locale(std::string_view icu_locale_id) {
  auto locale = icu_locale(icu_locale_id);
  if (!locale) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Owned before the status is checked, so the early returns free it too.
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(*locale, status));
  if (U_FAILURE(status) || !generator) return std::nullopt;
  // The skeleton "j" asks for the hour in the form the locale prefers. The answer is a pattern
  // using letters such as H (24-hour) or h (12-hour), from which the hour cycle is then read.
  icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"j"), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  pattern.toUTF8String(utf8);
  return hour_cycle_from_icu_j_format(utf8);
}

std::optional<std::string> calendar_for_locale(std::string_view icu_locale_id) {
  auto locale = icu_locale(icu_locale_id);
  if (!locale) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(*locale, status));
  if (U_FAILURE(status) || !calendar) return std::nullopt;
  const char* type = calendar->getType();
  if (type == nullptr) return std::nullopt;
  return std::string(type);
}

DateLocaleConfig linux_date_locale_config_for_test(std::string_view locale_id, bool force_24_hour, bool force_12_hour,
                                                   std::optional<std::string> current_hour_cycle,
                                                   std::optional<std::string> current_calendar,
                                                   std::optional<std::string> medium_pattern,
                                                   bool prefer_identifier_locale) {
  // The identifier fields are looked up here from locale_id, while the current ones come from the
  // caller, so both sides reach the resolver separately and prefer_identifier_locale can weigh
  // them.
  DateLocaleInputs inputs;
  inputs.locale_id = std::string(locale_id);
  inputs.force_24_hour = force_24_hour;
  inputs.force_12_hour = force_12_hour;
  inputs.identifier_hour_cycle = hour_cycle_for_locale(locale_id);
  inputs.current_hour_cycle = std::move(current_hour_cycle);
  inputs.identifier_calendar = calendar_for_locale(locale_id);
  inputs.current_calendar = std::move(current_calendar);
  inputs.medium_pattern = std::move(medium_pattern);
  inputs.prefer_identifier_locale = prefer_identifier_locale;
  return resolve_date_locale_config(inputs);
}

PlatformResult<std::filesystem::path> LinuxSystemEnvironment::app_data_dir() {
  return app_data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::string LinuxSystemEnvironment::device_name() {
  // The buffer starts zeroed and gethostname is told it is one byte shorter, so the last byte
  // stays zero and the name is terminated even if it was cut.
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return device_name_from_host_name("");
  return device_name_from_host_name(buffer.data());
}

// The user's own time locale plays the part of a named locale: its hour cycle
// and calendar win. Without one (unset, or C/POSIX) ICU's default locale
// stands in. Linux has no setting that forces a clock or a custom medium
// date pattern.
DateLocaleConfig LinuxSystemEnvironment::date_locale_config() {
  std::optional<std::string> identifier;
  if (auto posix = time_locale_from_environment()) identifier = icu_locale_id_from_posix(*posix);
  std::string current = icu::Locale::getDefault().getName();
  // Without an identifier both sides describe ICU's default locale and the preference flag is
  // false. With LANG="de_DE.UTF-8" alone, locale_id is "de_DE" and the flag is true.
  std::string locale_id = identifier ? *identifier : current;
  return linux_date_locale_config_for_test(locale_id, false, false, hour_cycle_for_locale(current),
                                           calendar_for_locale(current), std::nullopt, identifier.has_value());
}

}  // namespace quorin::platform
