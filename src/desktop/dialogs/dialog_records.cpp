/*
 * Converts dialog records between their C++ variants and the JSON exchanged with the pages.
 * Requests and sensitive views become one flat object, a "kind" followed by the fields of that
 * alternative, with the variant's index choosing the name from a table. Responses go the other
 * way: the name's index picks an empty alternative, whose fields are then filled from an object or
 * an array. The tables and the variants must therefore keep the same order. Recovery words and
 * typed secrets travel as SecretString and SecretBytes, and debug_text leaves typed secrets out.
 */
#include "desktop/dialogs/dialog_records.hpp"

#include <algorithm>
#include <span>

#include "core/json_reader.hpp"
#include "core/json_struct.hpp"
#include "core/text.hpp"

namespace quorin::desktop {
namespace {

using core::JsonWriter;
using core::SecretString;

// Merges several lambdas into one visitor for std::visit. No visitor below has a catch-all lambda,
// so a new alternative without its own lambda fails to compile instead of being dropped silently.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Entry i names alternative i of DialogRequest::Kind. The assertion below catches a missing name
// but not two swapped ones, which would send a request under the wrong kind.
constexpr std::array<std::string_view, 16> kRequestKinds = {"setupVault",           "login",
                                                            "setupMainPin",         "setupDecoyVault",
                                                            "setupBiometricTarget", "recoveryEntry",
                                                            "syncSettingsOverview", "confirmDisconnectSync",
                                                            "joinSyncChoice",       "configureS3",
                                                            "chooseVaultId",        "importPairingQr",
                                                            "enterPairingPin",      "confirmReplaceVault",
                                                            "syncDetachedNotice",   "notice"};
static_assert(kRequestKinds.size() == std::variant_size_v<DialogRequest::Kind>);

// The index found here selects everything else about a response: "choice" is 2, so empty_response
// must build a Choice for 2 and kResponseFields must describe its fields at 2.
constexpr std::array<std::string_view, 6> kResponseKinds = {"cancelled", "confirmed",       "choice",
                                                            "text",      "biometricConfig", "s3Configured"};
// Same order as kResponseKinds; these spellings serve as the struct names given to the reader and
// in length errors, not as the names a page sends.
constexpr std::array<std::string_view, 6> kResponseVariants = {"Cancelled", "Confirmed",       "Choice",
                                                               "Text",      "BiometricConfig", "S3Configured"};
static_assert(kResponseKinds.size() == std::variant_size_v<DialogResponse::Kind>);

constexpr std::array<std::string_view, 3> kSessionKinds = {"saveRecovery", "revealRecovery", "pairingQr"};
static_assert(kSessionKinds.size() == std::variant_size_v<SensitiveSessionView::Kind>);

// ---- writing --------------------------------------------------------------

void write_optional_secret(const std::optional<SecretString>& text, JsonWriter& writer) {
  // An absent secret is still written, as null, because the caller has already written the key and
  // it needs a value.
  if (text) {
    writer.string(text->view());
  } else {
    writer.null();
  }
}

// Writes from each item's view, so no plain std::string copy of a word is made here.
void write_secret_list(const std::vector<SecretString>& list, JsonWriter& writer) {
  writer.begin_array();
  for (const auto& item : list) writer.string(item.view());
  writer.end_array();
}

// Writes only the members: the caller has opened the object and written "kind". An alternative
// with an empty lambda therefore ends up as just {"kind":"joinSyncChoice"}.
void write_request_fields(const DialogRequest& request, JsonWriter& writer) {
  std::visit(
      Overloaded{
          [&](const DialogRequest::SetupVault& r) { writer.bool_member("hasLegacyNotes", r.has_legacy_notes); },
          [&](const DialogRequest::Login& r) {
            writer.bool_member("biometricAvailable", r.biometric_available);
            writer.bool_member("isMacos", r.is_macos);
          },
          [&](const DialogRequest::SetupMainPin& r) { writer.bool_member("isLegacyUpgrade", r.is_legacy_upgrade); },
          [&](const DialogRequest::SetupDecoyVault&) {},
          [&](const DialogRequest::SetupBiometricTarget& r) {
            writer.bool_member("hasDecoy", r.has_decoy);
            writer.bool_member("isMacos", r.is_macos);
          },
          [&](const DialogRequest::RecoveryEntry& r) {
            writer.string_member("title", r.title);
            writer.string_member("subtitle", r.subtitle);
            writer.string_member("actionTitle", r.action_title);
            writer.bool_member("verifyOnly", r.verify_only);
          },
          [&](const DialogRequest::SyncSettingsOverview& r) {
            writer.bool_member("isS3", r.is_s3);
            writer.string_member("bucket", r.bucket);
            writer.string_member("prefix", r.prefix);
            writer.string_member("endpoint", r.endpoint);
            // The three optional members from here on keep their keys even when unset and carry
            // null then, so their absence is stated outright.
            writer.key("statusMessage");
            writer.string_or_null(r.status_message);
            writer.key("usage");
            if (r.usage) {
              write_json(*r.usage, writer);
            } else {
              writer.null();
            }
            writer.key("instantSync");
            if (r.instant_sync) {
              write_json(*r.instant_sync, writer);
            } else {
              writer.null();
            }
          },
          [&](const DialogRequest::ConfirmDisconnectSync& r) { writer.bool_member("isMacos", r.is_macos); },
          [&](const DialogRequest::JoinSyncChoice&) {},
          [&](const DialogRequest::ConfigureS3& r) {
            writer.key("initialConfig");
            if (r.initial_config) {
              core::sync::write_s3_sync_config(*r.initial_config, writer);
            } else {
              writer.null();
            }
            writer.bool_member("hasSavedSecret", r.has_saved_secret);
          },
          [&](const DialogRequest::ChooseVaultId& r) {
            writer.key("vaultIds");
            writer.begin_array();
            for (const auto& id : r.vault_ids) writer.string(id);
            writer.end_array();
          },
          [&](const DialogRequest::ImportPairingQr& r) { writer.bool_member("cameraAvailable", r.camera_available); },
          [&](const DialogRequest::EnterPairingPin& r) {
            writer.key("errorMessage");
            writer.string_or_null(r.error_message);
          },
          [&](const DialogRequest::ConfirmReplaceVault& r) {
            writer.bool_member("restoringPrevious", r.restoring_previous);
            writer.string_member("openFingerprint", r.open_fingerprint);
            writer.string_member("incomingFingerprint", r.incoming_fingerprint);
            writer.bool_member("hasPreviousVault", r.has_previous_vault);
            writer.bool_member("keepsSync", r.keeps_sync);
            writer.bool_member("hadSync", r.had_sync);
          },
          [&](const DialogRequest::SyncDetachedNotice&) {},
          [&](const DialogRequest::Notice& r) {
            writer.string_member("title", r.title);
            writer.string_member("message", r.message);
            writer.bool_member("isError", r.is_error);
          },
      },
      request.kind);
}

// Like write_request_fields, this expects an open object that already holds "kind". Secrets go
// from their views straight into the writer.
void write_session_fields(const SensitiveSessionView& view, JsonWriter& writer) {
  std::visit(Overloaded{
                 [&](const SensitiveSessionView::SaveRecovery& v) {
                   writer.key("words");
                   write_secret_list(v.words, writer);
                   writer.string_member("fingerprint", v.fingerprint);
                   writer.key("qrDataUrl");
                   write_optional_secret(v.qr_data_url, writer);
                   writer.key("spotPositions");
                   writer.begin_array();
                   for (std::size_t position : v.spot_positions) writer.uint64(position);
                   writer.end_array();
                 },
                 [&](const SensitiveSessionView::RevealRecovery& v) {
                   writer.key("words");
                   // Null and an empty list mean different things here: null says that there is no
                   // phrase at all. The legacy code is written independently of it, so the output
                   // can carry either, both or neither.
                   if (v.words) {
                     write_secret_list(*v.words, writer);
                   } else {
                     writer.null();
                   }
                   writer.key("legacyCode");
                   write_optional_secret(v.legacy_code, writer);
                   writer.string_member("fingerprint", v.fingerprint);
                   writer.key("qrDataUrl");
                   write_optional_secret(v.qr_data_url, writer);
                   writer.key("autoHideSeconds");
                   writer.uint64(v.auto_hide_seconds);
                 },
                 [&](const SensitiveSessionView::PairingQr& v) {
                   writer.bool_member("isFullMode", v.is_full_mode);
                   writer.key("qrDataUrl");
                   write_optional_secret(v.qr_data_url, writer);
                   writer.key("formattedPin");
                   write_optional_secret(v.formatted_pin, writer);
                   writer.key("autoHideSeconds");
                   writer.uint64(v.auto_hide_seconds);
                   writer.key("errorMessage");
                   writer.string_or_null(v.error_message);
                 },
             },
             view.kind);
}

// Serialises any record that has a write_json overload. The output buffer is SecretBytes for every
// record, because some of them carry recovery words, a pairing PIN or a QR image.
template <typename Record>
core::SecretBytes compact(const Record& record) {
  core::SecretBytes out;
  JsonWriter writer(out);
  write_json(record, writer);
  return out;
}

// ---- reading --------------------------------------------------------------

constexpr std::string_view kResponseEnum = "internally tagged enum DialogResponse";
constexpr std::string_view kVariantIdentifier = "variant identifier";

// Builds the whole list of accepted names into the message: "x" against "a" and "b" gives "unknown
// variant `x`, expected one of `a`, `b`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i) message += ", ";
    message += "`" + std::string(expected[i]) + "`";
  }
  return message;
}

