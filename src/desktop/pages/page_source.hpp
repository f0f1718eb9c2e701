// Where the page scheme's files come from, and how one request for
// "quorin://localhost/<file>" is answered: status, content type, body and, on
// HTML pages, the content-security policy header. The production source is
// the embedded page table; tests plug in pages of their own, and the same
// policy is served with them.
//
// Sources are immutable after construction and may be called from any thread;
// serve_page is a pure function.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::desktop::pages {

struct PageFile {
  std::string body;
  std::string mime_type;  // "text/html", "text/javascript", ...
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // The file at `path` ("/index.html"); nothing when there is none; an error
  // text when it exists but cannot be read.
  [[nodiscard]] virtual std::expected<std::optional<PageFile>, std::string> load(std::string_view path) const = 0;
};

// The pages embedded in the executable.
class EmbeddedPageSource final : public PageSource {
 public:
  [[nodiscard]] std::expected<std::optional<PageFile>, std::string> load(std::string_view path) const override;
};

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // set on HTML pages only
};

// Answers one page request: 404 for another host or a missing file (the query
// and fragment are ignored), 500 for a damaged file, else the file with its
// type (text types marked UTF-8) and, for HTML, the served policy.
[[nodiscard]] PageResponse serve_page(const PageSource& source, std::string_view uri);

}  // namespace quorin::desktop::pages
