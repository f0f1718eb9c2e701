// Prints what the program serves to its pages, for the page tests: the
// content-security policy exactly as the shell delivers it (script hashes
// included) and the page files as stored in the executable, as one JSON
// object {"policy": text, "pages": [{"path", "type", "text"}]}. The tests
// serve these bytes under this policy, so the pages they drive are the ones
// the program carries. Exits 1 when a stored page is damaged.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "desktop/pages/app_context.hpp"

int main() {
  namespace context = quorin::desktop::app_context;
  nlohmann::json pages = nlohmann::json::array();
  for (const auto& asset : context::assets()) {
    auto text = context::decompress(asset);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
    pages.push_back({{"path", asset.path}, {"type", asset.mime_type}, {"text", std::move(*text)}});
  }
  const nlohmann::json out = {{"policy", context::served_content_security_policy()}, {"pages", std::move(pages)}};
  std::puts(out.dump().c_str());
  return 0;
}
