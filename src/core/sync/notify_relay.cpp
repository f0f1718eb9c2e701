/*
 * Derives a relay room and a signing key from a vault, builds and checks the signed change notices
 * exchanged there, and interprets the relay address setting. On the sending side, uploaded object
 * names become notices and encode_frame signs them; on the receiving side, verify_frame rebuilds
 * the same signed text and yields the change id only when every check passes. Both sides must hold
 * the same vault key and vault id, since room and key follow from them. Relay text goes through
 * validated_relay_url both when stored and when read back. The functions keep no state between
 * calls and open no connection.
 */
#include "core/sync/notify_relay.hpp"

#include <openssl/crypto.h>

#include <unordered_set>

#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/json_reader.hpp"
#include "core/sync/sync_backend.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/text.hpp"
#include "core/vault_labels.hpp"

namespace quorin::core::sync {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The loop has no step of its own: next_code_point moves pos past the code point it reads.
bool contains_unicode_whitespace(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_unicode_whitespace(next_code_point(text, pos))) return true;
  }
  return false;
}

// Whether the authority of an absolute URL of a special scheme (after the
// scheme's ":" and any slashes) holds user information.
bool has_credentials(std::string_view text) {
  std::size_t pos = text.find(':');
  if (pos == std::string_view::npos) return false;
  ++pos;
  while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
  const std::size_t end = text.find_first_of("/\\?#", pos);
  return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos).find('@') !=
         std::string_view::npos;
}

// The text of a parsed ws or wss URL as a web view writes it: lower-case
// scheme and host, no default port, "/" for an empty path.
std::string serialized(const ParsedUrl& url) {
  std::string text = url.scheme + "://" + url.host.value_or("");
  const std::uint16_t default_port = url.scheme == "wss" ? 443 : 80;
  if (url.port && *url.port != default_port) text += ":" + std::to_string(*url.port);
  std::string path = url.rest.empty() ? "/" : url.rest;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return text + path;
}

bool is_default_relay(const RelayUrl& url) {
  // serialized writes "/" for an empty path, so the slash must go before the comparison. The
  // legacy address counts as the default too, which moves a stored legacy value to the current
  // default relay.
  const std::string_view text = without_trailing_slashes(url.text);
  return equals_ignoring_ascii_case(text, kDefaultRelayUrl) || equals_ignoring_ascii_case(text, kLegacyRelayUrl);
}

RelayUrl default_relay() {
  // Dereferenced without a check, so kDefaultRelayUrl must pass validated_relay_url.
  return *NotifyRelay::validated_relay_url(kDefaultRelayUrl);
}

bool is_one(const nlohmann::json& value) {
  // Only a JSON integer matches; 1.0, true and "1" do not.
  return (value.is_number_unsigned() && value.get<std::uint64_t>() == 1) ||
         (value.is_number_integer() && value.get<std::int64_t>() == 1);
}

// A positive integer time stamp, or none.
std::optional<std::int64_t> timestamp_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto ts = value.get<std::uint64_t>();
    // Checked before the cast, because a value above INT64_MAX would not fit the signed result.
    if (ts >= 1 && ts <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(ts);
    return std::nullopt;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 1) return value.get<std::int64_t>();
  return std::nullopt;
}

bool within_skew(std::int64_t timestamp, std::int64_t now) {
  std::int64_t distance = 0;
  // A sender picks the timestamp, so the difference may overflow, as with INT64_MAX against a
  // negative now; that counts as out of range. Both ends of the window are inclusive.
  if (__builtin_sub_overflow(timestamp, now, &distance)) return false;
  return distance <= kRelayClockSkewMillis && distance >= -kRelayClockSkewMillis;
}

// Null for a missing member and for one that is not a string. The pointer refers into the object
// and is valid only while that lives unchanged.
const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

