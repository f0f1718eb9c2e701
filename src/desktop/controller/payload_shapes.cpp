/*
 * Decides whether a decrypted payload can be handed to the editor, by trying each accepted shape
 * in turn and then checking its attachment references. The payload is only read, never changed.
 */
#include "desktop/controller/payload_shapes.hpp"

#include "core/json_reader.hpp"
#include "core/shared_attachments.hpp"
#include "core/state.hpp"
#include "desktop/editor/editor_bridge_records.hpp"

namespace quorin::desktop {

namespace vault_flows {

std::optional<std::vector<std::string>> read_string_list(std::span<const std::uint8_t> payload) {
  core::TextSource source(payload);
  std::vector<std::string> texts;
  source.begin_array();
  while (source.next_element()) texts.push_back(core::expect_string(source));
  // Errors are not looked at inside the loop but once here, so a list that breaks off midway
  // yields nothing instead of its first texts.
  source.finish();
  if (!source.ok()) return std::nullopt;
  return texts;
}

}  // namespace vault_flows

std::expected<void, std::string> validate_payload_shape(std::span<const std::uint8_t> payload) {
  // An empty payload is accepted before any reader could reject it as broken JSON.
  if (payload.empty()) return {};
  if (core::check_notebook_state(payload)) return {};
  if (LegacyNotesPayload::from_json_bytes(payload)) return {};
  if (vault_flows::read_string_list(payload)) return {};
  return std::unexpected("Invalid vault payload structure.");
}

std::expected<void, std::string> validate_payload_expansion(std::span<const std::uint8_t> payload) {
  auto checked = core::check_shared_attachments(payload);
  // A payload of another shape (legacy notes) holds no references at all.
  if (checked || checked.error() == core::CoreError::Kind::Json) return {};
  return std::unexpected("Could not decode vault state: " + checked.error().message());
}

std::expected<void, std::string> validate_initial_vault_data(std::span<const std::uint8_t> payload) {
  // The shape has to be checked too, because validate_payload_expansion lets a JSON error pass.
  if (auto shape = validate_payload_shape(payload); !shape) return shape;
  return validate_payload_expansion(payload);
}

}  // namespace quorin::desktop