// Reads a variant name from the source; the index into `names`, or names.size() on failure.
std::size_t read_variant_name(core::JsonSource& source, std::span<const std::string_view> names) {
  // The type is checked first, so that a number or an object is reported as a wrong type and not
  // as an unknown name.
  if (source.peek() != core::JsonKind::String) {
    core::fail_invalid_type(source, kVariantIdentifier);
    // This value is one past the last valid index. Callers must check it, or the source's error,
    // before indexing a table with the result.
    return names.size();
  }
  std::string name = source.read_string();
  // The match is exact, including case: among the response kinds "choice" gives 2, while "Choice"
  // fails as unknown.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  source.fail(unknown_variant(name, names));
  return names.size();
}

// The JSON reader hands out a plain string, so the text is copied into a SecretString and the
// plain copy is wiped afterwards. The wipe must come second, since the secret is built from that
// string. A wrong type is left as an error in the source for the caller to check.
SecretString read_secret_string(core::JsonSource& source) {
  std::string text = core::expect_string(source);
  SecretString secret(text);
  core::wipe_string(text);
  return secret;
}

// The fields of each response kind, in declared order.
struct ResponseFields {
  // Two slots are the most a response kind needs. Unused ones have an empty name, and `count`
  // tells how many are real, so readers must stop there.
  std::array<core::StructField, 2> fields;
  std::size_t count;
};