NotifyKey::NotifyKey(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

NotifyKey& NotifyKey::operator=(const NotifyKey& other) {
  bytes_ = other.bytes_;
  return *this;
}

NotifyKey::~NotifyKey() {
  // Unlike a plain memset before the object dies, OPENSSL_cleanse is not optimised away.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// The vault id is part of the HKDF info, so each vault gets a relay key of its own and the vault
// key itself never signs relay messages. Changing the labels or the letter case of the id gives
// another key and cuts devices off from each other.
NotifyKey NotifyRelay::notify_key(const VaultKey& vault_key, const Uuid& vault_id) {
  std::string info(vault_labels::kRelayKeyInfo);
  info += vault_id.lower();
  SecretBytes derived = hkdf_sha256_32(vault_key.bytes(), as_bytes(vault_labels::kRelayKeySalt), as_bytes(info));
  return NotifyKey(std::span<const std::uint8_t, NotifyKey::kSize>(derived.data(), NotifyKey::kSize));
}

std::string NotifyRelay::room_id(const NotifyKey& key, const Uuid& vault_id) {
  // The "room" prefix keeps this input apart from mac_message's "obj" prefix under the same key,
  // so a room id, visible in the URL, is never a valid frame MAC.
  const std::string message = "room\n" + vault_id.lower();
  return hex_lower(hmac_sha256(key.bytes(), as_bytes(message)));
}

CoreResult<RelayUrl> NotifyRelay::room_url(const RelayUrl& relay_url, std::string_view room_id) {
  std::string text(without_trailing_slashes(relay_url.text));
  text += "/v1/room/";
  text += room_id;
  auto parsed = parse_url(text);
  if (!parsed || !parsed->host) return std::unexpected(CoreError::Kind::InvalidRelayUrl);
  // Braced initialisers run left to right, so the text is written before the parsed URL is moved
  // from.
  return RelayUrl{serialized(*parsed), std::move(*parsed)};
}

CoreResult<RelayTarget> RelayTarget::create(const RelayUrl& relay_url, const Uuid& vault_id,
                                            const VaultKey& vault_key) {
  NotifyKey key = NotifyRelay::notify_key(vault_key, vault_id);
  auto room = NotifyRelay::room_url(relay_url, NotifyRelay::room_id(key, vault_id));
  if (!room) return std::unexpected(room.error());
  return RelayTarget{std::move(*room), key};
}

// The exact text both sides sign; any change to it makes devices refuse each other's frames. The
// fixed lines repeat the frame's type and kind, and no line feed follows the timestamp.
std::string NotifyRelay::mac_message(std::string_view change_id, std::int64_t timestamp) {
  std::string message = "obj\nchange\n";
  message += change_id;
  message += '\n';
  message += std::to_string(timestamp);
  return message;
}

std::string NotifyRelay::frame_mac(const NotifyKey& key, std::string_view change_id, std::int64_t timestamp) {
  return hex_lower(hmac_sha256(key.bytes(), as_bytes(mac_message(change_id, timestamp))));
}

std::string NotifyRelay::encode_frame(const Notice& notice, std::int64_t timestamp, const NotifyKey& key) {
  std::string frame;
  // The fixed text takes 59 characters, the id and the MAC 64 each, and a 13-digit millisecond
  // timestamp fills the 200.
  frame.reserve(200);
  frame += R"({"v":1,"type":"obj","kind":"change","id":")";
  // Inserted without JSON escaping; ids from notice_for_uploaded_name are plain hexadecimal and
  // need none.
  frame += notice.id;
  frame += R"(","ts":)";
  frame += std::to_string(timestamp);
  frame += R"(,"mac":")";
  frame += frame_mac(key, notice.id, timestamp);
  frame += R"("})";
  return frame;
}

std::optional<std::string> NotifyRelay::verify_frame(std::string_view frame, const NotifyKey& key,
                                                     std::int64_t now_millis) {
  // The size limit comes before parsing, so an oversized frame costs no JSON work.
  if (frame.size() > kMaxRelayFrameBytes) return std::nullopt;
  auto parsed = parse_json_text(frame);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto version = object.find("v");
  if (version == object.end() || !is_one(*version)) return std::nullopt;
  const std::string* type = string_member(object, "type");
  const std::string* kind = string_member(object, "kind");
  if (!type || *type != "obj" || !kind || *kind != "change") return std::nullopt;
  const std::string* id = string_member(object, "id");
  // Strict hexadecimal of fixed length also means that the id cannot contain the line feed that
  // separates the signed fields.
  if (!id || !is_lower_hex(*id, kObjectNameLength)) return std::nullopt;
  auto ts_member = object.find("ts");
  if (ts_member == object.end()) return std::nullopt;
  const auto timestamp = timestamp_of(*ts_member);
  if (!timestamp || !within_skew(*timestamp, now_millis)) return std::nullopt;
  const std::string* mac_text = string_member(object, "mac");
  if (!mac_text) return std::nullopt;
  const auto mac = unhex_lower(*mac_text);
  // The comparison below reads 32 bytes from this buffer, so a shorter MAC must be refused here.
  if (!mac || mac->size() != 32) return std::nullopt;
  const Sha256Digest expected = hmac_sha256(key.bytes(), as_bytes(mac_message(*id, *timestamp)));
  // Constant-time, so the duration does not tell how many leading bytes matched.
  if (CRYPTO_memcmp(expected.data(), mac->data(), expected.size()) != 0) return std::nullopt;
  return *id;
}

