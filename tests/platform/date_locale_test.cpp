#include "platform/date_locale.hpp"

#include <gtest/gtest.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>

#include <memory>

namespace quorin::platform {
namespace date_locale_test {
namespace {

using Opt = std::optional<std::string>;

TEST(ParseBaseSubtagsTest, ReadsLanguageScriptAndRegion) {
  struct Case {
    const char* text;
    Opt language, script, region;
  };
  const Case kCases[] = {
      {"en_US", "en", {}, "US"},
      {"zh_Hant_TW", "zh", "Hant", "TW"},
      {"sr_latn_RS", "sr", "Latn", "RS"},
      {"SR-LATN-rs", "sr", "Latn", "RS"},
      {"es-419", "es", {}, "419"},
      {"fil_PH", "fil", {}, "PH"},
      {" en _ US ", "en", {}, "US"},
      {"en__US", "en", {}, "US"},
      {"en-u-rg-gbzzzz", "en", {}, {}},  // the extension ends the parse
      {"en-x-private-US", "en", {}, {}},
      {"en-US-POSIX-GB", "en", {}, "US"},  // the region ends the parse
      {"de-1996-AT", "de", {}, "AT"},      // a variant is skipped
      {"en-12-GB", "en", {}, "GB"},        // two digits are no region
      {"", {}, {}, {}},
      {"123456", {}, {}, {}},
      {"Latn", {}, "Latn", {}},
      {"en-Latn-Cyrl-US", "en", "Latn", "US"},  // a second script is skipped
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parse_base_subtags(c.text), (BaseSubtags{c.language, c.script, c.region})) << '"' << c.text << '"';
  }
}

// What ICU itself calls a calendar in BCP 47 ("gregorian" is "gregory"), or
// nothing for a name it does not know.
Opt icu_bcp47_calendar(const std::string& name) {
  const char* value = uloc_toUnicodeLocaleType("ca", name.c_str());
  return value ? Opt(value) : std::nullopt;
}

// Every calendar the system's ICU offers, which is where the Linux settings
// come from, reaches the page as the value ICU gives it in BCP 47; the
// Gregorian calendar is the page's default and is left out.
TEST(Bcp47CalendarTest, MapsPlatformIdentifiers) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UEnumeration, decltype(&uenum_close)> types(
      ucal_getKeywordValuesForLocale("calendar", "", false, &status), uenum_close);
  ASSERT_TRUE(U_SUCCESS(status));
  std::size_t count = 0;
  while (const char* type = uenum_next(types.get(), nullptr, &status)) {
    SCOPED_TRACE(type);
    ++count;
    const Opt expected = std::string_view(type) == "gregorian" ? std::nullopt : icu_bcp47_calendar(type);
    EXPECT_EQ(bcp47_calendar(type), expected);
  }
  EXPECT_GE(count, 10u) << "ICU offers far more calendars than that";
}

// Names other platforms and older data use, in any case and with white space
// around, come out as a calendar the page knows under its one canonical name;
// anything else, and the Gregorian calendar, leaves the page's default.
TEST(Bcp47CalendarTest, OtherSpellingsBecomeTheCanonicalValue) {
  struct Case {
    const char* identifier;
    Opt expected;
  };
  const Case kCases[] = {
      {"islamicc", "islamic-civil"},          // ICU's older name
      {"ethiopic-amete-alem", "ethioaa"},     // the long name of the Amete Alem era
      {"ethiopic-amete-mihret", "ethiopic"},  // the long name of the default era
      {"islamic-tabular", "islamic-tbla"},
      {"republicOfChina", "roc"},
      {"Islamic-Civil ", "islamic-civil"},
      {"  JAPANESE\t", "japanese"},
      {"gregorian", std::nullopt},
      {"gregory", std::nullopt},
      {"", std::nullopt},
      {"islamic civil", std::nullopt},
      {"klingon", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.identifier));
    const Opt value = bcp47_calendar(c.identifier);
    EXPECT_EQ(value, c.expected);
    if (value) {
      EXPECT_EQ(icu_bcp47_calendar(*value), value) << "not a canonical BCP 47 calendar";
    }
  }
}

