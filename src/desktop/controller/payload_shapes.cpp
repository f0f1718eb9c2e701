#include "desktop/controller/payload_shapes.hpp"

#include "core/json_reader.hpp"
#include "core/state.hpp"
#include "desktop/editor/editor_bridge_records.hpp"

namespace quorin::desktop {

namespace vault_flows {

std::optional<std::vector<std::string>> read_string_list(std::span<const std::uint8_t> payload) {
  core::TextSource source(payload);
  std::vector<std::string> texts;
  source.begin_array();
  while (source.next_element()) texts.push_back(core::expect_string(source));
  source.finish();
  if (!source.ok()) return std::nullopt;
  return texts;
}

}  // namespace vault_flows

std::expected<void, std::string> validate_initial_vault_data(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return {};
  if (core::check_notebook_state(payload)) return {};
  if (LegacyNotesPayload::from_json_bytes(payload)) return {};
  if (vault_flows::read_string_list(payload)) return {};
  return std::unexpected("Invalid vault payload structure.");
}

}  // namespace quorin::desktop
