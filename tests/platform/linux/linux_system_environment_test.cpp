/*
 * Checks what the Linux environment class derives from the system: the data folder, the device
 * name and the locale settings for dates. The rules are first tested through plain functions that
 * take their input as arguments, using tables of cases. The class itself is then run against real
 * environment variables, which ScopedEnvironment sets and restores, or against the real host name.
 * The environment belongs to the whole process, so each change is confined to a scope.
 */
#include "platform/linux/linux_system_environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <map>

namespace quorin::platform {
namespace linux_system_environment_test {
namespace {

using Opt = std::optional<std::string>;

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // A name paired with no value is removed from the environment for the scope, which differs from
  // setting it to an empty string.
  explicit ScopedEnvironment(std::initializer_list<std::pair<std::string, Opt>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied before apply() runs, because setenv may invalidate the pointer
      // from getenv. If a name is listed twice, emplace keeps the first saved value, which is the
      // original one.
      saved_.emplace(name, old ? Opt(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnvironment() {
    // A variable that did not exist before is removed again, not left empty.
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  // A copy would restore the old values a second time, at the end of its own life.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void apply(const std::string& name, const Opt& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::map<std::string, Opt> saved_;
};

TEST(AppDataDirTest, FollowsTheXdgRule) {
  struct Case {
    // Null stands for an unset variable, as getenv reports it.
    const char* xdg_data_home;
    const char* home;
    Opt expected;  // none: the unset-HOME error
  };
  const Case kCases[] = {
      {nullptr, "/home/ann", "/home/ann/.local/share/Virireda RO Voruredev"},
      {nullptr, "/home/ann/", "/home/ann/.local/share/Virireda RO Voruredev"},
      {nullptr, "/srv/home dir", "/srv/home dir/.local/share/Virireda RO Voruredev"},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      // XDG_DATA_HOME wins when it is absolute, even without HOME.
      {"/data/ann", "/home/ann", "/data/ann/Virireda RO Voruredev"},
      {"/data/ann/", nullptr, "/data/ann/Virireda RO Voruredev"},
      // Empty or relative, it is ignored: a relative folder would follow the working directory.
      {"", "/home/ann", "/home/ann/.local/share/Virireda RO Voruredev"},
      {"data", "/home/ann", "/home/ann/.local/share/Virireda RO Voruredev"},
      {"./data", nullptr, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.xdg_data_home ? c.xdg_data_home : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    auto dir = app_data_dir_from(c.xdg_data_home, c.home);
    if (c.expected) {
      ASSERT_TRUE(dir);
      // Normalised first, so a doubled slash after a folder given as "/home/ann/" would not
      // matter.
      EXPECT_EQ(dir->lexically_normal(), std::filesystem::path(*c.expected));
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().kind(), PlatformError::Kind::Message);
      EXPECT_EQ(dir.error().message(), "HOME environment variable is unset.");
    }
  }
}

TEST(AppDataDirTest, ReadsHomeFromTheEnvironment) {
  // One object serves all three steps, so the variables must be read at each call and not
  // remembered from the first.
  LinuxSystemEnvironment environment;
  {
    // XDG_DATA_HOME is removed explicitly; a value set on the machine running the test would
    // otherwise win over HOME.
    ScopedEnvironment env({{"HOME", "/home/zoe"}, {"XDG_DATA_HOME", Opt()}});
    auto dir = environment.app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, std::filesystem::path("/home/zoe/.local/share/Virireda RO Voruredev"));
  }
  {
    ScopedEnvironment env({{"HOME", "/home/zoe"}, {"XDG_DATA_HOME", "/mnt/zoe-data"}});
    auto dir = environment.app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, std::filesystem::path("/mnt/zoe-data/Virireda RO Voruredev"));
  }
  ScopedEnvironment env({{"HOME", Opt()}, {"XDG_DATA_HOME", Opt()}});
  auto dir = environment.app_data_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "HOME environment variable is unset.");
}

// White space is trimmed from both ends, so "  desk \n" gives "desk". When nothing is left, the
// name falls back to "Linux".
TEST(DeviceNameTest, TrimmedHostNameNeverEmpty) {
  struct Case {
    const char* host;
    const char* expected;
  };
  const Case kCases[] = {
      {"ann-laptop", "ann-laptop"}, {"  desk \n", "desk"}, {"   ", "Linux"}, {"", "Linux"},
      {"\xC2\xA0\t", "Linux"},  // no-break space counts as white space
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(device_name_from_host_name(c.host), c.expected) << '"' << c.host << '"';
  }

  // Zero-filled and passed one byte short, so the name ends in a null even if gethostname cuts it
  // off.
  std::array<char, 256> host{};
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  // The expected value comes from this machine's own host name, so the check holds wherever it
  // runs.
  EXPECT_EQ(LinuxSystemEnvironment().device_name(), device_name_from_host_name(host.data()));
}

TEST(IcuLocaleIdFromPosixTest, KeepsWhatMattersForDates) {
  struct Case {
    const char* posix;
    Opt expected;
  };
  // The encoding is dropped and a script modifier moves between language and region:
  // "sr_RS.UTF-8@latin" gives "sr_Latn_RS". A script already present is not added twice, and
  // "@euro" names no script, so it goes. Modifiers of the form key=value are kept as ICU keywords.
  // "C", "POSIX" and an empty name give no locale.
  const Case kCases[] = {
      {"de_DE.UTF-8", "de_DE"},
      {"en_GB", "en_GB"},
      {"de_DE@euro", "de_DE"},
      {"sr_RS@latin", "sr_Latn_RS"},
      {"sr_RS.UTF-8@latin", "sr_Latn_RS"},
      {"sr@latin", "sr_Latn"},
      {"sr_Latn_RS@latin", "sr_Latn_RS"},
      {"uz_UZ@cyrillic", "uz_Cyrl_UZ"},
      {"ks_IN@devanagari", "ks_Deva_IN"},
      {"ja_JP.UTF-8@calendar=japanese;hours=h23", "ja_JP@calendar=japanese;hours=h23"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(icu_locale_id_from_posix(c.posix), c.expected) << c.posix;
  }
}

// The hour cycle and calendar of the named locale come from ICU's data.
TEST(LinuxDateLocaleConfigTest, TakesHourCycleAndCalendarFromIcu) {
  struct Case {
    const char* locale_id;
    bool force_24_hour;
    bool force_12_hour;
    Opt current_hour_cycle;
    Opt current_calendar;
    Opt medium_pattern;
    // When true, the named locale's hour cycle wins over the current one: en_US with a current h23
    // gives h12. When false, the same input keeps h23.
    bool prefer_identifier_locale;
    DateLocaleConfig expected;
  };
  // A forced 12 or 24 hour clock beats both the locale and the current value. A Gregorian calendar
  // is reported as none; th_TH gives "buddhist" although the current one is Gregorian, while en_GB
  // takes over a current "hebrew". The medium pattern is trimmed, and keywords in the locale name
  // override its usual hour cycle and calendar.
  const Case kCases[] = {
      {"ru_RU", false, false, "h12", "gregorian", {}, true, {"ru-RU", "h23", {}, {}}},
      {"en_US", false, false, "h23", "gregorian", {}, true, {"en-US", "h12", {}, {}}},
      {"en_US", false, false, "h23", "gregorian", {}, false, {"en-US", "h23", {}, {}}},
      {"en_US", true, false, "h12", {}, {}, true, {"en-US", "h23", {}, {}}},
      {"de_DE", false, true, {}, {}, " dd.MM.yy ", true, {"de-DE", "h12", {}, "dd.MM.yy"}},
      {"th_TH", false, false, {}, "gregorian", {}, true, {"th-TH", "h23", "buddhist", {}}},
      {"ar_SA", false, false, {}, {}, {}, true, {"ar-SA", "h12", "islamic-umalqura", {}}},
      {"fa_IR", false, false, {}, {}, {}, true, {"fa-IR", "h23", "persian", {}}},
      {"en_US@calendar=japanese;hours=h23", false, false, "h12", {}, {}, true, {"en-US", "h23", "japanese", {}}},
      {"en_GB", false, false, {}, "hebrew", {}, true, {"en-GB", "h23", "hebrew", {}}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(linux_date_locale_config_for_test(c.locale_id, c.force_24_hour, c.force_12_hour, c.current_hour_cycle,
                                                c.current_calendar, c.medium_pattern, c.prefer_identifier_locale),
              c.expected)
        << c.locale_id;
  }
}

TEST(LinuxDateLocaleConfigTest, ReadsTheTimeLocaleFromTheEnvironment) {
  struct Case {
    const char* name;
    // None leaves the variable unset and "" sets it empty; both pass the choice on to the next
    // variable.
    Opt lc_all, lc_time, lang;
    DateLocaleConfig expected;
  };
  // In the third case LC_ALL and LC_TIME are empty, so LANG decides and th_TH brings its Buddhist
  // calendar. In the last, "sr_RS.UTF-8@latin" becomes sr_Latn_RS and is reported with hyphens as
  // "sr-Latn-RS".
  const Case kCases[] = {
      {"LC_ALL wins", "ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8", {"ru-RU", "h23", {}, {}}},
      {"then LC_TIME", {}, "de_DE.UTF-8", "en_US.UTF-8", {"de-DE", "h23", {}, {}}},
      {"empty values are skipped", "", "", "th_TH.UTF-8", {"th-TH", "h23", "buddhist", {}}},
      {"then LANG", {}, {}, "en_US.UTF-8", {"en-US", "h12", {}, {}}},
      {"ICU keywords", {}, {}, "en_US.UTF-8@calendar=japanese;hours=h23", {"en-US", "h23", "japanese", {}}},
      {"script modifier", {}, {}, "sr_RS.UTF-8@latin", {"sr-Latn-RS", "h23", {}, {}}},
  };
  LinuxSystemEnvironment environment;
  for (const Case& c : kCases) {
    // All three variables are set or removed in every case, so the locale of the machine cannot
    // leak in. The old values return at the end of each pass.
    ScopedEnvironment env({{"LC_ALL", c.lc_all}, {"LC_TIME", c.lc_time}, {"LANG", c.lang}});
    EXPECT_EQ(environment.date_locale_config(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace linux_system_environment_test
}  // namespace quorin::platform
