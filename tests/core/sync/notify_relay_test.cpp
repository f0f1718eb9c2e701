/*
 * Tests the messages that tell other devices of a new change object through a relay, and the
 * setting that picks the relay. A key derived from the vault key and vault id names the room and
 * authenticates each frame; encode_frame() writes a frame and verify_frame() gives back the change
 * id or nothing. The current time is passed in as an argument, so the freshness limits can be
 * tested to the millisecond. The remaining tests cover how relay URLs are normalised, how the
 * stored setting is read and written, and which uploaded names lead to a notice.
 */
#include "core/sync/notify_relay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.hpp"

namespace quorin::core::sync {
namespace notify_relay_test {
namespace {

using Kind = CoreError::Kind;

const VaultKey kKey =
    *VaultKey::from_bytes(*hex_decode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
const Uuid kVaultId = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
constexpr const char* kChangeId = "17c7ccb57a052c5c4def9bd304677fddd64ea0e640d526b219014ddd91ffa11d";
// Milliseconds, as the cases below show by writing 300 seconds as 300'000.
constexpr std::int64_t kTs = 1'700'000'000'000;

// Computed independently with the openssl command line:
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:000102…1f
//     -kdfopt salt:quorinnote/v1/relay-salt/
//     -kdfopt info:quorinnote/v1/notify-key/0f8fad5b-d9cb-469f-a165-70867728950e HKDF
//   printf 'room\n<vault id>' | openssl dgst -sha256 -mac HMAC -macopt hexkey:<relay key>
//   printf 'obj\nchange\n<id>\n1700000000000' | openssl dgst -sha256 -mac HMAC -macopt hexkey:<relay key>
constexpr const char* kRelayKey = "12a6e585ce83da374aa7e70997a9882117733436f46f13db884e4f5f43cd1937";
constexpr const char* kRoomId = "09a9a5deff0ddd31958c640594086809030a8763d724fbf401a03884da67ba8c";
constexpr const char* kFrameMac = "ecb8186d248b2e3caebcd54eca62e4f8830a03fd4b3ff4cb5c766920b9fdb0d3";

// Each argument is pasted in as raw JSON, so strings must bring their own quotes. That lets a case
// write 1.0, a quoted number or another form that a typed encoder would not produce.
std::string frame_with(const std::string& v, const std::string& type, const std::string& kind, const std::string& id,
                       const std::string& ts, const std::string& mac) {
  return R"({"v":)" + v + R"(,"type":)" + type + R"(,"kind":)" + kind + R"(,"id":)" + id + R"(,"ts":)" + ts +
         R"(,"mac":)" + mac + "}";
}

TEST(NotifyRelayTest, MatchesTheIndependentlyComputedVector) {
  const NotifyKey key = NotifyRelay::notify_key(kKey, kVaultId);
  EXPECT_EQ(hex_lower(key.bytes()), kRelayKey);
  EXPECT_EQ(NotifyRelay::room_id(key, kVaultId), kRoomId);
  EXPECT_EQ(NotifyRelay::mac_message(kChangeId, kTs), std::string("obj\nchange\n") + kChangeId + "\n1700000000000");
  const std::string frame = NotifyRelay::encode_frame(Notice{kChangeId}, kTs, key);
  // An exact text comparison: the order of the members and the absence of white space are part of
  // what is checked, although verify_frame() accepts other orders.
  EXPECT_EQ(frame, std::string(R"({"v":1,"type":"obj","kind":"change","id":")") + kChangeId +
                       R"(","ts":1700000000000,"mac":")" + kFrameMac + R"("})");
  // The two 64-digit values take 128 of the 200 bytes; the size test further down pads from this
  // length.
  EXPECT_EQ(frame.size(), 200u);
  EXPECT_EQ(NotifyRelay::verify_frame(frame, key, kTs), kChangeId);

  // The trailing slashes are removed before the room path is added, so the room URL holds no
  // doubled slash.
  auto target = RelayTarget::create(*NotifyRelay::validated_relay_url("wss://relay.example.org///"), kVaultId, kKey);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->room_url.text, std::string("wss://relay.example.org/v1/room/") + kRoomId);
  EXPECT_EQ(hex_lower(target->key.bytes()), kRelayKey);
}

TEST(NotifyRelayTest, RefusesForgedStaleOversizedAndMalformedFrames) {
  const NotifyKey key = NotifyRelay::notify_key(kKey, kVaultId);
  // Same vault key, different vault id: the derived key must differ, so a frame from one vault
  // fails in another.
  const NotifyKey other_key = NotifyRelay::notify_key(kKey, *Uuid::parse("00000000-0000-4000-8000-000000000000"));
  const std::string id = std::string("\"") + kChangeId + "\"";
  const std::string mac = std::string("\"") + kFrameMac + "\"";
  std::string upper_mac = mac;
  for (char& c : upper_mac) c = static_cast<char>(std::toupper(c));
  std::string upper_id = id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(c));
  std::string forged_mac = mac;
  // Index 0 is the opening quote, so index 1 is the first digit. The condition makes sure the
  // digit really changes: here e becomes f.
  forged_mac[1] = forged_mac[1] == 'e' ? 'f' : 'e';
  const std::string good = frame_with("1", "\"obj\"", "\"change\"", id, "1700000000000", mac);
  // The untouched frame has to pass first; otherwise the refusals below could all come from a
  // mistake in building it.
  ASSERT_TRUE(NotifyRelay::verify_frame(good, key, kTs));

