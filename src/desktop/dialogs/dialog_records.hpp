// The records that the back end and the pages exchange for dialogs and the two
// secondary windows: the questions asked of the main page (DialogRequest, sent
// inside DialogEmitPayload), the answer it gives (DialogResponse), the camera
// preview frame, the sensitive-material view and the two sync cards.
//
// The back end only writes the requests, views and cards (compact JSON, keys in
// a fixed order, every key written, null for an absent value) and only reads
// the response, from an already parsed value. Plain values; move them between
// threads freely. Fields that carry recovery words, PINs, typed secrets or a QR
// image of them are held in wiping buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_writer.hpp"
#include "core/secret.hpp"
#include "core/sync/sync_settings.hpp"
#include "core/unlock_config.hpp"

namespace quorin::desktop {

// The bucket-usage card.
struct UsageViewDto {
  std::string title;
  std::string breakdown;
  std::string warning;
  std::optional<double> fraction;  // 0 to 1, or none without a soft limit
  std::string severity;
  // When the figures were measured (or last counted up by this device's
  // uploads), milliseconds since the Unix epoch; none before a measurement.
  std::optional<std::int64_t> measured_at;

  // The card for the last measured usage, or the "not measured yet" card.
  [[nodiscard]] static UsageViewDto from_bucket_usage(const std::optional<core::sync::BucketStorageUsage>& usage);

  friend bool operator==(const UsageViewDto&, const UsageViewDto&) = default;
};

// The instant-sync card.
struct InstantSyncViewDto {
  bool enabled = false;
  std::string custom_url;
  std::string default_url;
  std::optional<std::string> invalid_url;
  std::string status_text;

  friend bool operator==(const InstantSyncViewDto&, const InstantSyncViewDto&) = default;
};

// A question the back end asks the main page.
struct DialogRequest {
  struct SetupVault {
    bool has_legacy_notes = false;
  };
  struct Login {
    bool biometric_available = false;
    bool is_macos = false;
  };
  struct SetupMainPin {
    bool is_legacy_upgrade = false;
  };
  struct SetupDecoyVault {};
  struct SetupBiometricTarget {
    bool has_decoy = false;
    bool is_macos = false;
  };
  struct RecoveryEntry {
    std::string title;
    std::string subtitle;
    std::string action_title;
    bool verify_only = false;
  };
  struct SyncSettingsOverview {
    bool is_s3 = false;
    std::string bucket;
    std::string prefix;
    std::string endpoint;
    std::optional<std::string> status_message;
    std::optional<UsageViewDto> usage;
    std::optional<InstantSyncViewDto> instant_sync;
  };
  struct ConfirmDisconnectSync {
    bool is_macos = false;
  };
  struct JoinSyncChoice {};
  struct ConfigureS3 {
    std::optional<core::sync::S3SyncConfig> initial_config;
    bool has_saved_secret = false;
  };
  struct ChooseVaultId {
    std::vector<std::string> vault_ids;
  };
  struct ImportPairingQr {
    bool camera_available = false;
  };
  struct EnterPairingPin {
    std::optional<std::string> error_message;  // why the last PIN failed
  };
  struct ConfirmReplaceVault {
    bool restoring_previous = false;
    std::string open_fingerprint;
    std::string incoming_fingerprint;
    bool has_previous_vault = false;
    bool keeps_sync = false;
    bool had_sync = false;
  };
  struct SyncDetachedNotice {};
  struct Notice {
    std::string title;
    std::string message;
    bool is_error = false;
  };

