// The settings window's state record and its JSON.
#include "desktop/controller/settings_state.hpp"

#include "core/json_writer.hpp"

namespace quorin::desktop {
namespace {

using core::JsonWriter;

// Adds the main form's members to the object that to_compact_json has already opened and closes
// afterwards, so it must run between those two calls. The order of the calls is the key order the
// page receives: a new field of SettingsMainState needs its write at the matching place.
void write_main(const SettingsStateDto::Main& state, JsonWriter& writer) {
  writer.string_member("mode", "main");
  writer.string_member("initialTab", state.initial_tab);
  writer.bool_member("isMacos", state.is_macos);
  writer.string_member("vaultIdShort", state.vault_id_short);
  writer.string_member("fingerprint", state.fingerprint);
  writer.bool_member("hasSealedRecovery", state.has_sealed_recovery);
  writer.bool_member("decoyEnabled", state.decoy_enabled);
  writer.bool_member("biometricAvailable", state.biometric_available);
  writer.string_member("biometricTarget", core::biometric_target_name(state.biometric_target));
  writer.bool_member("macAllowPasswordFallback", state.mac_allow_password_fallback);
  writer.bool_member("isS3", state.is_s3);
  writer.string_member("bucket", state.bucket);
  writer.string_member("prefix", state.prefix);
  writer.string_member("endpoint", state.endpoint);
  writer.key("syncStatusMessage");
  writer.string_or_null(state.sync_status_message);
  writer.bool_member("syncStatusIsError", state.sync_status_is_error);
  writer.key("usage");
  // The key is already out, so both branches must write exactly one value; an absent usage gives
  // "usage":null, not a missing key.
  if (state.usage) {
    write_json(*state.usage, writer);
  } else {
    writer.null();
  }
  writer.key("instantSync");
  if (state.instant_sync) {
    write_json(*state.instant_sync, writer);
  } else {
    writer.null();
  }
}

}  // namespace

core::SecretBytes to_compact_json(const SettingsStateDto& state) {
  core::SecretBytes out;
  JsonWriter writer(out);
  writer.begin_object();
  if (const auto* main = std::get_if<SettingsStateDto::Main>(&state.mode)) {
    write_main(*main, writer);
  } else {
    // The variant has just two alternatives, so std::get cannot meet Main here. Whatever is
    // written in this branch shows in the decoy form, hence only the mode and the platform flag.
    writer.string_member("mode", "decoy");
    writer.bool_member("isMacos", std::get<SettingsStateDto::Decoy>(state.mode).is_macos);
  }
  writer.end_object();
  return out;
}

std::string vault_id_short(const core::Uuid& vault_id) {
  // An id beginning 3F2A9C01 gives "3f2a9c01…".
  return vault_id.lower().substr(0, 8) + "\u2026";
}

}  // namespace quorin::desktop