// Indexed by kind, as kResponseKinds is. The position within a row is also the field number that
// read_response_field receives and the field's place in the array form. Swapping "target" and
// "allowPasswordFallback" here alone would make field 0 read a flag as a target name.
constexpr std::array<ResponseFields, 6> kResponseFields = {{
    {{{{"", true}, {"", true}}}, 0},
    {{{{"confirmed", true}, {"", true}}}, 1},
    {{{{"action", true}, {"", true}}}, 1},
    {{{{"value", true}, {"", true}}}, 1},
    {{{{"target", true}, {"allowPasswordFallback", true}}}, 2},
    {{{{"config", true}, {"typedSecret", true}}}, 2},
}};

// Kind 0 falls to the default, and so would an index out of range. Callers must reject an unknown
// name before coming here, or it would pass for a cancelled answer.
DialogResponse::Kind empty_response(std::size_t kind) {
  switch (kind) {
    case 1: return DialogResponse::Confirmed{};
    case 2: return DialogResponse::Choice{};
    case 3: return DialogResponse::Text{};
    case 4: return DialogResponse::BiometricConfig{};
    case 5: return DialogResponse::S3Configured{};
    default: return DialogResponse::Cancelled{};
  }
}

// Reads field `field` of the response, which the source is positioned at.
void read_response_field(core::JsonSource& source, std::size_t field, DialogResponse::Kind& response) {
  // The alternative that `response` already holds decides how the value is read; `field` matters
  // only to the two kinds with two fields. Both callers return early for a cancelled answer, which
  // has no fields.
  std::visit(Overloaded{
                 [&](DialogResponse::Cancelled&) { source.skip_value(); },
                 [&](DialogResponse::Confirmed& r) { r.confirmed = core::expect_bool(source); },
                 [&](DialogResponse::Choice& r) { r.action = core::expect_string(source); },
                 [&](DialogResponse::Text& r) { r.value = read_secret_string(source); },
                 [&](DialogResponse::BiometricConfig& r) {
                   if (field == 0) {
                     // The index in the name table is cast to the enum, so the table's order and
                     // the enumerators' values must agree. For an unknown name the index equals
                     // the table's size: the cast is skipped, the target keeps its initial value
                     // and the source carries the error.
                     std::size_t target = read_variant_name(source, core::kBiometricTargetNames);
                     if (target < core::kBiometricTargetNames.size()) {
                       r.target = static_cast<core::BiometricTarget>(target);
                     }
                   } else {
                     r.allow_password_fallback = core::expect_bool(source);
                   }
                 },
                 [&](DialogResponse::S3Configured& r) {
                   if (field == 0) {
                     core::sync::read_s3_sync_config_from(source, r.config);
                   } else {
                     r.typed_secret = read_secret_string(source);
                   }
                 },
             },
             response);
}

