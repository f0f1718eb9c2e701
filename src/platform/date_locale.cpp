/*
 * Resolves a locale identifier and the system's date preferences into one configuration: language
 * tag, hour cycle, calendar and date pattern. resolve_date_locale_config cuts the identifier at
 * its first "@", reads the subtags before it and the keywords after it, and lets region overrides
 * replace the region before the tag is built. Hour cycle and calendar are then chosen by
 * precedence among the inputs. The functions keep no state, and input they do not recognise is
 * skipped or leaves a field unset instead of raising an error.
 */
#include "platform/date_locale.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace quorin::platform {
namespace {

using core::ascii_lower;
using core::ascii_upper;
using core::is_ascii_letter;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// True for empty text, so parse_base_subtags drops empty pieces before it asks.
bool all_of(std::string_view text, bool (*predicate)(char)) {
  return std::ranges::all_of(text, predicate);
}

// Pieces of `text` between any of `separators`, empty pieces included.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  // The pieces are views into `text` and are valid only as long as its characters are.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A region override ("rg" value such as "sgzzzz") names its region in its first two letters.
std::optional<std::string> region_from_override(std::string_view value) {
  if (value.size() < 2 || !is_ascii_letter(value[0]) || !is_ascii_letter(value[1])) return std::nullopt;
  return ascii_upper(value.substr(0, 2));
}

struct Keywords {
  std::optional<std::string> calendar;
  std::optional<std::string> region;
};

// "@calendar=japanese;rg=gbzzzz": the keywords after the identifier's first "@".
Keywords parse_keywords(std::string_view keyword_part) {
  Keywords keywords;
  for (std::string_view piece : split_any(keyword_part, ";")) {
    std::size_t equals = piece.find('=');
    // A piece without "=" is no keyword, which also covers the empty pieces left by a doubled or
    // trailing ";".
    if (equals == std::string_view::npos) continue;
    std::string key = ascii_lower(core::trim_unicode_whitespace(piece.substr(0, equals)));
    std::string_view value = core::trim_unicode_whitespace(piece.substr(equals + 1));
    if (key == "calendar" && !value.empty()) {
      keywords.calendar = std::string(value);
    } else if (key == "rg") {
      // A malformed override leaves an earlier region in place; among several good ones the last
      // wins.
      if (auto region = region_from_override(value)) keywords.region = std::move(region);
    }
  }
  return keywords;
}

// A region override in a Unicode extension: "en-US-u-rg-gbzzzz".
std::optional<std::string> extension_region(std::string_view locale_id) {
  std::size_t start = locale_id.find("-u-");
  if (start == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces = split_any(locale_id.substr(start + 3), "-");
  std::optional<std::string> region;
  // Stops one short of the end, because an "rg" in last place has no value after it. For
  // "en-US-u-rg-gbzzzz" the pieces are "rg" and "gbzzzz", which give "GB".
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i] != "rg") continue;
    if (auto found = region_from_override(pieces[i + 1])) region = std::move(found);
  }
  return region;
}

// Joins the subtags that were found, so "zh_hant_tw" becomes "zh-Hant-TW". If none was recognised,
// the base part itself serves with "_" turned into "-", and an empty one gives "en-US".
std::string locale_tag(const BaseSubtags& subtags, std::string_view base_part) {
  std::string tag;
  for (const auto* subtag : {&subtags.language, &subtags.script, &subtags.region}) {
    if (!*subtag) continue;
    if (!tag.empty()) tag += '-';
    tag += **subtag;
  }
  if (!tag.empty()) return tag;
  if (base_part.empty()) return "en-US";
  tag = std::string(base_part);
  std::ranges::replace(tag, '_', '-');
  return tag;
}

// The 24-hour setting wins if both are forced. Without either, only the preferred source is read:
// if it is unset the result is unset, with no fall-back to the other.
std::optional<std::string> resolve_hour_cycle(const DateLocaleInputs& inputs) {
  if (inputs.force_24_hour) return "h23";
  if (inputs.force_12_hour) return "h12";
  return inputs.prefer_identifier_locale ? inputs.identifier_hour_cycle : inputs.current_hour_cycle;
}

std::optional<std::string> resolve_calendar(const DateLocaleInputs& inputs,
                                            const std::optional<std::string>& keyword_calendar) {
  // Earlier candidates win, but a name bcp47_calendar does not know is passed over like an absent
  // one, so the search goes on to the next.
  for (const auto* candidate : {&inputs.identifier_calendar, &keyword_calendar, &inputs.current_calendar}) {
    if (!*candidate) continue;
    if (auto calendar = bcp47_calendar(**candidate)) return calendar;
  }
  return std::nullopt;
}

}  // namespace

