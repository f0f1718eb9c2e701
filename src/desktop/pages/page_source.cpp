/*
 * Answers page requests from a PageSource: serve_page checks the URI's origin, strips query and
 * fragment, loads the file and maps the outcome to a status. EmbeddedPageSource does the loading
 * by table lookup and decompression.
 */
#include "desktop/pages/page_source.hpp"

#include "core/url.hpp"
#include "desktop/pages/app_context.hpp"

namespace quorin::desktop::pages {
namespace {

PageResponse plain_text(int status, std::string body) {
  return {status, "text/plain; charset=utf-8", std::move(body), std::nullopt};
}

std::string content_type_of(std::string_view mime_type) {
  std::string type(mime_type);
  if (type.starts_with("text/")) type += "; charset=utf-8";
  return type;
}

}  // namespace

std::expected<std::optional<PageFile>, std::string> EmbeddedPageSource::load(std::string_view path) const {
  const auto* asset = app_context::find_asset(path);
  // A missing file is a success holding nothing, not an error; serve_page relies on this to tell
  // 404 from 500.
  if (asset == nullptr) return std::optional<PageFile>();
  auto body = app_context::decompress(*asset);
  if (!body) return std::unexpected(body.error());
  return PageFile{std::move(*body), std::string(asset->mime_type)};
}

PageResponse serve_page(const PageSource& source, std::string_view uri) {
  auto parsed = core::parse_url(uri);
  if (!parsed || parsed->scheme != app_context::kPageScheme || parsed->host != app_context::kPageSchemeHost ||
      parsed->port) {
    return plain_text(404, "Not found");
  }
  std::string_view path = parsed->rest;
  // "/index.html?x=1#top" becomes "/index.html"; with neither mark, npos keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  auto file = source.load(path);
  if (!file) return plain_text(500, file.error());
  if (!*file) return plain_text(404, "Not found");
  PageResponse response{200, content_type_of((*file)->mime_type), std::move((*file)->body), std::nullopt};
  // Tests the file's bare type, because the response's content type already carries the charset
  // suffix.
  if ((*file)->mime_type == "text/html")
    response.content_security_policy = app_context::served_content_security_policy();
  return response;
}

}  // namespace quorin::desktop::pages