  struct Case {
    const char* what;
    std::string frame;
    std::int64_t now;
    bool accepted;
  };
  // The authenticated text contains the fixed words obj and change, the id and the time, but not
  // v. Frames with another v, type or kind therefore carry a MAC that still fits that text, and
  // only a check of the member itself can refuse them. For the zero and negative times the clock
  // is moved to the same value, so the time window is not what rejects them. The huge time is 2^64
  // - 1, beyond a signed 64-bit integer.
  const Case kCases[] = {
      {"exactly 300 s behind", good, kTs + 300'000, true},
      {"exactly 300 s ahead", good, kTs - 300'000, true},
      {"300.001 s behind", good, kTs + 300'001, false},
      {"300.001 s ahead", good, kTs - 300'001, false},
      {"members reordered, extra member",
       R"({"mac":)" + mac + R"(,"ts":1700000000000,"extra":[1],"id":)" + id + R"(,"kind":"change","type":"obj","v":1})",
       kTs, true},
      {"a forged MAC", frame_with("1", "\"obj\"", "\"change\"", id, "1700000000000", forged_mac), kTs, false},
      {"another vault's key", NotifyRelay::encode_frame(Notice{kChangeId}, kTs, other_key), kTs, false},
      {"v written 1.0", frame_with("1.0", "\"obj\"", "\"change\"", id, "1700000000000", mac), kTs, false},
      {"v 2", frame_with("2", "\"obj\"", "\"change\"", id, "1700000000000", mac), kTs, false},
      {"v as text", frame_with("\"1\"", "\"obj\"", "\"change\"", id, "1700000000000", mac), kTs, false},
      {"type OBJ", frame_with("1", "\"OBJ\"", "\"change\"", id, "1700000000000", mac), kTs, false},
      {"kind blob", frame_with("1", "\"obj\"", "\"blob\"", id, "1700000000000", mac), kTs, false},
      {"upper-case id", frame_with("1", "\"obj\"", "\"change\"", upper_id, "1700000000000", mac), kTs, false},
      {"short id", frame_with("1", "\"obj\"", "\"change\"", "\"abc\"", "1700000000000", mac), kTs, false},
      {"upper-case MAC", frame_with("1", "\"obj\"", "\"change\"", id, "1700000000000", upper_mac), kTs, false},
      {"short MAC", frame_with("1", "\"obj\"", "\"change\"", id, "1700000000000", "\"abcd\""), kTs, false},
      {"ts with a fraction", frame_with("1", "\"obj\"", "\"change\"", id, "1700000000000.0", mac), kTs, false},
      {"ts negative", frame_with("1", "\"obj\"", "\"change\"", id, "-1", mac), -1, false},
      {"ts zero", frame_with("1", "\"obj\"", "\"change\"", id, "0", mac), 0, false},
      {"ts huge", frame_with("1", "\"obj\"", "\"change\"", id, "18446744073709551615", mac), kTs, false},
      {"ts as text", frame_with("1", "\"obj\"", "\"change\"", id, "\"1700000000000\"", mac), kTs, false},
      {"missing mac", R"({"v":1,"type":"obj","kind":"change","id":)" + id + R"(,"ts":1700000000000})", kTs, false},
      {"not an object", "[1]", kTs, false},
      {"ping", "ping", kTs, false},
      {"truncated", good.substr(0, good.size() - 1), kTs, false},
      {"empty", "", kTs, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NotifyRelay::verify_frame(c.frame, key, c.now).has_value(), c.accepted) << c.what;
  }

  // Valid content padded with white space to 1,024 bytes passes; 1,025 does not.
  const std::string padded = good + std::string(1024 - good.size(), ' ');
  // 824 spaces bring the 200-byte frame to the limit. Trailing white space is valid JSON, so the
  // one extra byte below is refused for its length alone.
  EXPECT_TRUE(NotifyRelay::verify_frame(padded, key, kTs));
  EXPECT_FALSE(NotifyRelay::verify_frame(padded + " ", key, kTs));
}

TEST(NotifyRelayTest, UnhexAcceptsLowerCaseEvenLengthOnly) {
  // Empty input is a success with no bytes, not a failure; callers that need a certain length have
  // to check it themselves.
  EXPECT_EQ(NotifyRelay::unhex_lower(""), Bytes{});
  EXPECT_EQ(NotifyRelay::unhex_lower("00ff7a"), (Bytes{0x00, 0xff, 0x7a}));
  EXPECT_FALSE(NotifyRelay::unhex_lower("0"));
  EXPECT_FALSE(NotifyRelay::unhex_lower("FF"));
  EXPECT_FALSE(NotifyRelay::unhex_lower("0g"));
}

TEST(NotifyRelayTest, ValidatesRelayUrls) {
  struct Case {
    const char* text;
    const char* normalized;  // nullptr: refused
  };
  // Accepted URLs lose surrounding spaces, the default port 443 and trailing slashes, and get a
  // lower-case scheme and host; a bare host ends in one slash. Plain ws passes only for the two
  // loopback hosts listed, and the host must match as a whole: a longer name that merely starts
  // with localhost is refused.
  const Case kCases[] = {
      {"wss://relay.example.org", "wss://relay.example.org/"},
      {"  WSS://Relay.Example.org:443/path//  ", "wss://relay.example.org/path"},
      {"wss://relay.example.org:8443", "wss://relay.example.org:8443/"},
      {"ws://localhost:8080/relay", "ws://localhost:8080/relay"},
      {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/"},
      {"ws://relay.example.org", nullptr},
      {"ws://localhost.example.org", nullptr},
      {"https://relay.example.org", nullptr},
      {"wss://user:pw@relay.example.org", nullptr},
      {"wss://user@relay.example.org", nullptr},
      {"wss://relay.example.org/?room=1", nullptr},
      {"wss://relay.example.org/#x", nullptr},
      {"wss://relay example.org", nullptr},
      {"wss://relay.example.org/a\u00a0b", nullptr},
      {"wss://", nullptr},
      {"relay.example.org", nullptr},
      {"", nullptr},
      {" /// ", nullptr},
  };
  for (const auto& c : kCases) {
    auto url = NotifyRelay::validated_relay_url(c.text);
    if (!c.normalized) {
      // Asserted rather than expected, because the next lines read the error, which exists only on
      // failure.
      ASSERT_FALSE(url) << c.text;
      EXPECT_EQ(url.error().kind(), Kind::InvalidRelayUrl);
      EXPECT_EQ(url.error().message(),
                "Enter a relay URL starting with wss://, or leave it blank to use the default relay.");
    } else {
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->text, c.normalized) << c.text;
    }
  }
}

TEST(NotifyRelayTest, InterpretsAndStoresTheSetting) {
  using K = RelaySetting::Kind;
  struct Case {
    std::optional<std::string> stored;
    K kind;
    std::optional<std::string> connect_to;
  };
  // The word off counts only when it is the whole trimmed text, in either case, so offline is
  // invalid. An address that normalises to the default one is classed as Default and not Custom,
  // and so is the second built-in host, which is sent to the default relay.
  const Case kCases[] = {
      {std::nullopt, K::Default, "wss://relay.quorinnote.invalid/"},
      {"  ", K::Default, "wss://relay.quorinnote.invalid/"},
      {"OFF", K::Off, std::nullopt},
      {" off ", K::Off, std::nullopt},
      {"offline", K::Invalid, std::nullopt},
      {"http://relay.example.org", K::Invalid, std::nullopt},
      {"WSS://RELAY.QUORINNOTE.INVALID///", K::Default, "wss://relay.quorinnote.invalid/"},
      {"wss://notify.quorinnote.invalid", K::Default, "wss://relay.quorinnote.invalid/"},
      {"wss://relay.example.org/x", K::Custom, "wss://relay.example.org/x"},
  };
  for (const auto& c : kCases) {
    const std::string what = c.stored.value_or("(none)");
    EXPECT_EQ(NotifyRelay::setting_for(c.stored).kind, c.kind) << what;
    auto url = NotifyRelay::relay_url_for(c.stored);
    // Off and Invalid both give no URL, so a broken setting leads to no connection rather than to
    // the default relay.
    EXPECT_EQ(url ? std::optional<std::string>(url->text) : std::nullopt, c.connect_to) << what;
  }

  struct Store {
    bool enabled;
    const char* typed;
    std::optional<std::string> stored;
    bool valid;
  };
  // Switching off stores the word off whatever was typed. Blank text and the default address store
  // no value, so they read back as Default. Custom addresses are saved without the final slash,
  // even a bare host, unlike the normalised form used for connecting.
  const Store kStores[] = {
      {false, "wss://relay.example.org", "off", true},
      {true, "  ", std::nullopt, true},
      {true, "Wss://Relay.QuorinNote.Invalid//", std::nullopt, true},
      {true, "wss://Relay.Example.org:8443/r/", "wss://relay.example.org:8443/r", true},
      {true, "wss://relay.example.org", "wss://relay.example.org", true},
      {true, "ws://relay.example.org", std::nullopt, false},
  };
  for (const auto& c : kStores) {
    auto stored = NotifyRelay::stored_value(c.enabled, c.typed);
    ASSERT_EQ(stored.has_value(), c.valid) << c.typed;
    if (c.valid) {
      EXPECT_EQ(*stored, c.stored) << c.typed;
    } else {
      EXPECT_EQ(stored.error().kind(), Kind::InvalidRelayUrl);
    }
  }
}

TEST(NotifyRelayTest, MakesNoticesOnlyForChangeObjects) {
  const std::string change = std::string(kChangeId) + ".quorinchange";
  const std::string other = std::string(64, 'b') + ".quorinchange";
  // Seven names give two notices. The blob and the checkpoint have other suffixes, the repeated
  // change is reported once, and ids of 63 digits or in upper case are skipped. The result keeps
  // the order of first appearance.
  const std::vector<std::string> names = {std::string(64, 'c') + ".quorinblob",
                                          change,
                                          "Checkpoint.quorinvault",
                                          other,
                                          change,
                                          std::string(63, 'a') + ".quorinchange",
                                          std::string(64, 'A') + ".quorinchange"};
  EXPECT_EQ(NotifyRelay::notices_for_uploaded_names(names),
            (std::vector<Notice>{Notice{kChangeId}, Notice{std::string(64, 'b')}}));
}

}  // namespace
}  // namespace notify_relay_test
}  // namespace quorin::core::sync
