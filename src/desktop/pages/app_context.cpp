/*
 * Supplies what the app's windows need to show embedded pages: compressed assets looked up by path
 * and unpacked on request, the content security policy, and the rights of each window by label.
 * The functions keep no state between calls; a caller finds an asset first and then decompresses
 * it.
 */
#include "desktop/pages/app_context.hpp"

#include <zstd.h>

#include <array>

#include "desktop/pages/window_labels.hpp"

namespace quorin::desktop::app_context {
namespace {

constexpr std::string_view kScriptDirective = "script-src 'self'";

constexpr std::array<std::string_view, 4> kUrlOpenerPatterns = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

const EmbeddedAsset* find_asset(std::string_view path) {
  for (const auto& asset : assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  const auto content_size = ZSTD_getFrameContentSize(asset.compressed.data(), asset.compressed.size());
  // Compared before allocating; a frame with an unreadable or unknown size fails here too.
  if (content_size != asset.plain_size)
    return std::unexpected("Embedded page " + std::string(asset.path) + " is damaged.");
  std::string plain(asset.plain_size, '\0');
  const std::size_t written =
      ZSTD_decompress(plain.data(), plain.size(), asset.compressed.data(), asset.compressed.size());
  if (ZSTD_isError(written) || written != asset.plain_size) {
    return std::unexpected("Embedded page " + std::string(asset.path) + " is damaged.");
  }
  return plain;
}

std::string served_content_security_policy() {
  std::string policy(kContentSecurityPolicy);
  std::string hashes;
  for (auto hash : script_hashes()) {
    hashes += ' ';
    hashes += hash;
  }
  const std::size_t at = policy.find(kScriptDirective);
  // Hashes h1 and h2 turn the directive into "script-src 'self' h1 h2", leaving the rest of the
  // policy unchanged.
  policy.insert(at + kScriptDirective.size(), hashes);
  return policy;
}

std::optional<WindowGrants> window_grants(std::string_view label) {
  if (label == kMainWindowLabel) return WindowGrants{true, true, true};
  if (label == kSettingsWindowLabel) return WindowGrants{true, true, false};
  if (label == kSensitiveWindowLabel) return WindowGrants{true, false, false};
  // An unlisted label gets no grants at all, so a new window needs its own line here.
  return std::nullopt;
}

std::span<const std::string_view> url_opener_patterns() {
  return kUrlOpenerPatterns;
}

}  // namespace quorin::desktop::app_context
