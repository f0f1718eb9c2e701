/*
 * Reads and writes the unlock configuration and finds out which vault a PIN opens. from_json_bytes
 * checks the raw bytes, fills the record through nested readers that share one JsonSource, and
 * tests the version last. The write side builds a JSON value and hands it to canonical_json.
 * unlock_with_pin tries the main slot, then the decoy, and answers all failures with the same
 * error. The readers report errors through the source alone, so what they filled in counts only
 * once ok() has been asked.
 */
#include "core/unlock_config.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "core/canonical_json.hpp"
#include "core/json_field_helpers.hpp"
#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core {
namespace {

// ---- reading ---------------------------------------------------------------

constexpr std::array<StructField, 3> kSlotFields{{{"iter", true}, {"salt", true}, {"wrappedKey", true}}};
// The flag says whether the member is required, and its position is the case number in the
// matching reader. A main entry may lack a PIN slot; a decoy entry may not.
constexpr std::array<StructField, 2> kMainFields{{{"vaultID", true}, {"pinSlot", false}}};
constexpr std::array<StructField, 3> kDecoyFields{{{"vaultID", true}, {"pinSlot", true}, {"adminWrappedKey", true}}};
constexpr std::array<StructField, 5> kConfigFields{{{"version", true},
                                                    {"main", true},
                                                    {"decoy", false},
                                                    {"biometricTarget", false},
                                                    {"macAllowPasswordFallback", false}}};

// The position in kBiometricTargetNames is cast to the enum, so names and enumerators must keep
// the same order. None is also what an unknown name returns; only the failed source tells the two
// apart.
BiometricTarget target_named(JsonSource& source, std::string_view name) {
  for (std::size_t i = 0; i < kBiometricTargetNames.size(); ++i) {
    if (kBiometricTargetNames[i] == name) return static_cast<BiometricTarget>(i);
  }
  source.fail("unknown variant `" + std::string(name) + "`, expected one of `none`, `main`, `decoy`");
  return BiometricTarget::None;
}

}  // namespace

// A value outside the table gets the first name instead of reading past the end.
std::string_view biometric_target_name(BiometricTarget target) {
  const auto index = static_cast<std::size_t>(target);
  return index < kBiometricTargetNames.size() ? kBiometricTargetNames[index] : kBiometricTargetNames[0];
}

// Accepts a plain string such as "main", or an object with that name as its single member and null
// as the value, {"main": null}.
BiometricTarget read_biometric_target(JsonSource& source) {
  switch (source.peek()) {
    case JsonKind::String: {
      std::string name = source.read_string();
      // Returns before the lookup, so that a string that failed to read is not looked up as a
      // name.
      if (!source.ok()) return BiometricTarget::None;
      return target_named(source, name);
    }
    case JsonKind::Object: {
      source.begin_object();
      std::string name;
      if (!source.next_key(name)) {
        source.fail("invalid length 0, expected enum BiometricTarget with one member");
        return BiometricTarget::None;
      }
      BiometricTarget target = target_named(source, name);
      // An unknown name has already failed the source, so the value behind it is left unread.
      if (!source.ok()) return target;
      if (source.peek() != JsonKind::Null) {
        fail_invalid_type(source, "unit variant");
        return target;
      }
      source.read_null();
      // Asking for one more name does two jobs: it moves past the end of the object and it catches
      // a second member.
      if (source.next_key(name)) source.fail("expected `}` after the variant of enum BiometricTarget");
      return target;
    }
    case JsonKind::Invalid: return BiometricTarget::None;
    default: fail_invalid_type(source, "enum BiometricTarget"); return BiometricTarget::None;
  }
}

namespace {

// The iteration count is only held to 32 bits here; its range is not judged while reading.
void read_pin_slot_from(JsonSource& source, PinSlot& slot) {
  read_struct(source, "PinSlot", kSlotFields, [&](std::size_t field) {
    switch (field) {
      case 0: slot.iter = expect_integer<std::uint32_t>(source, "u32"); break;
      case 1: slot.salt = read_base64_field(source); break;
      case 2: slot.wrapped_key = read_base64_field(source); break;
    }
  });
}

void read_main_entry_from(JsonSource& source, MainUnlockEntry& entry) {
  read_struct(source, "MainUnlockEntry", kMainFields, [&](std::size_t field) {
    switch (field) {
      case 0: entry.vault_id = read_uuid_field(source); break;
      case 1:
        if (take_null(source)) {
          // Null has the same meaning as an absent member: no PIN slot.
          entry.pin_slot.reset();
        } else {
          // emplace() gives back the new empty slot, which is filled in place. A failed read
          // leaves it half filled, and from_json_bytes then discards the whole configuration.
          read_pin_slot_from(source, entry.pin_slot.emplace());
        }
        break;
    }
  });
}

void read_decoy_entry_from(JsonSource& source, DecoyUnlockEntry& entry) {
  read_struct(source, "DecoyUnlockEntry", kDecoyFields, [&](std::size_t field) {
    switch (field) {
      case 0: entry.vault_id = read_uuid_field(source); break;
      case 1: read_pin_slot_from(source, entry.pin_slot); break;
      case 2: entry.admin_wrapped_key = read_base64_field(source); break;
    }
  });
}

// The version is stored without being judged, since members may come in any order; from_json_bytes
// compares it once the record is complete. Members left out keep the defaults of UnlockConfig.
void read_unlock_config_from(JsonSource& source, UnlockConfig& config) {
  read_struct(source, "UnlockConfig", kConfigFields, [&](std::size_t field) {
    switch (field) {
      case 0: config.version = expect_i32(source); break;
      case 1: read_main_entry_from(source, config.main); break;
      case 2:
        if (take_null(source)) {
          config.decoy.reset();
        } else {
          read_decoy_entry_from(source, config.decoy.emplace());
        }
        break;
      case 3: config.biometric_target = read_biometric_target(source); break;
      case 4: config.mac_allow_password_fallback = expect_bool(source); break;
    }
  });
}

// ---- writing ---------------------------------------------------------------

nlohmann::json slot_value(const PinSlot& slot) {
  nlohmann::json value = nlohmann::json::object();
  value["iter"] = slot.iter;
  value["salt"] = base64_field(slot.salt);
  value["wrappedKey"] = base64_field(slot.wrapped_key);
  return value;
}

// An absent PIN slot or decoy is left out, not written as null. The biometric target and the
// password fallback are written every time, though the reader does not require them.
nlohmann::json config_value(const UnlockConfig& config) {
  nlohmann::json main = nlohmann::json::object();
  // Lower case, unlike the vault ID in the sync settings file.
  main["vaultID"] = uuid_lower(config.main.vault_id);
  if (config.main.pin_slot) main["pinSlot"] = slot_value(*config.main.pin_slot);

  nlohmann::json value = nlohmann::json::object();
  value["version"] = config.version;
  value["main"] = std::move(main);
  if (config.decoy) {
    nlohmann::json decoy = nlohmann::json::object();
    decoy["vaultID"] = uuid_lower(config.decoy->vault_id);
    decoy["pinSlot"] = slot_value(config.decoy->pin_slot);
    decoy["adminWrappedKey"] = base64_field(config.decoy->admin_wrapped_key);
    value["decoy"] = std::move(decoy);
  }
  value["biometricTarget"] = std::string(biometric_target_name(config.biometric_target));
  value["macAllowPasswordFallback"] = config.mac_allow_password_fallback;
  return value;
}

}  // namespace