// Example: a "biometricConfig" array with one field gives count 1, and the expected part reads
// "struct variant DialogResponse::BiometricConfig with 2 elements". For "text" it ends in "with 1
// element".
std::string invalid_length_for(std::size_t count, std::size_t kind) {
  const std::size_t fields = kResponseFields[kind].count;
  return core::invalid_length(count, "struct variant DialogResponse::" + std::string(kResponseVariants[kind]) +
                                         " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements"));
}

// Object form: "kind" wherever it stands, then the kind's members by name.
std::expected<DialogResponse, std::string> read_object_form(const nlohmann::json& value) {
  // The tag is looked up first because it decides which fields to expect. It gets a source of its
  // own, so the second source below still starts at the whole object.
  auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected(core::missing_field("kind"));
  core::ValueSource tag_source(*tag);
  const std::size_t kind = read_variant_name(tag_source, kResponseKinds);
  // This check must precede the table lookups below: after a bad tag `kind` is 6, one past the end
  // of kResponseFields.
  if (!tag_source.ok()) return std::unexpected(tag_source.error()->message);

  DialogResponse response{empty_response(kind)};
  if (kResponseFields[kind].count == 0) return response;  // members of a cancelled answer are ignored
  core::ValueSource source(value);
  const auto& shape = kResponseFields[kind];
  auto read = [&](std::size_t field) { read_response_field(source, field, response.kind); };
  if (shape.count == 1) {
    // A one-field kind gets an array of exactly one entry, since passing the row as it stands
    // would offer its empty filler slot as a second field. ObjectOnly is right in both calls
    // because read_array_form handles arrays itself.
    const std::array<core::StructField, 1> fields{shape.fields[0]};
    core::read_struct(source, kResponseVariants[kind], fields, read, core::StructForms::ObjectOnly);
  } else {
    core::read_struct(source, kResponseVariants[kind], shape.fields, read, core::StructForms::ObjectOnly);
  }
  // A failed read leaves its error in the source while `response` may be partly filled, so the
  // response is handed out only after this check.
  if (!source.ok()) return std::unexpected(source.error()->message);
  return response;
}

