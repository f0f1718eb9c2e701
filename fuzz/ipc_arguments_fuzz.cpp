// A command's arguments as a page sends them: the request body read into the
// argument object, then every argument type decoded from it, one key per
// type and all of them at once. Whatever the page sends gives either the
// decoded values, each of the alternative its type names, or an error text.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "desktop/commands/ipc_arguments.hpp"
#include "desktop/shell/ipc_request.hpp"

namespace {

using quorin::desktop::commands::ArgDecl;
using quorin::desktop::commands::ArgType;

constexpr ArgDecl kDecls[] = {
    {"u64", ArgType::U64},           {"bool", ArgType::Bool},        {"text", ArgType::Text},
    {"secret", ArgType::SecretText}, {"any", ArgType::Any},          {"texts", ArgType::TextList},
    {"bytes", ArgType::ByteList},    {"maybe", ArgType::TextOrNull}, {"response", ArgType::Response},
    {"config", ArgType::S3Config},   {"target", ArgType::Target},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorin::desktop::commands::decode_arguments;
  auto payload =
      quorin::desktop::shell::ipc::arguments_from_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;
  for (const ArgDecl& decl : kDecls) {
    nlohmann::json copy = *payload;
    auto args = decode_arguments("fuzz", std::span<const ArgDecl>(&decl, 1), copy);
    if (args && (args->size() != 1 || (*args)[0].index() != static_cast<std::size_t>(decl.type))) __builtin_trap();
    if (!args && args.error().empty()) __builtin_trap();
  }
  auto all = decode_arguments("fuzz", kDecls, *payload);
  if (all && all->size() != std::size(kDecls)) __builtin_trap();
  return 0;
}
