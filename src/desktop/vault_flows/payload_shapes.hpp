// The shapes a decrypted vault payload may have besides a notebook: the
// legacy plaintext notes as a bare list of HTML texts. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorin::desktop::vault_flows {

// The whole payload read strictly as a JSON list of strings, or nothing.
[[nodiscard]] std::optional<std::vector<std::string>> read_string_list(std::span<const std::uint8_t> payload);

}  // namespace quorin::desktop::vault_flows
