/*
 * Compares the embedded page table with the sources in the web folder and pins the policies and
 * window grants kept beside it. The expected bytes are built on each run: a source is read from
 * QUORIN_WEB_DIR, pages::join_page_source puts its included files in, and the result must equal
 * what decompress() gives for the table's entry. Paths, policies, grants and link patterns are
 * written out by hand, so a change to one of those has to be made here as well.
 */
#include "desktop/pages/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "desktop/pages/page_joins.hpp"

namespace quorin::desktop::app_context {
namespace app_context_test {
namespace {

// A file that does not open is reported but does not stop the test, since ASSERT cannot be used in
// a function that returns a value; the caller goes on with an empty string. Binary mode keeps line
// breaks as stored.
std::string read_web_file(std::string_view name) {
  std::ifstream in(std::filesystem::path(QUORIN_WEB_DIR) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the program must serve for the source `name`: the file with the
// sources it includes joined in.
std::string served_web_file(std::string_view name) {
  auto joined = pages::join_page_source(read_web_file(name), [](std::string_view relative) {
    return std::optional<std::string>(read_web_file(relative));
  });
  EXPECT_TRUE(joined) << name << ": " << joined.error();
  return joined.value_or(std::string());
}

// The `src` of each script element of an HTML page, in document order.
std::vector<std::string> script_sources(std::string_view page) {
  std::vector<std::string> sources;
  constexpr std::string_view kSrc = "<script defer src=\"";
  for (std::size_t at = page.find(kSrc); at != std::string_view::npos; at = page.find(kSrc, at)) {
    at += kSrc.size();
    sources.emplace_back(page.substr(at, page.find('"', at) - at));
  }
  return sources;
}

std::string csp_hash_of(std::string_view bytes) {
  auto digest = core::sha256(core::as_bytes(bytes));
  return "'sha256-" + core::base64_encode(digest) + "'";
}

TEST(AppContextTest, CarriesTheProductIdentity) {
  EXPECT_EQ(kProductName, "QuorinNote");
  EXPECT_EQ(version(), "1.0.0");
  EXPECT_EQ(kBundleIdentifier, "com.vantermoor.quorinnote");
  EXPECT_EQ(kPackageName, "quorin-desktop");
}

// Compared as text, so the order and spacing of the directives count too.
TEST(AppContextTest, PolicyIsExactlyThePagesPolicy) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src data:; media-src "
            "quorin-media: http://quorin-media.localhost; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
}

TEST(AppContextTest, StoresEveryPageFileByteForByte) {
  struct Case {
    const char* path;
    const char* mime_type;
  };
  const Case kCases[] = {
      {"/index.html", "text/html"},      {"/editor.js", "text/javascript"},    {"/dialogs.js", "text/javascript"},
      {"/bridge.js", "text/javascript"}, {"/settings.html", "text/html"},      {"/settings.js", "text/javascript"},
      {"/sensitive.html", "text/html"},  {"/sensitive.js", "text/javascript"}, {"/styles.css", "text/css"},
  };
  // Nine distinct paths found in a table of nine entries leave no room for an unlisted or repeated
  // file.
  ASSERT_EQ(assets().size(), std::size(kCases));
  for (const auto& c : kCases) {
    const EmbeddedAsset* asset = find_asset(c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->mime_type, c.mime_type) << c.path;
    // The slash has to go: appending an absolute path to the web folder would replace the folder.
    const std::string source = served_web_file(std::string_view(c.path).substr(1));
    EXPECT_EQ(asset->plain_size, source.size()) << c.path;
    auto plain = decompress(*asset);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, source) << c.path;
    EXPECT_TRUE(core::is_valid_utf8(*plain)) << c.path;
    // Not implied by the comparison above: the join leaves a marker that shares its line with
    // code, and then both sides would hold it.
    EXPECT_EQ(plain->find("// @include "), std::string::npos) << c.path << " still names a source";
  }
}

TEST(AppContextTest, EachPageGetsTheSharedHelpersOnceInItsFirstScript) {
  // The helpers declare one global constant: a second copy in the same page
  // stops that script with a redeclaration error, and a page without them
  // fails on its first use; they are served in no file of their own.
  EXPECT_EQ(find_asset("/page_helpers.js"), nullptr);
  const std::string helpers = read_web_file("page_helpers.js");
  for (const char* path : {"/index.html", "/settings.html", "/sensitive.html"}) {
    auto page = decompress(*find_asset(path));
    ASSERT_TRUE(page) << path;
    const std::vector<std::string> scripts = script_sources(*page);
    ASSERT_FALSE(scripts.empty()) << path;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const EmbeddedAsset* script = find_asset("/" + scripts[i]);
      ASSERT_NE(script, nullptr) << path << " loads " << scripts[i] << ", which is not served";
      auto text = decompress(*script);
      ASSERT_TRUE(text) << scripts[i];
      const std::size_t at = text->find(helpers);
      // Deferred scripts run in document order, so helpers in the first one are defined before the
      // later ones use them.
      if (i == 0) {
        EXPECT_NE(at, std::string::npos) << path << ": " << scripts[i] << " lacks the helpers";
        // npos + 1 wraps to 0, which would turn the search for a second copy into a search from
        // the start.
        if (at != std::string::npos) {
          EXPECT_EQ(text->find(helpers, at + 1), std::string::npos) << scripts[i];
        }
      } else {
        EXPECT_EQ(at, std::string::npos) << path << ": " << scripts[i] << " repeats the helpers";
      }
    }
  }
}

// The lookup takes a path literally: it adds no slash, has no default page for "/", and neither
// folds case nor resolves "..".
TEST(AppContextTest, FindsOnlyTheTablesPaths) {
  for (const char* path :
       {"index.html", "/", "", "/INDEX.HTML", "/index.html/", "/../index.html", "/icons/32x32.png"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(AppContextTest, RefusesADamagedFrame) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // The table's bytes are read-only, so the damage is done to a copy. An altered asset only views
  // this vector, which must outlive its decompress() call.
  std::vector<std::uint8_t> bytes(index->compressed.begin(), index->compressed.end());

  EmbeddedAsset truncated = *index;
  truncated.compressed = std::span<const std::uint8_t>(bytes).first(bytes.size() / 2);
  EXPECT_FALSE(decompress(truncated));

  // The frame is intact here; only the size recorded beside it is off by one, so decompress() has
  // to compare the two.
  EmbeddedAsset wrong_size = *index;
  wrong_size.plain_size = index->plain_size + 1;
  EXPECT_FALSE(decompress(wrong_size));

  bytes[bytes.size() / 2] ^= 0xFF;
  EmbeddedAsset flipped = *index;
  flipped.compressed = bytes;
  EXPECT_FALSE(decompress(flipped));

  // A fresh copy undoes the flipped middle byte, leaving the last byte as the only damage. It also
  // replaces the buffer that truncated and flipped view, so neither may be used after this.
  bytes = std::vector<std::uint8_t>(index->compressed.begin(), index->compressed.end());
  bytes.back() ^= 0x01;  // the checksum itself
  EmbeddedAsset bad_checksum = *index;
  bad_checksum.compressed = bytes;
  EXPECT_FALSE(decompress(bad_checksum));
}

TEST(AppContextTest, ScriptHashesMatchTheServedScripts) {
  std::vector<std::string> expected;
  for (const auto& asset : assets()) {
    if (asset.mime_type != "text/javascript") continue;
    auto plain = decompress(asset);
    ASSERT_TRUE(plain) << plain.error();
    expected.push_back(csp_hash_of(*plain));
  }
  // Only the expected list is sorted, so script_hashes() itself must be in ascending order.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 5u);  // the five served scripts
  std::vector<std::string> actual(script_hashes().begin(), script_hashes().end());
  EXPECT_EQ(actual, expected);
}

TEST(AppContextTest, ServedPolicyAddsTheHashesToScriptSourcesOnly) {
  std::string hashes;
  // Each hash brings its own leading space, so the list can follow 'self' directly and end at the
  // semicolon.
  for (auto hash : script_hashes()) hashes += " " + std::string(hash);
  EXPECT_EQ(served_content_security_policy(),
            "default-src 'none'; script-src 'self'" + hashes +
                "; style-src 'self' 'unsafe-inline'; img-src data:; media-src quorin-media: "
                "http://quorin-media.localhost; connect-src ipc: http://ipc.localhost; object-src 'none'; "
                "base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
}

TEST(AppContextTest, PagesHoldNoInlineScript) {
  // The policy admits scripts by file only; an inline script would not run.
  for (const char* path : {"/index.html", "/settings.html", "/sensitive.html"}) {
    auto page = decompress(*find_asset(path));
    ASSERT_TRUE(page);
    std::size_t at = 0;
    while ((at = page->find("<script", at)) != std::string::npos) {
      const std::size_t close = page->find('>', at);
      ASSERT_NE(close, std::string::npos) << path;
      // The blank before src keeps an attribute such as data-src from passing.
      EXPECT_NE(page->substr(at, close - at).find(" src=\""), std::string::npos) << path;
      // Ten characters from the tag's end: the element must close at once, with no code between
      // the tags.
      EXPECT_EQ(page->compare(close, 10, "></script>"), 0) << path;
      at = close;
    }
    // Searches the whole page, so visible text such as "turn on" fails as well as an onclick
    // attribute.
    EXPECT_EQ(page->find(" on"), std::string::npos) << path << " has an event-handler attribute";
  }
}

TEST(AppContextTest, WindowsGetOnlyTheirFacilities) {
  struct Case {
    const char* label;
    bool exists;
    bool native_dialogs;
    bool url_opener;
  };
  const Case kCases[] = {
      {"main", true, true, true},    {"settings", true, true, false}, {"sensitive", true, false, false},
      {"Main", false, false, false}, {"", false, false, false},
  };
  for (const auto& c : kCases) {
    auto grants = window_grants(c.label);
    ASSERT_EQ(grants.has_value(), c.exists) << c.label;
    // Unknown labels, "Main" among them because case counts, get no grants, so there are no fields
    // to read.
    if (!grants) continue;
    EXPECT_TRUE(grants->core_defaults) << c.label;
    EXPECT_EQ(grants->native_dialogs, c.native_dialogs) << c.label;
    EXPECT_EQ(grants->url_opener, c.url_opener) << c.label;
  }
  const std::vector<std::string_view> patterns(url_opener_patterns().begin(), url_opener_patterns().end());
  EXPECT_EQ(patterns, (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

}  // namespace
}  // namespace app_context_test
}  // namespace quorin::desktop::app_context
