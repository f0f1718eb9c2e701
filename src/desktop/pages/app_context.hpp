// The application context: the product's identity, the origin the pages are
// served from, the content-security policy of every page, the table of
// embedded pages (generated at build time from the web folder, each page one
// zstd frame) with the hashes of its scripts, and which window may use which
// of the shell's own facilities.
//
// Everything here is fixed at build time and immutable; call it from any
// thread. Nothing in here touches GTK or WebKit, so the shell serves what this
// table holds and the tests read the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorin::desktop::app_context {

// Identity.
inline constexpr std::string_view kProductName = "QuorinNote";
inline constexpr std::string_view kBundleIdentifier = "com.vantermoor.quorinnote";
inline constexpr std::string_view kPackageName = "quorin-desktop";
// The product version of the build ("1.0.0").
[[nodiscard]] std::string_view version();

// The pages are served from "quorin://localhost/<file>", the custom scheme the
// shell registers on its web context, and from nowhere else: the navigation
// filter, the invocation's origin check and the page API's injection admit
// that one origin only.
inline constexpr std::string_view kPageScheme = "quorin";
inline constexpr std::string_view kPageSchemeHost = "localhost";
inline constexpr std::string_view kPageOrigin = "quorin://localhost";
// The page API is injected into documents matching this pattern only.
inline constexpr std::string_view kPageUriPattern = "quorin://localhost/*";

// The policy delivered with every page, before the script hashes are added.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src data:; "
    "media-src quorin-media: http://quorin-media.localhost; connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// One page file as stored in the executable.
struct EmbeddedAsset {
  std::string_view path;                     // "/index.html": the file name behind a slash
  std::string_view mime_type;                // "text/html", "text/javascript" or "text/css"
  std::span<const std::uint8_t> compressed;  // one zstd frame
  std::size_t plain_size;
};

// The page files of web/, in the order of the table.
[[nodiscard]] std::span<const EmbeddedAsset> assets();
// The file at `path` ("/index.html"), or nullptr.
[[nodiscard]] const EmbeddedAsset* find_asset(std::string_view path);
// The file's bytes exactly as written in the web folder. Fails only when the
// stored frame is damaged.
[[nodiscard]] std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// "'sha256-<base64 of the SHA-256 of the script's bytes>'" for each script
// file, sorted.
[[nodiscard]] std::span<const std::string_view> script_hashes();
// The policy as served: the script hashes added to the script-src directive.
[[nodiscard]] std::string served_content_security_policy();

// The shell's own facilities a window's page may use. The application's IPC
// commands check their window themselves and are not governed by this.
struct WindowGrants {
  bool core_defaults = false;   // events, window, menu, path and resource basics
  bool native_dialogs = false;  // message, open and save dialogs
  bool url_opener = false;      // opening a URL, revealing a file
};
// The grants of "main", "settings" or "sensitive"; none for any other label.
[[nodiscard]] std::optional<WindowGrants> window_grants(std::string_view label);
// The URL opener opens only URLs matching these patterns ("*": any text).
[[nodiscard]] std::span<const std::string_view> url_opener_patterns();

}  // namespace quorin::desktop::app_context