// Array form: the kind's name, then its fields in declared order.
std::expected<DialogResponse, std::string> read_array_form(const nlohmann::json& value) {
  // An empty array has no element 0, so it must be refused before value[0] is read.
  if (value.empty()) return std::unexpected(core::missing_field("kind"));
  core::ValueSource tag_source(value[0]);
  const std::size_t kind = read_variant_name(tag_source, kResponseKinds);
  if (!tag_source.ok()) return std::unexpected(tag_source.error()->message);

  DialogResponse response{empty_response(kind)};
  const std::size_t count = kResponseFields[kind].count;
  // Elements after "cancelled" are ignored, in line with the object form.
  if (count == 0) return response;
  // The tag takes element 0, so field i stands at element i + 1 and `given` counts fields alone:
  // ["confirmed", true] gives 1. The subtraction cannot wrap, since an empty array was refused
  // above.
  const std::size_t given = value.size() - 1;
  for (std::size_t field = 0; field < count; ++field) {
    // A short array is noticed only on reaching the gap, after the earlier fields were read.
    // ["s3Configured", {...}] with a valid config fails at field 1 and reports length 1, but an
    // invalid config would be reported instead.
    if (field >= given) return std::unexpected(invalid_length_for(field, kind));
    // Each element has its own source, so the field's reader starts at that value and sees no
    // neighbours.
    core::ValueSource source(value[field + 1]);
    read_response_field(source, field, response.kind);
    if (!source.ok()) return std::unexpected(source.error()->message);
  }
  // Surplus elements are refused last, so a bad value is reported before a bad length. ["text",
  // "a", "b"] has 2 given against a count of 1 and fails here.
  if (given > count) return std::unexpected(invalid_length_for(given, kind));
  return response;
}

// ---- diagnostics ----------------------------------------------------------

// A target's diagnostic name is its JSON name capitalised ("Main").
std::string debug_name(core::BiometricTarget target) {
  std::string name(core::biometric_target_name(target));
  // Plain ASCII arithmetic: 'm' - 'a' + 'A' is 'M'. It requires a name that is not empty and
  // starts with a lower-case ASCII letter.
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string debug_config(const core::sync::S3SyncConfig& config) {
  std::string out =
      "S3SyncConfig { endpoint: " + core::debug_quoted(config.endpoint) +
      ", region: " + core::debug_quoted(config.region) + ", bucket: " + core::debug_quoted(config.bucket) +
      ", prefix: " + core::debug_quoted(config.prefix) + ", path_style: " + (config.path_style ? "true" : "false") +
      ", access_key_id: " + core::debug_quoted(config.access_key_id) + ", soft_quota_bytes: ";
  // Optional members print as None or Some(...), numbers bare and text quoted, so a quota of 500
  // gives Some(500) and an unset one cannot be mistaken for 0.
  out += config.soft_quota_bytes ? "Some(" + std::to_string(*config.soft_quota_bytes) + ")" : "None";
  out += ", notify_url: ";
  out += config.notify_url ? "Some(" + core::debug_quoted(*config.notify_url) + ")" : "None";
  out += " }";
  return out;
}

}  // namespace

// The request must hold a value: a variant left valueless by an exception has the index
// variant_npos, far outside the table. The same goes for the two overloads below.
std::string_view kind_name(const DialogRequest& request) {
  return kRequestKinds[request.kind.index()];
}
std::string_view kind_name(const DialogResponse& response) {
  return kResponseKinds[response.kind.index()];
}
std::string_view kind_name(const SensitiveSessionView& view) {
  return kSessionKinds[view.kind.index()];
}