CoreResult<UnlockConfig> UnlockConfig::from_json_bytes(std::span<const std::uint8_t> bytes) {
  // Runs on the raw bytes before the record is read, so input that is nested too deeply is turned
  // away first.
  if (auto checked = validate_json_envelope(bytes, kEnvelopeMaxDepth, true); !checked) {
    return std::unexpected(checked.error());
  }
  TextSource source(bytes);
  UnlockConfig config;
  read_unlock_config_from(source, config);
  source.finish();
  if (!source.ok()) return std::unexpected(CoreError::json(*source.error()));
  // Tested after the read errors, so a file of another version that also does not fit the record
  // is reported as a Json error and not as an unsupported version.
  if (config.version != kUnlockConfigVersion) return std::unexpected(CoreError::Kind::UnsupportedVaultVersion);
  return config;
}

CoreResult<SecretBytes> UnlockConfig::to_json_bytes() const {
  // Covers building the value as well as writing it, so an exception from either step comes back
  // as an error and does not leave the method.
  try {
    return canonical_json(config_value(*this), true);
  } catch (const std::exception&) {  // nlohmann reports allocation and type failures by throwing
    return std::unexpected(CoreError::json("could not write the unlock configuration"));
  }
}

// The PIN is tried against main first, so one that fits both slots opens main. A miss there goes
// on to the decoy. With a main slot, a wrong PIN costs two derivations either way: main and decoy,
// or main and the blank one at the end.
CoreResult<PinUnlock> UnlockConfig::unlock_with_pin(std::string_view pin, const PinKeyDeriver& derive) const {
  // One error serves a malformed PIN and a PIN that opens nothing, so the caller cannot tell which
  // slot was tried or whether a decoy exists.
  const auto wrong = std::unexpected(CoreError(CoreError::Kind::WrongPin));
  auto trimmed = validate_pin(pin);
  // A PIN that fails validation leaves before any derivation is run.
  if (!trimmed) return wrong;
  if (main.pin_slot) {
    if (auto key = unwrap_key_with_pin(VaultRole::Main, main.vault_id, *main.pin_slot, trimmed->view(), derive)) {
      return PinUnlock{VaultRole::Main, main.vault_id, *key};
    }
  }
  if (decoy) {
    auto key = unwrap_key_with_pin(VaultRole::Decoy, decoy->vault_id, decoy->pin_slot, trimmed->view(), derive);
    if (!key) return wrong;
    return PinUnlock{VaultRole::Decoy, decoy->vault_id, *key};
  }
  // Without a decoy a wrong PIN would cost one derivation less than with one,
  // which would tell an observer that no decoy exists.
  const std::uint32_t iterations =
      main.pin_slot ? std::clamp(main.pin_slot->iter, kPinMinIterations, kPinMaxIterations) : kPinIterations;
  (void)derive(trimmed->view(), as_bytes(vault_labels::kBlankPinSalt), iterations);
  // The key derived just above is thrown away; only the time it takes matters. It uses the main
  // slot's iteration count, held between kPinMinIterations and kPinMaxIterations so that a stored
  // extreme cannot set the cost, or kPinIterations when main has no slot.
  return wrong;
}

// Tests the PIN against one role alone and hands out no key. Where main has no slot, or there is
// no decoy, the answer is false without a derivation.
bool UnlockConfig::pin_matches_role(VaultRole role, std::string_view pin, const PinKeyDeriver& derive) const {
  if (role == VaultRole::Main) {
    return main.pin_slot && unwrap_key_with_pin(role, main.vault_id, *main.pin_slot, pin, derive).has_value();
  }
  return decoy && unwrap_key_with_pin(role, decoy->vault_id, decoy->pin_slot, pin, derive).has_value();
}

}  // namespace quorin::core
