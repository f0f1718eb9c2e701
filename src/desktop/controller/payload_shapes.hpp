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
[[nodiscard]] std::expected<void, std::string> validate_payload_shape(std::span<const std::uint8_t> payload);

// Whether the notes of a decrypted payload can be read whole: their versions'
// attachment references (core/shared_attachments.hpp) stay within the
// vault's limits; "Could not decode vault state: " and the cause otherwise.
// Costs a reading of the notes only when the payload holds a reference.
[[nodiscard]] std::expected<void, std::string> validate_payload_expansion(std::span<const std::uint8_t> payload);

// Both of the above: the vault opens onto its notes, or says why not.
[[nodiscard]] std::expected<void, std::string> validate_initial_vault_data(std::span<const std::uint8_t> payload);

}  // namespace quorin::desktop