// Builds the usage card in one of three forms: nothing measured, measured without a limit, and
// measured against a soft limit. Only the last sets a fraction and can carry a warning.
UsageViewDto UsageViewDto::from_bucket_usage(const std::optional<core::sync::BucketStorageUsage>& usage) {
  using core::sync::BucketStorageUsage;
  if (!usage) {
    // Filled by position, so reordering the members of UsageViewDto would put these values in the
    // wrong places. The severity "none" occurs only on this unmeasured card.
    return UsageViewDto{"Bucket storage usage not measured yet",
                        "Click Refresh Usage to inspect object sizes in your bucket.",
                        "",
                        std::nullopt,
                        "none",
                        std::nullopt};
  }
  UsageViewDto card;
  const std::int64_t used = usage->total_bytes;
  const std::string used_text = BucketStorageUsage::format_bytes(used);
  // A limit of zero or less is treated like no limit, which also keeps the division below from
  // dividing by zero.
  if (usage->soft_quota_bytes && *usage->soft_quota_bytes > 0) {
    const std::int64_t limit = *usage->soft_quota_bytes;
    // The remainder stops at zero: with 120 bytes used of 100, limit - used is -20, and the title
    // formats 0 as remaining while still showing the true amount used.
    card.title = used_text + " of " + BucketStorageUsage::format_bytes(limit) + " used \u00b7 " +
                 BucketStorageUsage::format_bytes(std::max<std::int64_t>(limit - used, 0)) + " remaining";
    // Capped at 1.0, so 120 of 100 gives 1.0 and not 1.2. The operands are converted before
    // dividing, since an integer division would give 0 for all usage below the limit.
    const double fraction = std::min(static_cast<double>(used) / static_cast<double>(limit), 1.0);
    card.fraction = fraction;
    // The higher threshold is tested first because a fraction of 0.95 also meets the lower one.
    // Both bounds are inclusive: 95 of 100 is "error", 80 is "warning" and 79 is "ok", which
    // leaves the warning text empty.
    if (fraction >= 0.95) {
      card.warning = "Warning: approaching configured bucket limit (\u2265 95%).";
      card.severity = "error";
    } else if (fraction >= 0.8) {
      card.warning = "Notice: above 80% of configured bucket limit.";
      card.severity = "warning";
    } else {
      card.severity = "ok";
    }
  } else {
    card.title = used_text + " used in bucket (no soft limit set)";
    card.severity = "ok";
  }
  // Passkey bytes are added to the notes' share, while the count in brackets covers changes only.
  // The title's total comes from its own field, not from adding up these parts.
  card.breakdown =
      "Notes & metadata: " +
      BucketStorageUsage::format_bytes(usage->checkpoint_bytes + usage->changes_bytes + usage->passkeys_bytes) + " (" +
      std::to_string(usage->change_count) +
      " changes) \u00b7 Attachments: " + BucketStorageUsage::format_bytes(usage->blobs_bytes) + " (" +
      std::to_string(usage->blob_count) + " files)";
  // A time of zero or less counts as unknown and stays unset, so write_json leaves the member out.
  if (usage->measured_at > 0) card.measured_at = usage->measured_at;
  return card;
}

void write_json(const UsageViewDto& usage, JsonWriter& writer) {
  writer.begin_object();
  writer.string_member("title", usage.title);
  writer.string_member("breakdown", usage.breakdown);
  writer.string_member("warning", usage.warning);
  writer.key("fraction");
  if (usage.fraction) {
    writer.float64(*usage.fraction);
  } else {
    writer.null();
  }
  writer.string_member("severity", usage.severity);
  // Unlike the fraction, which is written as null when unset, an unset measuring time omits its
  // key altogether. A reader of this JSON must allow for both.
  if (usage.measured_at) {
    writer.key("measuredAt");
    writer.int64(*usage.measured_at);
  }
  writer.end_object();
}

void write_json(const InstantSyncViewDto& card, JsonWriter& writer) {
  writer.begin_object();
  writer.bool_member("enabled", card.enabled);
  writer.string_member("customUrl", card.custom_url);
  writer.string_member("defaultUrl", card.default_url);
  writer.key("invalidUrl");
  writer.string_or_null(card.invalid_url);
  writer.string_member("statusText", card.status_text);
  writer.end_object();
}