BaseSubtags parse_base_subtags(std::string_view text) {
  BaseSubtags subtags;
  for (std::string_view raw : split_any(text, "-_")) {
    std::string_view piece = core::trim_unicode_whitespace(raw);
    if (piece.empty()) continue;
    // A lone "u" or "x" starts an extension or private part. Without this stop, "en-u-rg-gbzzzz"
    // would take the key "rg" for the region "RG".
    if (piece.size() == 1 && (ascii_lower(piece[0]) == 'u' || ascii_lower(piece[0]) == 'x')) break;
    bool letters = all_of(piece, is_ascii_letter);
    // A two-letter piece fits both language and region, so position decides: the first becomes the
    // language and a later one the region, as in "pt_BR". This test must therefore come before the
    // region's.
    if (letters && (piece.size() == 2 || piece.size() == 3) && !subtags.language) {
      subtags.language = ascii_lower(piece);
    } else if (letters && piece.size() == 4 && !subtags.script) {
      std::string script = ascii_lower(piece);
      script[0] = ascii_upper(script[0]);
      subtags.script = std::move(script);
    } else if ((piece.size() == 3 && all_of(piece, is_ascii_digit)) || (piece.size() == 2 && letters)) {
      subtags.region = ascii_upper(piece);
      // The region ends the parse, so later variants are ignored: "en_US_POSIX" yields just "en"
      // and "US".
      break;
    }
  }
  return subtags;
}

// Accepts aliases as well as the standard names, ignoring case and outer whitespace: " IslamicC "
// gives "islamic-civil". The whole name must match, and an unknown one gives nullopt.
std::optional<std::string> bcp47_calendar(std::string_view identifier) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kCalendars = {{
      {"buddhist", "buddhist"},
      {"chinese", "chinese"},
      {"coptic", "coptic"},
      {"dangi", "dangi"},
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
      {"islamic-rgsa", "islamic-rgsa"},
      {"iso8601", "iso8601"},
      {"japanese", "japanese"},
      {"persian", "persian"},
      {"roc", "roc"},
      {"republicofchina", "roc"},
  }};
  std::string key = ascii_lower(core::trim_unicode_whitespace(identifier));
  for (const auto& [name, value] : kCalendars) {
    if (name == key) return std::string(value);
  }
  return std::nullopt;
}

// The first hour letter outside quotes decides, so "'h' HH:mm" gives "h23". A doubled quote flips
// the state twice and so leaves it unchanged.
std::optional<std::string> hour_cycle_from_icu_j_format(std::string_view pattern) {
  bool in_literal = false;
  for (char c : pattern) {
    if (c == '\'') {
      in_literal = !in_literal;
      continue;
    }
    if (in_literal) continue;
    switch (c) {
      case 'H': return "h23";
      case 'K': return "h11";
      case 'h': return "h12";
      case 'k': return "h24";
      default: break;
    }
  }
  return std::nullopt;
}

DateLocaleConfig resolve_date_locale_config(const DateLocaleInputs& inputs) {
  std::string_view locale_id = inputs.locale_id;
  std::size_t at = locale_id.find('@');
  // Without an "@", `at` is npos and this takes the whole identifier.
  std::string_view base_part = locale_id.substr(0, at);
  BaseSubtags subtags = parse_base_subtags(base_part);

  Keywords keywords;
  if (at != std::string_view::npos) keywords = parse_keywords(locale_id.substr(at + 1));
  if (keywords.region) subtags.region = keywords.region;
  // Applied last, so the extension's region beats the "rg" keyword, which beats the region in the
  // base part: "en_US@rg=gbzzzz" ends as "en-GB". Both must be settled before locale_tag runs.
  if (auto region = extension_region(locale_id)) subtags.region = std::move(region);

  DateLocaleConfig config;
  config.locale = locale_tag(subtags, base_part);
  config.hour_cycle = resolve_hour_cycle(inputs);
  config.calendar = resolve_calendar(inputs, keywords.calendar);
  if (inputs.medium_pattern) {
    std::string_view pattern = core::trim_unicode_whitespace(*inputs.medium_pattern);
    // A blank pattern counts as none and leaves the field unset.
    if (!pattern.empty()) config.medium_date_pattern = std::string(pattern);
  }
  return config;
}

}  // namespace quorin::platform
