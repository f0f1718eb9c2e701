#include "platform/date_locale.hpp"

#include <gtest/gtest.h>

namespace quorin::platform {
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

TEST(Bcp47CalendarTest, MapsPlatformIdentifiers) {
  struct Case {
    const char* identifier;
    Opt expected;
  };
  const Case kCases[] = {
      {"buddhist", "buddhist"},
      {"chinese", "chinese"},
      {"coptic", "coptic"},
      {"ethioaa", "ethioaa"},
      {"ethiopic-amete-alem", "ethioaa"},
      {"ethiopic", "ethiopic"},
      {"ethiopic-amete-mihret", "ethiopic"},
      {"ethioaa-amete-mihret", "ethiopic"},
      {"hebrew", "hebrew"},
      {"indian", "indian"},
      {"islamic", "islamic"},
      {"islamic-civil", "islamic-civil"},
      {"islamicc", "islamic-civil"},
      {"islamic-tbla", "islamic-tbla"},
      {"islamic-tabular", "islamic-tbla"},
      {"islamic-umalqura", "islamic-umalqura"},
      {"iso8601", "iso8601"},
      {"japanese", "japanese"},
      {"persian", "persian"},
      {"roc", "roc"},
      {"republicOfChina", "roc"},
      {"Islamic-Civil ", "islamic-civil"},
      {"  JAPANESE\t", "japanese"},
      {"gregorian", {}},
      {"gregory", {}},
      {"", {}},
      {"islamic civil", {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(bcp47_calendar(c.identifier), c.expected) << '"' << c.identifier << '"';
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
}  // namespace quorin::platform
