// The shapes a decrypted vault payload may have: a notebook, the legacy notes
// record, or the legacy plaintext notes as a bare list of HTML texts; and the
// check every flow makes before the editor is given a payload. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorin::desktop {

namespace vault_flows {

// The whole payload read strictly as a JSON list of strings, or nothing.
[[nodiscard]] std::optional<std::vector<std::string>> read_string_list(std::span<const std::uint8_t> payload);

}  // namespace vault_flows

// Whether a decrypted payload has a shape the editor can start from;
// "Invalid vault payload structure." otherwise.
[[nodiscard]] std::expected<void, std::string> validate_initial_vault_data(std::span<const std::uint8_t> payload);

}  // namespace quorin::desktop