TEST(HourCycleFromPatternTest, FirstHourLetterOutsideQuotesDecides) {
  struct Case {
    const char* pattern;
    Opt expected;
  };
  const Case kCases[] = {
      {"HH", "h23"},
      {"h a", "h12"},
      {"K a", "h11"},
      {"kk", "h24"},
      {"'h' HH", "h23"},        // a quoted h is literal text
      {"'o''clock' h", "h12"},  // '' is a quote inside literal text
      {"'HH", {}},              // never closed: all literal
      {"a B", {}},
      {"", {}},
      {"ah時", "h12"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(hour_cycle_from_icu_j_format(c.pattern), c.expected) << c.pattern;
  }
}

TEST(ResolveDateLocaleConfigTest, Vectors) {
  struct Case {
    const char* name;
    DateLocaleInputs inputs;
    DateLocaleConfig expected;
  };
  const Case kCases[] = {
      {"region override keyword",
       {.locale_id = "en_US@rg=sgzzzz",
        .identifier_hour_cycle = "h23",
        .current_hour_cycle = "h12",
        .identifier_calendar = "gregorian",
        .current_calendar = "gregorian",
        .prefer_identifier_locale = true},
       {"en-SG", "h23", {}, {}}},
      {"region override in a unicode extension", {.locale_id = "en-US-u-rg-gbzzzz"}, {"en-GB", {}, {}, {}}},
      {"extension beats keyword", {.locale_id = "en-US-u-rg-gbzzzz@rg=sgzzzz"}, {"en-GB", {}, {}, {}}},
      {"script and region", {.locale_id = "zh_Hant_TW"}, {"zh-Hant-TW", {}, {}, {}}},
      {"script case", {.locale_id = "sr_latn_RS"}, {"sr-Latn-RS", {}, {}, {}}},
      {"empty identifier", {.locale_id = ""}, {"en-US", {}, {}, {}}},
      {"no subtags: base part kept", {.locale_id = "1_2345@calendar=x"}, {"1-2345", {}, {}, {}}},
      {"empty base with keywords", {.locale_id = "@calendar=japanese"}, {"en-US", {}, "japanese", {}}},
      {"force 24 hour",
       {.locale_id = "en_SG", .force_24_hour = true, .identifier_hour_cycle = "h12", .current_hour_cycle = "h12"},
       {"en-SG", "h23", {}, {}}},
      {"force 12 hour with pattern",
       {.locale_id = "en_SG",
        .force_12_hour = true,
        .identifier_hour_cycle = "h23",
        .current_hour_cycle = "h23",
        .medium_pattern = "y-MM-dd"},
       {"en-SG", "h12", {}, "y-MM-dd"}},
      {"force 24 wins over force 12",
       {.locale_id = "de_DE", .force_24_hour = true, .force_12_hour = true, .current_hour_cycle = "h12"},
       {"de-DE", "h23", {}, {}}},
      {"identifier hour cycle preferred",
       {.locale_id = "ru_RU",
        .identifier_hour_cycle = "h23",
        .current_hour_cycle = "h12",
        .prefer_identifier_locale = true},
       {"ru-RU", "h23", {}, {}}},
      {"current hour cycle otherwise",
       {.locale_id = "ru_RU", .identifier_hour_cycle = "h23", .current_hour_cycle = "h12"},
       {"ru-RU", "h12", {}, {}}},
      {"preferred identifier without cycle",
       {.locale_id = "ru_RU", .current_hour_cycle = "h12", .prefer_identifier_locale = true},
       {"ru-RU", {}, {}, {}}},
      {"identifier calendar first",
       {.locale_id = "th_TH@calendar=japanese", .identifier_calendar = "buddhist", .current_calendar = "persian"},
       {"th-TH", {}, "buddhist", {}}},
      {"keyword calendar next",
       {.locale_id = "en_US@calendar=Japanese", .identifier_calendar = "gregorian", .current_calendar = "persian"},
       {"en-US", {}, "japanese", {}}},
      {"last calendar keyword wins", {.locale_id = "en_US@calendar=hebrew;calendar=roc"}, {"en-US", {}, "roc", {}}},
      {"current calendar last",
       {.locale_id = "en_US", .identifier_calendar = "gregorian", .current_calendar = "Islamic-Civil "},
       {"en-US", {}, "islamic-civil", {}}},
      {"calendar ignores preference",
       {.locale_id = "en_US", .current_calendar = "hebrew"},
       {"en-US", {}, "hebrew", {}}},
      {"keywords trimmed and keys case-folded",
       {.locale_id = "de_DE@ CALENDAR = buddhist ; RG = atzzzz"},
       {"de-AT", {}, "buddhist", {}}},
      {"short or non-letter region override ignored", {.locale_id = "de_DE@rg=a;rg=1bzzzz"}, {"de-DE", {}, {}, {}}},
      {"pattern trimmed", {.locale_id = "en_US", .medium_pattern = "  d MMM y \n"}, {"en-US", {}, {}, "d MMM y"}},
      {"blank pattern is none", {.locale_id = "en_US", .medium_pattern = "   "}, {"en-US", {}, {}, {}}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(resolve_date_locale_config(c.inputs), c.expected)
        << c.name << ": got " << to_compact_json(resolve_date_locale_config(c.inputs));
  }
}

}  // namespace
}  // namespace date_locale_test
}  // namespace quorin::platform
