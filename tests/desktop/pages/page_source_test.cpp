/*
 * Checks how serve_page turns a URL and the answer of a PageSource into status, content type, body
 * and policy. The first test uses a small fixed source, so that a missing and a damaged file can
 * be had at will; the second sends each entry of the real table through EmbeddedPageSource.
 */
#include "desktop/pages/page_source.hpp"

#include <gtest/gtest.h>

#include "desktop/pages/app_context.hpp"

namespace quorin::desktop::pages {
namespace page_source_test {
namespace {

// Gives the three outcomes a source can have: a file, an empty optional for an unknown path
// (served as 404), and an error, whose text becomes the body of a 500.
class TwoPages final : public PageSource {
 public:
  std::expected<std::optional<PageFile>, std::string> load(std::string_view path) const override {
    if (path == "/page.html") return PageFile{"<p>page</p>", "text/html"};
    if (path == "/app.js") return PageFile{"1;", "text/javascript"};
    if (path == "/broken.css") return std::unexpected(std::string("Embedded page /broken.css is damaged."));
    return std::optional<PageFile>();
  }
};

TEST(PageSourceTest, ServesFilesOfTheAppOriginWithThePolicyOnPages) {
  struct Case {
    const char* uri;
    int status;
    const char* content_type;
    const char* body;
    bool policy;
  };
  // Paths are matched exactly by TwoPages, so the case with ?w=main#top passes only if query and
  // fragment are cut off before load(). Another host or port gets 404 although /page.html exists.
  const Case kCases[] = {
      {"quorin://localhost/page.html", 200, "text/html; charset=utf-8", "<p>page</p>", true},
      {"quorin://localhost/page.html?w=main#top", 200, "text/html; charset=utf-8", "<p>page</p>", true},
      {"quorin://localhost/app.js", 200, "text/javascript; charset=utf-8", "1;", false},
      {"quorin://localhost/missing.html", 404, "text/plain; charset=utf-8", "Not found", false},
      {"quorin://localhost/", 404, "text/plain; charset=utf-8", "Not found", false},
      {"quorin://other/page.html", 404, "text/plain; charset=utf-8", "Not found", false},
      {"quorin://localhost:8080/page.html", 404, "text/plain; charset=utf-8", "Not found", false},
      {"quorin://localhost/broken.css", 500, "text/plain; charset=utf-8", "Embedded page /broken.css is damaged.",
       false},
  };
  TwoPages pages;
  for (const auto& c : kCases) {
    PageResponse response = serve_page(pages, c.uri);
    EXPECT_EQ(response.status, c.status) << c.uri;
    EXPECT_EQ(response.content_type, c.content_type) << c.uri;
    EXPECT_EQ(response.body, c.body) << c.uri;
    if (c.policy) {
      EXPECT_EQ(response.content_security_policy, app_context::served_content_security_policy()) << c.uri;
    } else {
      EXPECT_FALSE(response.content_security_policy.has_value()) << c.uri;
    }
  }
}

TEST(PageSourceTest, EmbeddedSourceServesEveryTableFileExactly) {
  EmbeddedPageSource pages;
  for (const auto& asset : app_context::assets()) {
    auto plain = app_context::decompress(asset);
    ASSERT_TRUE(plain.has_value());
    PageResponse response = serve_page(pages, "quorin://localhost" + std::string(asset.path));
    EXPECT_EQ(response.status, 200) << asset.path;
    EXPECT_EQ(response.body, *plain) << asset.path;
    // Only the start is compared, because the response adds "; charset=utf-8" to the table's type.
    EXPECT_TRUE(response.content_type.starts_with(asset.mime_type)) << asset.path;
    EXPECT_EQ(response.content_security_policy.has_value(), asset.mime_type == "text/html") << asset.path;
  }
}

}  // namespace
}  // namespace page_source_test
}  // namespace quorin::desktop::pages