  using Kind = std::variant<SetupVault, Login, SetupMainPin, SetupDecoyVault, SetupBiometricTarget, RecoveryEntry,
                            SyncSettingsOverview, ConfirmDisconnectSync, JoinSyncChoice, ConfigureS3, ChooseVaultId,
                            ImportPairingQr, EnterPairingPin, ConfirmReplaceVault, SyncDetachedNotice, Notice>;
  Kind kind;
};

// The payload of the "quorin://dialog" event.
struct DialogEmitPayload {
  std::uint64_t id = 0;  // the request's id in the dialog registry
  DialogRequest request;
};

// The main page's answer to a DialogRequest.
struct DialogResponse {
  struct Cancelled {};
  struct Confirmed {
    bool confirmed = false;
  };
  struct Choice {
    std::string action;
  };
  struct Text {
    core::SecretString value;  // a PIN, recovery words, a vault id or a pairing payload
  };
  struct BiometricConfig {
    core::BiometricTarget target = core::BiometricTarget::None;
    bool allow_password_fallback = false;
  };
  struct S3Configured {
    core::sync::S3SyncConfig config;
    core::SecretString typed_secret;
  };

  using Kind = std::variant<Cancelled, Confirmed, Choice, Text, BiometricConfig, S3Configured>;
  Kind kind;
};

// The payload of the "quorin://camera-frame" event.
struct CameraFramePayload {
  std::string data_url;
};

// What the sensitive-material window shows.
struct SensitiveSessionView {
  struct SaveRecovery {
    std::vector<core::SecretString> words;
    std::string fingerprint;
    std::optional<core::SecretString> qr_data_url;
    std::array<std::size_t, 2> spot_positions{};  // the two words the user must type again
  };
  struct RevealRecovery {
    std::optional<std::vector<core::SecretString>> words;
    std::optional<core::SecretString> legacy_code;  // the older hexadecimal recovery code
    std::string fingerprint;
    std::optional<core::SecretString> qr_data_url;
    std::uint32_t auto_hide_seconds = 0;
  };
  struct PairingQr {
    bool is_full_mode = false;  // the code carries the vault key too
    std::optional<core::SecretString> qr_data_url;
    std::optional<core::SecretString> formatted_pin;
    std::uint32_t auto_hide_seconds = 0;
    std::optional<std::string> error_message;
  };

  using Kind = std::variant<SaveRecovery, RevealRecovery, PairingQr>;
  Kind kind;
};

// The "kind" texts.
[[nodiscard]] std::string_view kind_name(const DialogRequest& request);
[[nodiscard]] std::string_view kind_name(const DialogResponse& response);
[[nodiscard]] std::string_view kind_name(const SensitiveSessionView& view);

// Writers into a record being written (the settings window's state embeds the cards).
void write_json(const UsageViewDto& usage, core::JsonWriter& writer);
void write_json(const InstantSyncViewDto& card, core::JsonWriter& writer);
void write_json(const DialogRequest& request, core::JsonWriter& writer);
void write_json(const DialogEmitPayload& payload, core::JsonWriter& writer);
void write_json(const CameraFramePayload& payload, core::JsonWriter& writer);
void write_json(const SensitiveSessionView& view, core::JsonWriter& writer);

// Whole records as compact JSON text.
[[nodiscard]] core::SecretBytes to_compact_json(const UsageViewDto& usage);
[[nodiscard]] core::SecretBytes to_compact_json(const InstantSyncViewDto& card);
[[nodiscard]] core::SecretBytes to_compact_json(const DialogRequest& request);
[[nodiscard]] core::SecretBytes to_compact_json(const DialogEmitPayload& payload);
[[nodiscard]] core::SecretBytes to_compact_json(const CameraFramePayload& payload);
[[nodiscard]] core::SecretBytes to_compact_json(const SensitiveSessionView& view);

// Reads the argument "response" of `dialog_reply`: an object with "kind" and
// the kind's members, or an array of the kind and its fields in order. The
// error is the reader's message ("missing field `kind`", "unknown variant
// `x`, expected one of ...", "invalid length N, expected struct variant ...").
[[nodiscard]] std::expected<DialogResponse, std::string> read_dialog_response(const nlohmann::json& value);

// The diagnostic form ("Cancelled", "Confirmed { confirmed: true }", ...).
// Typed texts and secrets are shown as <redacted>.
[[nodiscard]] std::string debug_text(const DialogResponse& response);

}  // namespace quorin::desktop
