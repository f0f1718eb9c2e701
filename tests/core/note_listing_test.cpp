// What a note's row shows, read from its sanitised body: the first paragraph
// or list item as the page cuts it, and the tags as the page finds them.
#include "core/note_listing.hpp"

#include <gtest/gtest.h>

namespace quorin::core {
namespace note_listing_test {
namespace {

TEST(NoteListingTest, ReadsTheFirstParagraphAndTheTagsAsTheRowShowsThem) {
  struct Case {
    const char* what;
    std::string body;
    std::string excerpt;
    std::vector<std::string> tags;
  };
  const Case kCases[] = {
      {"the first paragraph, trimmed, entities decoded",
       "<h1>Head</h1><p>  Fish &amp; chips <b>today</b>\n</p><p>x</p>",
       "Fish & chips today",
       {}},
      {"a list item before any paragraph", "<ul><li>milk</li><li>eggs</li></ul><p>later</p>", "milk", {}},
      {"a nested item belongs to the first item", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "ab", {}},
      {"no paragraph at all", "<div>loose text</div>", "", {}},
      {"tags once per lower-cased form, first spelling first",
       "<p>Plan #Trip and #trip, #Café_2 then #TRIP.</p>",
       "Plan #Trip and #trip, #Café_2 then #TRIP.",
       {"#Trip", "#Café_2"}},
      {"a tag never runs across blocks, images or line breaks",
       "<p>#one</p><p>two#three</p><div>#four<br>five</div><p>#six<img src=\"data:image/png;base64,AA\">seven</p>",
       "#one",
       {"#one", "#four", "#six"}},
      {"no tag inside a word or after another #", "<p>a#b ##c #</p>", "a#b ##c #", {}},
      {"a # right after a tag starts none", "<p>#a#b #c##d</p>", "#a#b #c##d", {"#a", "#c"}},
      {"the character before a # is read whole, whatever its length",
       "<p>é#x 数#y 😀#z …#w →#v</p>",
       "é#x 数#y 😀#z …#w →#v",
       {"#z", "#w", "#v"}},
      {"a broken sequence before a # is no letter", "<p>\xC3#a \xE2\x80#b</p>", "\xC3#a \xE2\x80#b", {"#a", "#b"}},
      {"a tag ends at a character that is no letter, mark or number",
       "<p>#über-alles #数字123!</p>",
       "#über-alles #数字123!",
       {"#über", "#数字123"}},
      {"text of escaped markup is text", "<p>&lt;b&gt;#not-a-tag&lt;/b&gt;</p>", "<b>#not-a-tag</b>", {"#not"}},
  };
  for (const auto& c : kCases) {
    const NoteListing listing = list_note_body(c.body);
    EXPECT_EQ(listing.excerpt, c.excerpt) << c.what;
    EXPECT_EQ(listing.tags, c.tags) << c.what;
  }
}

TEST(NoteListingTest, CutsTheRowTextAtItsLimitNeverInsideACharacter) {
  const std::string exact(kRowTextLimit, 'a');
  EXPECT_EQ(row_text(exact), exact);
  EXPECT_EQ(row_text(exact + "b"), exact + "…");
  // A character outside the Basic Multilingual Plane takes two code units:
  // one that would straddle the limit is left out whole.
  const std::string before(kRowTextLimit - 1, 'a');
  EXPECT_EQ(row_text(before + "😀z"), before + "…");
  // Two-byte characters count once each.
  std::string accents;
  for (std::size_t i = 0; i < kRowTextLimit; ++i) accents += "é";
  EXPECT_EQ(row_text(accents), accents);

  // A first paragraph of megabytes is cut the same way, and its trailing
  // white space never counts.
  const std::string long_paragraph = "<p>" + std::string(3'000'000, 'x') + "</p>";
  EXPECT_EQ(list_note_body(long_paragraph).excerpt, std::string(kRowTextLimit, 'x') + "…");
  EXPECT_EQ(list_note_body("<p>short" + std::string(5000, ' ') + "</p>").excerpt, "short");
}

}  // namespace
}  // namespace note_listing_test
}  // namespace quorin::core