// The fields stand beside "kind" in the same object, not nested under it, so no alternative may
// have a field called "kind".
void write_json(const DialogRequest& request, JsonWriter& writer) {
  writer.begin_object();
  writer.string_member("kind", kind_name(request));
  write_request_fields(request, writer);
  writer.end_object();
}

// The id travels with the request because dialog_reply passes an id along with the response, which
// is how an answer finds the dialog waiting for it.
void write_json(const DialogEmitPayload& payload, JsonWriter& writer) {
  writer.begin_object();
  writer.key("id");
  writer.uint64(payload.id);
  writer.key("request");
  write_json(payload.request, writer);
  writer.end_object();
}

void write_json(const CameraFramePayload& payload, JsonWriter& writer) {
  writer.begin_object();
  writer.string_member("dataUrl", payload.data_url);
  writer.end_object();
}

// Same flat shape as a request, so "kind" is reserved among the session's fields too.
void write_json(const SensitiveSessionView& view, JsonWriter& writer) {
  writer.begin_object();
  writer.string_member("kind", kind_name(view));
  write_session_fields(view, writer);
  writer.end_object();
}

// compact is local to this file, so these overloads are how other code reaches it. A new record
// needs both a write_json and an overload here.
core::SecretBytes to_compact_json(const UsageViewDto& usage) {
  return compact(usage);
}
core::SecretBytes to_compact_json(const InstantSyncViewDto& card) {
  return compact(card);
}
core::SecretBytes to_compact_json(const DialogRequest& request) {
  return compact(request);
}
core::SecretBytes to_compact_json(const DialogEmitPayload& payload) {
  return compact(payload);
}
core::SecretBytes to_compact_json(const CameraFramePayload& payload) {
  return compact(payload);
}
// This text can hold recovery words or a pairing PIN in full. Copying the result into an ordinary
// string would take it out of the secret buffer type.
core::SecretBytes to_compact_json(const SensitiveSessionView& view) {
  return compact(view);
}

// Accepts two equivalent forms: {"kind":"choice","action":"x"} and ["choice","x"] give the same
// response. Other JSON types are errors, even the bare string "cancelled". Failures come back as
// text and not as exceptions from the readers' error state.
std::expected<DialogResponse, std::string> read_dialog_response(const nlohmann::json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  core::ValueSource source(value);
  core::fail_invalid_type(source, kResponseEnum);
  // The fixed text covers a source that recorded no error, since error() would then have nothing
  // to dereference.
  return std::unexpected(source.ok() ? "invalid type, expected " + std::string(kResponseEnum)
                                     : source.error()->message);
}

// Typed text and the typed secret are replaced by a fixed marker whatever they hold, so not even
// their length shows. The chosen action and the sync configuration, its access key ID included,
// are printed. A new alternative that carries a secret needs the same marker in its lambda.
std::string debug_text(const DialogResponse& response) {
  return std::visit(Overloaded{
                        [](const DialogResponse::Cancelled&) -> std::string { return "Cancelled"; },
                        [](const DialogResponse::Confirmed& r) -> std::string {
                          return std::string("Confirmed { confirmed: ") + (r.confirmed ? "true" : "false") + " }";
                        },
                        [](const DialogResponse::Choice& r) -> std::string {
                          return "Choice { action: " + core::debug_quoted(r.action) + " }";
                        },
                        [](const DialogResponse::Text&) -> std::string { return "Text { value: <redacted> }"; },
                        [](const DialogResponse::BiometricConfig& r) -> std::string {
                          return "BiometricConfig { target: " + debug_name(r.target) +
                                 ", allow_password_fallback: " + (r.allow_password_fallback ? "true" : "false") + " }";
                        },
                        [](const DialogResponse::S3Configured& r) -> std::string {
                          return "S3Configured { config: " + debug_config(r.config) + ", typed_secret: <redacted> }";
                        },
                    },
                    response.kind);
}

}  // namespace quorin::desktop
