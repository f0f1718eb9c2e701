// The main page's answer to a dialog, as the value of "response" in the body
// of `dialog_reply`. Whatever it holds is read or refused with a text, and
// the diagnostic form of what is read never depends on a typed secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "desktop/dialogs/dialog_records.hpp"
#include "desktop/shell/ipc_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorin::desktop;
  const std::string body = "{\"response\":" + std::string(reinterpret_cast<const char*>(data), size) + "}";
  auto payload = shell::ipc::arguments_from_body(body);
  if (!payload || !payload->contains("response")) return 0;
  auto response = read_dialog_response((*payload)["response"]);
  if (!response) {
    if (response.error().empty()) __builtin_trap();
    return 0;
  }
  (void)kind_name(*response);
  const std::string shown = debug_text(*response);
  std::visit(
      [](auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, DialogResponse::Text>) kind.value = quorin::core::SecretString("x");
        if constexpr (std::is_same_v<Kind, DialogResponse::S3Configured>) {
          kind.typed_secret = quorin::core::SecretString("x");
        }
      },
      response->kind);
  if (debug_text(*response) != shown) __builtin_trap();
  return 0;
}
