// The JSON records that the back end and the editor page exchange outside the
// dialogs: the editor's start-up answer (BootstrapPayload), the legacy
// plaintext notes that the page migrates (LegacyNotesPayload) and the payloads
// of the editor's events (status line aside, which is a bare string).
//
// Writers give compact JSON with the keys in declared order and every key
// written (null for an absent value), or the same record as a value tree for
// the shell's events and replies. Plain values; stateless functions, safe from
// any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"
#include "core/state.hpp"
#include "platform/system_environment.hpp"

namespace quorin::desktop {

// The platform name the pages are told; they show Ctrl, not the Command key.
inline constexpr std::string_view kBootstrapPlatform = "linux";

// The answer of bootstrap_editor. "platform" is not a field: it is always
// kBootstrapPlatform.
struct BootstrapPayload {
  bool launch_draft = false;
  // A notebook state, a legacy-notes payload for the page to migrate, or
  // another value passed on unchanged.
  std::optional<nlohmann::json> initial_notes;
  // In place of `initial_notes` when the page takes the bodies later: the
  // notebook listed without them (listed_notebook.hpp), written as it is.
  std::optional<core::SecretBytes> listed_notes;
  std::optional<std::string> selected_note_id;
  bool initial_syncing = false;
  bool has_sync = false;
  std::string device_name;
  std::string locale;
  platform::DateLocaleConfig date_locale;
  bool show_video_previews = false;
  bool can_record_video = false;
};

[[nodiscard]] core::SecretBytes to_compact_json(const BootstrapPayload& payload);
// The same members as a JSON value.
[[nodiscard]] nlohmann::json to_json_value(const BootstrapPayload& payload);

// The notes of the legacy plaintext format: one HTML body per note and the
// time (milliseconds since the epoch) they are dated with.
struct LegacyNotesPayload {
  std::vector<std::string> legacy_notes;
  std::int64_t legacy_date = 0;

  // Strict: the whole input is one object with both keys (a repeated key is
  // refused, others are ignored) or the array [legacyNotes, legacyDate];
  // only white space may surround it.
  [[nodiscard]] static core::JsonResult<LegacyNotesPayload> from_json_bytes(std::span<const std::uint8_t> bytes);
  [[nodiscard]] core::SecretBytes to_json_bytes() const;
  [[nodiscard]] nlohmann::json to_json_value() const;

  friend bool operator==(const LegacyNotesPayload&, const LegacyNotesPayload&) = default;
};

// The payload of "quorin://sync-progress".
struct SyncProgressEvent {
  bool has_sync = false;
  bool syncing = false;
  bool block_editing = false;
};

// The payload of "quorin://dialog-notice".
struct DialogNoticeEvent {
  std::string kind;
  std::string message;
};

// The payload of "quorin://rpc": one page request.
struct RpcRequestEvent {
  std::uint64_t id = 0;
  std::string method;
  nlohmann::json args;
};

// Compact JSON in declared key order, as the events carry them.
[[nodiscard]] std::string to_compact_json(const SyncProgressEvent& event);
[[nodiscard]] std::string to_compact_json(const DialogNoticeEvent& event);
[[nodiscard]] std::string to_compact_json(const RpcRequestEvent& event);

}  // namespace quorin::desktop