// Upper-case digits and odd lengths give none, while empty text gives empty bytes. "0a" becomes 0
// * 16 + 10 = 10.
std::optional<Bytes> NotifyRelay::unhex_lower(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

CoreResult<RelayUrl> NotifyRelay::validated_relay_url(std::string_view text) {
  const CoreError invalid = CoreError::Kind::InvalidRelayUrl;
  const std::string_view trimmed = without_trailing_slashes(trim_unicode_whitespace(text));
  if (trimmed.empty() || contains_unicode_whitespace(trimmed)) return std::unexpected(invalid);
  auto parsed = parse_url(trimmed);
  if (!parsed) return std::unexpected(invalid);
  if (!parsed->host || parsed->host->empty() || has_credentials(trimmed)) return std::unexpected(invalid);
  // room_url appends a path to this text, which would end up inside a query or fragment.
  if (parsed->rest.find_first_of("?#") != std::string::npos) return std::unexpected(invalid);
  const bool local_host = *parsed->host == "localhost" || *parsed->host == "127.0.0.1";
  // Unencrypted ws is accepted only for the two local host names.
  if (!(parsed->scheme == "wss" || (parsed->scheme == "ws" && local_host))) return std::unexpected(invalid);
  return RelayUrl{serialized(*parsed), std::move(*parsed)};
}

RelaySetting NotifyRelay::setting_for(const std::optional<std::string>& stored) {
  // A named copy, because the view taken next points into it.
  const std::string stored_text = stored.value_or("");
  const std::string_view text = trim_unicode_whitespace(stored_text);
  if (text.empty()) return {RelaySetting::Kind::Default, std::nullopt};
  if (equals_ignoring_ascii_case(text, kRelayOff)) return {RelaySetting::Kind::Off, std::nullopt};
  auto url = validated_relay_url(text);
  if (!url) return {RelaySetting::Kind::Invalid, std::nullopt};
  // A spelled-out default address reports Default without a URL, so relay_url_for supplies the
  // current one.
  if (is_default_relay(*url)) return {RelaySetting::Kind::Default, std::nullopt};
  return {RelaySetting::Kind::Custom, std::move(*url)};
}

std::optional<RelayUrl> NotifyRelay::relay_url_for(const std::optional<std::string>& stored) {
  RelaySetting setting = setting_for(stored);
  switch (setting.kind) {
    case RelaySetting::Kind::Default: return default_relay();
    case RelaySetting::Kind::Custom: return std::move(setting.url);
    case RelaySetting::Kind::Off:
    // An invalid setting yields no relay rather than falling back to the default.
    case RelaySetting::Kind::Invalid: return std::nullopt;
  }
  return std::nullopt;
}

// Success with an empty optional stands for the default relay, which setting_for reads back as
// Default. With instant sync off, the typed text is ignored and not validated.
CoreResult<std::optional<std::string>> NotifyRelay::stored_value(bool instant_sync_enabled, std::string_view typed) {
  if (!instant_sync_enabled) return std::optional<std::string>(std::string(kRelayOff));
  const std::string_view trimmed = trim_unicode_whitespace(typed);
  if (trimmed.empty()) return std::optional<std::string>();
  auto url = validated_relay_url(trimmed);
  if (!url) return std::unexpected(url.error());
  if (is_default_relay(*url)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(without_trailing_slashes(url->text)));
}

std::optional<Notice> NotifyRelay::notice_for_uploaded_name(std::string_view name) {
  // Other uploaded objects, such as attachment blobs, announce nothing.
  if (!is_sync_object_name(name, kChangeSuffix)) return std::nullopt;
  return Notice{std::string(name.substr(0, kObjectNameLength))};
}

std::vector<Notice> NotifyRelay::notices_for_uploaded_names(const std::vector<std::string>& names) {
  std::vector<Notice> notices;
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    auto notice = notice_for_uploaded_name(name);
    // Repeated names give one notice, in order of first appearance. The set takes its own copy of
    // the id before the notice is moved.
    if (notice && seen.insert(notice->id).second) notices.push_back(std::move(*notice));
  }
  return notices;
}

}  // namespace quorin::core::sync
