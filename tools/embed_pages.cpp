// Build-time generator of the embedded page table.
//
// Reads the page files named on the command line from the web folder, joins
// the sources each one includes (desktop/pages/page_joins.hpp), stores each
// as one zstd frame, computes the content-security policy hash of every
// script from its exact bytes, and writes a C++ source that defines the asset
// table, the sorted script hashes and the product version. Run by the build
// whenever a page file changes, so the hashes always match what is served.
//
// Usage: quorin_embed_pages <output.cpp> <version> <web folder> <file name>...

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/pages/page_joins.hpp"

namespace {

constexpr int kCompressionLevel = 19;

struct Asset {
  std::string path;  // "/" followed by the file name
  std::string mime_type;
  std::string plain;
  std::string compressed;
};

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The media type the pages are served with, by extension.
std::optional<std::string> mime_type_for(std::string_view name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".css")) return "text/css";
  return std::nullopt;
}

// One frame with its content size and a checksum, so damage is detected when
// the page is served rather than handed to the web view.
std::optional<std::string> compress(const std::string& plain) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (!context) return std::nullopt;
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1));
  std::size_t size = 0;
  if (ok) {
    size = ZSTD_compress2(context, out.data(), out.size(), plain.data(), plain.size());
    ok = !ZSTD_isError(size);
  }
  ZSTD_freeCCtx(context);
  if (!ok) return std::nullopt;
  out.resize(size);
  return out;
}

// "'sha256-" + standard base64 of the digest + "'".
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string byte_array(const std::string& bytes) {
  std::ostringstream out;
  char buffer[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "0x%02x,", static_cast<unsigned char>(bytes[i]));
    out << (i % 16 == 0 ? "\n    " : "") << buffer;
  }
  return out.str();
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& hashes,
                     std::string_view version) {
  std::ostringstream out;
  out << "// Generated at build time by tools/embed_pages.cpp from the web folder. Do not edit.\n"
         "#include \"desktop/pages/app_context.hpp\"\n\n"
         "#include <array>\n\n"
         "namespace quorin::desktop::app_context {\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << ": " << assets[i].plain.size() << " bytes, stored in "
        << assets[i].compressed.size() << ".\n"
        << "constexpr std::uint8_t kAsset" << i << "[] = {" << byte_array(assets[i].compressed) << "\n};\n\n";
  }
  out << "constexpr std::array<EmbeddedAsset, " << assets.size() << "> kAssets = {{\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << cpp_string_literal(assets[i].path) << ", " << cpp_string_literal(assets[i].mime_type)
        << ", kAsset" << i << ", " << assets[i].plain.size() << "},\n";
  }
  out << "}};\n\n"
      << "constexpr std::array<std::string_view, " << hashes.size() << "> kScriptHashes = {\n";
  for (const auto& hash : hashes) out << "    " << cpp_string_literal(hash) << ",\n";
  out << "};\n\n"
      << "}  // namespace\n\n"
      << "std::string_view version() { return " << cpp_string_literal(version) << "; }\n"
      << "std::span<const EmbeddedAsset> assets() { return kAssets; }\n"
      << "std::span<const std::string_view> script_hashes() { return kScriptHashes; }\n\n"
      << "}  // namespace quorin::desktop::app_context\n";
  return out.str();
}

// Written beside the target and renamed over it, so an interrupted build
// never leaves a half-written table behind.
bool write_whole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <output.cpp> <version> <web folder> <file name>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path output = argv[1];
  const std::string_view version = argv[2];
  const std::filesystem::path web = argv[3];

  std::vector<Asset> assets;
  std::vector<std::string> hashes;
  for (int i = 4; i < argc; ++i) {
    const std::string name = argv[i];
    auto mime_type = mime_type_for(name);
    if (!mime_type) {
      std::fprintf(stderr, "%s: no media type for this extension\n", name.c_str());
      return 1;
    }
    auto source = read_file(web / name);
    if (!source) {
      std::fprintf(stderr, "%s: cannot read\n", (web / name).c_str());
      return 1;
    }
    auto plain = quorin::desktop::pages::join_page_source(
        *source, [&web](std::string_view relative) { return read_file(web / relative); });
    if (!plain) {
      std::fprintf(stderr, "%s: %s\n", (web / name).c_str(), plain.error().c_str());
      return 1;
    }
    auto compressed = compress(*plain);
    if (!compressed) {
      std::fprintf(stderr, "%s: compression failed\n", name.c_str());
      return 1;
    }
    if (*mime_type == "text/javascript") hashes.push_back(csp_hash(*plain));
    assets.push_back({"/" + name, *mime_type, std::move(*plain), std::move(*compressed)});
  }
  std::sort(hashes.begin(), hashes.end());

  if (!write_whole(output, generate(assets, hashes, version))) {
    std::fprintf(stderr, "%s: cannot write\n", output.c_str());
    return 1;
  }
  return 0;
}
