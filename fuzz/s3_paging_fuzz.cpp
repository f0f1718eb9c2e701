// The S3 paging loops (the vault listing and the discovery of vault folders)
// against a server scripted by the input: the pages it answers with, in
// order, the last one again once they run out. Whatever the server says, a
// listing must end, after at most one page per entry the ceiling allows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/s3/s3_sync_backend.hpp"

namespace {

using namespace quorin::core;

// Pages are separated by a line holding only "~~".
std::vector<Bytes> split_pages(std::string_view text) {
  std::vector<Bytes> pages;
  for (;;) {
    const std::size_t cut = text.find("\n~~\n");
    const std::string_view page = text.substr(0, cut);
    pages.emplace_back(page.begin(), page.end());
    if (cut == std::string_view::npos) return pages;
    text.remove_prefix(cut + 4);
  }
}

class ScriptedPages final : public s3::S3HttpTransport {
 public:
  explicit ScriptedPages(std::vector<Bytes> pages) : pages_(std::move(pages)) {}
  CoreResult<s3::S3HttpResponse> perform(const s3::S3HttpRequest&) override {
    // One page per entry the ceiling allows, and one more: a loop past that
    // would never have ended.
    if (++requests_ > 50'002) __builtin_trap();
    const Bytes& page = pages_[std::min(next_, pages_.size() - 1)];
    ++next_;
    return s3::S3HttpResponse{200, {}, page};
  }

 private:
  std::vector<Bytes> pages_;
  std::size_t next_ = 0;
  std::size_t requests_ = 0;
};

sync::S3SyncConfig settings() {
  sync::S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.bucket = "b";
  config.path_style = true;
  config.access_key_id = "AKID";
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Bytes> pages = split_pages(std::string_view(reinterpret_cast<const char*>(data), size));
  const Uuid vault = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  s3::S3SyncBackend backend(settings(), SecretString("secret"), vault, std::make_shared<ScriptedPages>(pages));
  if (auto listed = backend.list(sync::ListScope::WholeVault)) {
    if (listed->size() > 50'000) __builtin_trap();
  }
  (void)s3::S3SyncBackend::discover_vault_ids(settings(), SecretString("secret"),
                                              std::make_shared<ScriptedPages>(pages));
  return 0;
}
