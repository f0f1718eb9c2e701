// The relay protocol: the relay key and room of a vault, notice frames and
// their MAC, the acceptance rules for received frames, the relay URL setting
// and the notices made from uploaded object names.
//
// The relay forwards text frames among the devices in one room. It sees only
// a room id derived with the relay key (never the vault id) and notices whose
// MAC only holders of the vault key can make; every received frame is
// checked by its receiver. All functions are pure and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"
#include "core/vault.hpp"

namespace quorin::core::sync {

// The relay key of one vault; wiped when released.
class NotifyKey {
 public:
  static constexpr std::size_t kSize = 32;
  explicit NotifyKey(std::span<const std::uint8_t, kSize> bytes);
  NotifyKey(const NotifyKey& other) : NotifyKey(std::span<const std::uint8_t, kSize>(other.bytes_)) {}
  NotifyKey& operator=(const NotifyKey& other);
  ~NotifyKey();

  [[nodiscard]] std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// One uploaded change object: its change id (64 lower-case hex digits).
struct Notice {
  std::string id;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// A relay or room URL: its normalised text and its parts.
struct RelayUrl {
  std::string text;
  ParsedUrl parts;
  friend bool operator==(const RelayUrl&, const RelayUrl&) = default;
};

// What the stored relay setting means.
struct RelaySetting {
  enum class Kind : std::uint8_t { Default, Off, Invalid, Custom };
  Kind kind = Kind::Default;
  std::optional<RelayUrl> url;  // Custom only
  friend bool operator==(const RelaySetting&, const RelaySetting&) = default;
};

// Where and how one vault talks to the relay.
struct RelayTarget {
  RelayUrl room_url;
  NotifyKey key;

  // InvalidRelayUrl when the room URL cannot be built.
  [[nodiscard]] static CoreResult<RelayTarget> create(const RelayUrl& relay_url, const Uuid& vault_id,
                                                      const VaultKey& vault_key);
};

class NotifyRelay {
 public:
  // HKDF-SHA-256 of the vault key with the relay salt and, as info, the relay
  // label followed by the lower-case vault id.
  [[nodiscard]] static NotifyKey notify_key(const VaultKey& vault_key, const Uuid& vault_id);
  // Lower-case hex HMAC-SHA-256 under the relay key of "room", a line feed
  // and the lower-case vault id.
  [[nodiscard]] static std::string room_id(const NotifyKey& key, const Uuid& vault_id);
  // The relay URL's text without trailing "/", then "/v1/room/" and the room id.
  [[nodiscard]] static CoreResult<RelayUrl> room_url(const RelayUrl& relay_url, std::string_view room_id);

  // "obj", "change", the id and the decimal time stamp, joined by line feeds.
  [[nodiscard]] static std::string mac_message(std::string_view change_id, std::int64_t timestamp);
  [[nodiscard]] static std::string frame_mac(const NotifyKey& key, std::string_view change_id, std::int64_t timestamp);
  // {"v":1,"type":"obj","kind":"change","id":…,"ts":…,"mac":…} exactly.
  [[nodiscard]] static std::string encode_frame(const Notice& notice, std::int64_t timestamp, const NotifyKey& key);
  // The change id of an authentic, fresh frame; nothing for any other text.
  // The MAC is compared in constant time.
  [[nodiscard]] static std::optional<std::string> verify_frame(std::string_view frame, const NotifyKey& key,
                                                               std::int64_t now_millis);
  // Lower-case hexadecimal only, of even length; "" gives no bytes.
  [[nodiscard]] static std::optional<Bytes> unhex_lower(std::string_view text);

  // A "wss" URL, or a "ws" URL to localhost or 127.0.0.1, with a host and
  // without credentials, query or fragment; InvalidRelayUrl otherwise.
  [[nodiscard]] static CoreResult<RelayUrl> validated_relay_url(std::string_view text);
  [[nodiscard]] static RelaySetting setting_for(const std::optional<std::string>& stored);
  // The URL to connect to: the default relay or a custom one; none when off or invalid.
  [[nodiscard]] static std::optional<RelayUrl> relay_url_for(const std::optional<std::string>& stored);
  // What to store for the user's choice: "off", nothing (the default relay)
  // or the normalised custom URL; InvalidRelayUrl for a text that is no relay URL.
  [[nodiscard]] static CoreResult<std::optional<std::string>> stored_value(bool instant_sync_enabled,
                                                                           std::string_view typed);

  // A notice for the name of a change object; nothing for any other name.
  [[nodiscard]] static std::optional<Notice> notice_for_uploaded_name(std::string_view name);
  // Notices for the change objects among `names`, first occurrences only, in order.
  [[nodiscard]] static std::vector<Notice> notices_for_uploaded_names(const std::vector<std::string>& names);
};

}  // namespace quorin::core::sync
