/*
 * Seals notebooks into vaults and gets them back by key, by recovery phrase and through the JSON
 * file form, checking that wrong or altered input fails with one exact error kind. A vault holds
 * the notebook sealed under the key, the key sealed under the phrase, and optionally the phrase
 * sealed under the key. The JSON tests compare the bytes written whole, written in pieces and
 * predicted by size, then read variants of that text. The golden test ties all of this to a
 * committed file, which it rewrites first when an environment variable asks for it.
 */
#include "core/vault.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/hex.hpp"
#include "core/large_buffer.hpp"
#include "core/state.hpp"

namespace quorin::core {
namespace vault_test {
namespace {

constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// A valid phrase in its own right, with known words and a correct checksum. A vault sealed with
// kPhrase therefore refuses it only when decryption fails.
constexpr const char* kOtherPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// The committed golden vault (tests/data/golden-vault.quorinvault) was sealed
// once with this key and phrase by running this suite with
// QUORIN_WRITE_GOLDEN=1. It must keep opening: a change to the labels, the
// layout or the derivations would orphan every existing vault.
constexpr const char* kGoldenKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kGoldenPhrase = "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic";
// The committed file holds exactly this text, so an edit here fails the golden test until the file
// is written again. The timestamps are larger than 32 bits can hold, so they also guard against
// narrowing.
constexpr const char* kGoldenNotebook =
    R"({"notes":[{"id":"golden","title":"Golden","body":"<p>Sealed once, opened forever.</p>","created":1700000000000,"updated":1700000000001}],"sort":"updated"})";
const std::string kGoldenPath = std::string(QUORIN_TEST_DATA_DIR) + "/golden-vault.quorinvault";

// Expects 64 hex digits, which make the 32 bytes of a key. Neither dereference is checked, so this
// is for constants known to be well formed.
VaultKey key_from_hex(std::string_view hex) {
  return *VaultKey::from_bytes(*hex_decode(hex));
}

VaultKey new_key() {
  return *VaultKey::generate();
}

// Uses EXPECT because ASSERT can only be used in functions returning void. The message after << is
// evaluated only on failure, so error() is not called on a good result. The empty string returned
// on failure lets the caller's test carry on, already marked as failed.
std::string opened_text(const NotebookVault& vault, const VaultKey& key) {
  auto plain = vault.open(key);
  EXPECT_TRUE(plain) << plain.error().debug();
  return plain ? std::string(plain->view()) : "";
}

TEST(VaultTest, SealsAndOpens) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("{\"notes\":[],\"sort\":\"updated\"}"), key, kPhrase);
  ASSERT_TRUE(vault) << vault.error().debug();
  EXPECT_EQ(vault->version, 1);
  // 12 bytes of nonce, the 32-byte key and 16 bytes of tag.
  EXPECT_EQ(vault->recovery.size(), 60u);
  EXPECT_EQ(opened_text(*vault, key), "{\"notes\":[],\"sort\":\"updated\"}");
  ASSERT_TRUE(vault->sealed_recovery);
  // nonce || ciphertext || tag
  EXPECT_EQ(vault->payload.size(), 12u + 29u + 16u);
}

TEST(VaultTest, RecoversWithTheTypedPhrase) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("x"), key, kPhrase);
  ASSERT_TRUE(vault);
  // Item numbers, capitals, repeated spaces and a line break are all dropped before the words are
  // looked up.
  auto recovered = vault->recover_with_code(
      "1. LEGAL 2. Winner 3. thank  4. year\n5. wave 6. sausage 7. worth 8. useful 9. legal 10. winner 11. thank 12. "
      "yellow");
  ASSERT_TRUE(recovered) << recovered.error().debug();
  EXPECT_TRUE(*recovered == key);

  struct Case {
    const char* input;
    CoreError::Kind kind;
  };
  // Four different ways to fail. A valid phrase of another vault gets as far as decryption; eleven
  // words are no recovery code; "yellw" is not on the word list; and "year" is on the list but
  // breaks the checksum in last place.
  const Case kCases[] = {
      {kOtherPhrase, CoreError::Kind::Crypto},
      {"legal winner thank year wave sausage worth useful legal winner thank", CoreError::Kind::InvalidRecoveryCode},
      {"legal winner thank year wave sausage worth useful legal winner thank yellw",
       CoreError::Kind::UnknownRecoveryWords},
      {"legal winner thank year wave sausage worth useful legal winner thank year", CoreError::Kind::InvalidChecksum},
  };
  for (const auto& c : kCases) {
    auto result = vault->recover_with_code(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().kind(), c.kind) << c.input;
  }
}

TEST(VaultTest, LegacyCodeVaults) {
  // 64 hex digits in place of words, partly in capitals. Case and surrounding whitespace do not
  // matter when it is typed, and it is shown again in lower case.
  const std::string code = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("x"), key, code);
  ASSERT_TRUE(vault);
  EXPECT_TRUE(*vault->recover_with_code("  " + code + "\n") == key);
  auto shown = vault->recovery_code(key);
  // Two layers: the outer result says whether the call worked, the inner optional whether the
  // vault has a backup to show.
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->view(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  auto words = vault->recovery_words(key);
  // Having no words is an answer and not an error, since a hex code cannot be shown as a phrase.
  ASSERT_TRUE(words);
  EXPECT_FALSE(words->has_value());
}

TEST(VaultTest, EveryTamperingFailsToOpen) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("secret notes"), key, kPhrase);
  ASSERT_TRUE(vault);
  // The payload is 12 bytes of nonce, 12 of text and 16 of tag. With the lowest and the highest
  // bit of each byte flipped in turn, that makes 80 altered vaults covering all three parts.
  for (std::size_t byte = 0; byte < vault->payload.size(); ++byte) {
    for (int bit : {0, 7}) {
      NotebookVault tampered = *vault;
      // The flip is made in a separate buffer that then replaces the copy's payload, so the
      // original vault stays intact for the next round and for the checks after the loop.
      Bytes blob(vault->payload.begin(), vault->payload.end());
      blob[byte] ^= static_cast<std::uint8_t>(1 << bit);
      tampered.payload = blob;
      auto opened = tampered.open(key);
      ASSERT_FALSE(opened) << byte;
      EXPECT_EQ(opened.error().kind(), CoreError::Kind::Crypto);
      EXPECT_EQ(tampered.open_once(key).error().kind(), CoreError::Kind::Crypto) << byte;
    }
  }
  // The id takes part in the sealing, so a payload moved to a vault with another id does not open
  // even with the right key.
  NotebookVault other_id = *vault;
  other_id.id = *Uuid::new_v4();
  EXPECT_EQ(other_id.open(key).error().kind(), CoreError::Kind::Crypto);
  EXPECT_EQ(other_id.open_once(key).error().kind(), CoreError::Kind::Crypto);
  EXPECT_EQ(vault->open(new_key()).error().kind(), CoreError::Kind::Crypto);
  EXPECT_EQ(vault->open_once(new_key()).error().kind(), CoreError::Kind::Crypto);
  NotebookVault short_blob = *vault;
  // One byte less than nonce and tag need together. It must be refused by its length, before
  // anything is cut out of it.
  short_blob.payload = vault->payload.span().first(27);
  EXPECT_EQ(short_blob.open(key).error().kind(), CoreError::Kind::Crypto);
  EXPECT_EQ(short_blob.open_once(key).error().kind(), CoreError::Kind::Crypto);
  // Payload and key are both still right here, so only the version check can refuse. It has to
  // apply to recovery as well as to opening.
  NotebookVault future = *vault;
  future.version = 2;
  EXPECT_EQ(future.open(key).error().kind(), CoreError::Kind::UnsupportedVaultVersion);
  EXPECT_EQ(future.open_once(key).error().kind(), CoreError::Kind::UnsupportedVaultVersion);
  EXPECT_EQ(future.recover_with_code(kPhrase).error().kind(), CoreError::Kind::UnsupportedVaultVersion);
}

// A notebook opened once gives what open() gives, and its memory goes back
// to the system with it: kept for reuse, it would stay resident beside the
// notes decoded from it.
TEST(VaultTest, ANotebookOpenedOnceLeavesNoMemoryKept) {
  const VaultKey key = new_key();
  const std::string notebook(3u << 20, 'n');
  auto vault = NotebookVault::create(as_bytes(notebook), key, kPhrase);
  ASSERT_TRUE(vault);
  // Sealing may have left buffers behind for reuse. They are released first so that the count
  // below starts from zero.
  release_kept_large_buffers();
  {
    // The inner block matters: the memory can go back only when the opened text is destroyed, so
    // the count is read after the brace.
    auto once = vault->open_once(key);
    ASSERT_TRUE(once) << once.error().debug();
    EXPECT_TRUE(once->view() == notebook);
  }
  EXPECT_EQ(kept_large_buffer_bytes(), 0u);
  (void)vault->open(key);
  // The result of open() is gone by now as well, yet its buffer is still counted. This shows that
  // the zero above comes from open_once() and not from a counter that misses such buffers.
  EXPECT_GE(kept_large_buffer_bytes(), notebook.size()) << "an ordinary opening keeps its memory for the next";
}

TEST(VaultTest, EmptyPayloadOfTwentyEightBytesOpens) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create({}, key, kPhrase);
  ASSERT_TRUE(vault);
  // Nonce and tag with no ciphertext between them, 12 + 0 + 16. This is the shortest payload that
  // opens; with 27 bytes the tampering test expects a failure.
  EXPECT_EQ(vault->payload.size(), 28u);
  auto plain = vault->open(key);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

TEST(VaultTest, UpdatedUsesFreshNoncesAndKeepsTheRest) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("one"), key, kPhrase);
  ASSERT_TRUE(vault);
  // Both updates seal the same text with the same key, so their payloads can differ only through
  // the nonce. Recovery fields and id are carried over, which keeps the phrase valid after each
  // save.
  auto a = vault->updated(as_bytes("two"), key);
  auto b = vault->updated(as_bytes("two"), key);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->payload, b->payload);
  EXPECT_EQ(opened_text(*a, key), "two");
  EXPECT_EQ(opened_text(*b, key), "two");
  EXPECT_EQ(a->recovery, vault->recovery);
  EXPECT_EQ(a->sealed_recovery, vault->sealed_recovery);
  EXPECT_EQ(a->id, vault->id);
}

TEST(VaultTest, RecoveryBackup) {
  VaultKey key = new_key();
  auto decoy = NotebookVault::new_without_recovery_backup(as_bytes("d"), key);
  ASSERT_TRUE(decoy);
  EXPECT_FALSE(decoy->sealed_recovery);
  // The member is left out altogether and not written as null.
  EXPECT_EQ(std::string(decoy->to_canonical_json_bytes()->view()).find("sealedRecovery"), std::string::npos);
  EXPECT_FALSE(decoy->recovery_code(key)->has_value());
  EXPECT_FALSE(decoy->recovery_words(key)->has_value());

  auto vault = NotebookVault::create(as_bytes("x"), key, kPhrase);
  ASSERT_TRUE(vault);
  // Removes only the backup. The recovery field stays, so the phrase can still be tested against
  // it when a backup is attached.
  NotebookVault bare = *vault;
  bare.sealed_recovery.reset();
  auto attached = bare.attaching_recovery_backup(
      "  LEGAL winner thank year wave sausage worth useful legal winner thank yellow ", key);
  ASSERT_TRUE(attached) << attached.error().debug();
  // The backup holds the tidied phrase, not the text as typed with its capitals and outer spaces.
  EXPECT_EQ((*attached->recovery_code(key))->view(), kPhrase);
  auto words = attached->recovery_words(key);
  ASSERT_TRUE(words && *words);
  EXPECT_EQ((**words)[11].view(), "yellow");
  // Attaching first recovers the key with the phrase. Here that works but yields a key other than
  // the one passed in, so the code is called invalid; in the next line the phrase cannot open the
  // recovery field at all, which is a Crypto error.
  EXPECT_EQ(bare.attaching_recovery_backup(kPhrase, new_key()).error().kind(), CoreError::Kind::InvalidRecoveryCode);
  EXPECT_EQ(bare.attaching_recovery_backup(kOtherPhrase, key).error().kind(), CoreError::Kind::Crypto);
  EXPECT_EQ(vault->recovery_code(new_key()).error().kind(), CoreError::Kind::Crypto);
}

TEST(VaultTest, FingerprintForm) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("x"), key, kPhrase);
  ASSERT_TRUE(vault);
  std::string print = vault->fingerprint(key);
  // Four groups of four digits and three separators. The middle dot takes two bytes in UTF-8, so a
  // separator with its spaces has 4 bytes: 16 + 12 = 28, and the groups start at 0, 8, 16 and 24.
  EXPECT_EQ(print.size(), 28u);
  EXPECT_EQ(print.substr(4, 4), " \u00B7 ");
  for (std::size_t group : {0u, 8u, 16u, 24u}) {
    for (char c : print.substr(group, 4)) EXPECT_TRUE(hex_digit_value(c) >= 0 && !(c >= 'a' && c <= 'f')) << print;
  }
  EXPECT_EQ(vault->fingerprint(key), print);
  // The fingerprint is repeatable for one vault and key but depends on the id too, so two vaults
  // under one key can be told apart.
  NotebookVault other = *vault;
  other.id = *Uuid::new_v4();
  EXPECT_NE(other.fingerprint(key), print);
}

TEST(VaultJsonTest, CanonicalFormRoundTrips) {
  VaultKey key = new_key();
  auto vault = NotebookVault::create(as_bytes("notes"), key, kPhrase);
  ASSERT_TRUE(vault);
  auto bytes = vault->to_canonical_json_bytes();
  ASSERT_TRUE(bytes);
  std::string text(bytes->view());
  // rfind with position 0 can match only at the start, which makes it a prefix test. Members come
  // in alphabetical order, so the id, in capitals, is first and the version last.
  EXPECT_EQ(text.rfind("{\"id\":\"" + vault->id.upper() + "\",\"payload\":\"", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(",\"version\":1}")) << text;
  EXPECT_LT(text.find("\"recovery\""), text.find("\"sealedRecovery\""));
  auto read = NotebookVault::from_json_bytes(bytes->span());
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, *vault);
  EXPECT_EQ(read->to_canonical_json_bytes()->view(), text);
}

// A file written piece by piece holds the canonical bytes exactly: slices of
// the payload that split its 3-byte groups, its "/" escapes or its padding
// anywhere must not show in the text, and a sink that refuses a piece ends
// the writing there.
TEST(VaultJsonTest, PiecesJoinToTheCanonicalBytes) {
  struct Case {
    const char* what;
    std::size_t payload_size;  // bytes of notebook text sealed
    bool with_backup;          // a sealed recovery backup besides
    std::size_t slice;         // payload bytes per piece asked for
  };
  // Sealing adds 28 bytes, so 20 bytes of text make a payload of 48, or 16 whole groups, while 100
  // and 1000 make 128 and 1028, both ending in a group of two. A slice of 4 is the hard one:
  // encoded by itself it would put padding in the middle of the text.
  const Case kCases[] = {
      {"one group per piece", 20, true, 3},
      {"a slice that is no multiple of 3", 100, true, 4},
      {"a slice larger than the payload", 100, false, 1 << 20},
      {"payload ending in a partial group", 1000, true, 48},
      {"the default slice over a megabyte", 3 << 20, true, NotebookVault::kCanonicalJsonPayloadSlice},
  };
  const VaultKey key = new_key();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text(c.payload_size, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
    // Sealing draws a fresh nonce, so a short payload's text holds a "/"
    // only by chance: seal again until it does, or the escape goes untried.
    std::optional<NotebookVault> vault;
    std::string whole;
    // The limit keeps the loop finite should the escape never appear; the assertion after it then
    // reports that. The backup is removed before the text is made, so both forms of writing see
    // the same vault.
    for (int attempt = 0; attempt < 200 && whole.find("\\/") == std::string::npos; ++attempt) {
      auto sealed = NotebookVault::create(as_bytes(text), key, kPhrase);
      ASSERT_TRUE(sealed);
      vault = std::move(*sealed);
      if (!c.with_backup) vault->sealed_recovery.reset();
      whole = std::string(vault->to_canonical_json_bytes()->view());
    }
    ASSERT_NE(whole.find("\\/"), std::string::npos);

    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(vault->write_canonical_json_in_pieces(
        [&](std::span<const std::uint8_t> piece) {
          joined.append(as_text(piece));
          ++pieces;
          return true;
        },
        c.slice));
    EXPECT_EQ(joined, whole);
    EXPECT_GE(pieces, 3u);  // the head, the payload's text, the tail

    std::size_t offered = 0;
    // The sink accepts the first piece and refuses the second. At least three pieces exist, so a
    // count that stays at 2 proves writing stopped there, and the call itself must report failure.
    EXPECT_FALSE(
        vault->write_canonical_json_in_pieces([&](std::span<const std::uint8_t>) { return ++offered < 2; }, c.slice));
    EXPECT_EQ(offered, 2u);
  }
}

// The size the vault's file will have is known before it is encoded: every
// "/" of the payload's base64 text (escaped in the file) counts, wherever it
// falls in its 3-byte group, in the last partial group too.
TEST(VaultJsonTest, KnowsTheSizeOfItsFileWithoutWritingIt) {
  const VaultKey key = new_key();
  NotebookVault sealed = *NotebookVault::create(as_bytes("notes"), key, kPhrase);
  struct Case {
    const char* what;
    Bytes payload;
    bool with_backup;
  };
  // Parentheses are needed: with braces, Bytes would be a list of two values instead of count
  // copies of one.
  auto repeated = [](std::size_t count, std::uint8_t byte) { return Bytes(count, byte); };
  Bytes counting(4099);
  // 37 is odd, so any 256 steps in a row pass through all byte values, and i / 256 shifts the
  // pattern from one round to the next. The length, 4099, leaves one byte in the last group.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
  // Three bytes of 0xFF encode as "////". One left over gives "/w==" and two give "//8=", so the
  // last group adds one or two slashes. 00 00 3F gives "AAA/", FC 0F C0 gives "/A/A" and 3F FF FF
  // gives "P///", which between them put a slash in each of the four places.
  const Case kCases[] = {
      {"no payload", {}, true},
      {"a sealed notebook", Bytes(sealed.payload.span().begin(), sealed.payload.span().end()), true},
      {"all slashes", repeated(300, 0xFF), true},
      {"all slashes, one byte in the last group", repeated(301, 0xFF), false},
      {"all slashes, two bytes in the last group", repeated(302, 0xFF), true},
      {"no slash at all", repeated(3001, 0x00), true},
      {"a slash only at the end of a group", Bytes{0x00, 0x00, 0x3F, 0x00, 0x00, 0x3F}, false},
      {"a slash at each place of a six-byte word", Bytes{0xFC, 0x0F, 0xC0, 0x3F, 0xFF, 0xFF, 0xFC, 0x0F, 0xC0}, true},
      {"every byte value", counting, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    NotebookVault vault = sealed;
    // The payload is swapped for raw bytes that would not open, which is fine because the size
    // depends on the bytes alone and no key is involved.
    vault.payload = SharedBytes(c.payload);
    if (!c.with_backup) vault.sealed_recovery.reset();
    EXPECT_EQ(vault.canonical_json_size(), vault.to_canonical_json_bytes()->size());
    EXPECT_GE(vault.canonical_json_size_at_most(), vault.canonical_json_size());
  }
  NotebookVault slashes = sealed;
  slashes.payload = SharedBytes(Bytes(300, 0xFF));
  // With nothing but slashes the upper bound is reached exactly: 300 bytes give 400 characters,
  // and each is written as two.
  EXPECT_EQ(slashes.canonical_json_size_at_most(), slashes.canonical_json_size());
}

// Base64 fields may be written with any JSON escape and with whitespace;
// the payload is decoded straight from the document text, so each form of
// its text must give the same bytes.
TEST(VaultJsonTest, ReadsPayloadTextInEveryEscapedForm) {
  VaultKey key = new_key();
  // 3000 bytes and the 28 added by sealing encode to 4040 characters. That is long enough for both
  // line breaks below, and a text without any "/" is practically impossible.
  auto vault = NotebookVault::create(as_bytes(std::string(3000, 'n')), key, kPhrase);
  ASSERT_TRUE(vault);
  const std::string canonical(vault->to_canonical_json_bytes()->view());
  // Eleven characters lead up to the text: the quoted name, the colon and the opening quote.
  // Base64 contains no quote, so the next one found ends the value.
  const std::size_t begin = canonical.find("\"payload\":\"") + 11;
  const std::size_t end = canonical.find('"', begin);
  const std::string text = canonical.substr(begin, end - begin);
  ASSERT_NE(text.find("\\/"), std::string::npos);  // the canonical form escapes "/"
  std::string unescaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The only escape in this text is "\/", so leaving out the backslashes gives the plain base64.
    if (text[i] != '\\') unescaped += text[i];
  }
  const std::size_t letter = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Breaks go between characters, never inside an escape.
  auto break_near = [&](std::size_t at) { return text[at - 1] == '\\' ? at + 1 : at; };
  const std::size_t first_break = break_near(76);
  const std::size_t second_break = break_near(116);
  struct Case {
    const char* what;
    std::string payload_text;
  };
  const Case kCases[] = {
      {"slashes unescaped", unescaped},
      {"line breaks and spaces", text.substr(0, first_break) + "\\n" +
                                     text.substr(first_break, second_break - first_break) + " \\r\\n " +
                                     text.substr(second_break)},
      {"a unicode escape", text.substr(0, letter) + "\\u00" + std::to_string(static_cast<int>(text[letter]) / 16) +
                               "0123456789abcdef"[text[letter] % 16] + text.substr(letter + 1)},
      {"whitespace only as escapes", "\\t" + text + "\\f"},
  };
  for (const auto& c : kCases) {
    const std::string document = canonical.substr(0, begin) + c.payload_text + canonical.substr(end);
    auto read = NotebookVault::from_json_bytes(as_bytes(document));
    ASSERT_TRUE(read) << c.what << ": " << read.error().debug();
    EXPECT_EQ(read->payload, vault->payload) << c.what;
    // The form read leaves no trace: written again, each variant gives the canonical text.
    EXPECT_EQ(read->to_canonical_json_bytes()->view(), canonical) << c.what;
  }
}

TEST(VaultJsonTest, RefusesMalformedDocuments) {
  using K = CoreError::Kind;
  const std::string id = "\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
  // Well-formed base64 is all that is needed here, because from_json_bytes only parses and never
  // decrypts.
  const std::string blob = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"";
  struct Case {
    std::string text;
    std::optional<K> kind;
  };
  // A null backup, an unknown member and the array form, in the order version, id, recovery,
  // payload, are all accepted. A repeated version is refused even with the same value, and a
  // version in quotes is not taken for a number. The nested case also lacks its payload, yet depth
  // is what gets reported.
  const Case kCases[] = {
      {"{\"version\":1," + id + ",\"recovery\":" + blob + ",\"payload\":" + blob + "}", std::nullopt},
      {"{\"version\":1," + id + ",\"recovery\":" + blob + ",\"payload\":" + blob +
           ",\"sealedRecovery\":null,\"x\":[1]}",
       std::nullopt},
      {"[1,\"0f8fad5b-d9cb-469f-a165-70867728950e\"," + blob + "," + blob + "]", std::nullopt},
      {"{\"version\":2," + id + ",\"recovery\":" + blob + ",\"payload\":" + blob + "}", K::UnsupportedVaultVersion},
      {"{\"version\":1," + id + ",\"recovery\":" + blob + "}", K::Json},
      {"{\"version\":1," + id + ",\"recovery\":\"AA\",\"payload\":" + blob + "}", K::Json},
      {"{\"version\":1,\"id\":\"nope\",\"recovery\":" + blob + ",\"payload\":" + blob + "}", K::Json},
      {"{\"version\":\"1\"," + id + ",\"recovery\":" + blob + ",\"payload\":" + blob + "}", K::Json},
      {"{\"version\":1,\"version\":1," + id + ",\"recovery\":" + blob + ",\"payload\":" + blob + "}",
       K::DuplicateVaultMetadata},
      {"{\"version\":1," + id + ",\"x\":" + std::string(40, '[') + std::string(40, ']') + "}", K::JsonTooDeep},
      {"{\"version\":1} trailing", K::Json},
      {"", K::Json},
  };
  for (const auto& c : kCases) {
    auto vault = NotebookVault::from_json_bytes(as_bytes(c.text));
    if (!c.kind) {
      EXPECT_TRUE(vault) << c.text << ": " << vault.error().debug();
    } else {
      ASSERT_FALSE(vault) << c.text;
      EXPECT_EQ(vault.error().kind(), *c.kind) << c.text << ": " << vault.error().debug();
    }
  }
}

TEST(GoldenVaultTest, CommittedVaultStillOpens) {
  const VaultKey key = key_from_hex(kGoldenKeyHex);
  // After writing, the test goes on to read the file and check it like any other run.
  if (std::getenv("QUORIN_WRITE_GOLDEN")) {
    auto vault = NotebookVault::create(as_bytes(kGoldenNotebook), key, kGoldenPhrase);
    ASSERT_TRUE(vault);
    // The unnamed stream is closed at the end of this statement, so the read below sees the
    // complete file.
    std::ofstream(kGoldenPath, std::ios::binary) << vault->to_canonical_json_bytes()->view();
  }
  std::ifstream file(kGoldenPath, std::ios::binary);
  ASSERT_TRUE(file) << kGoldenPath;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto vault = NotebookVault::from_json_bytes(as_bytes(bytes));
  ASSERT_TRUE(vault) << vault.error().debug();
  EXPECT_EQ(opened_text(*vault, key), kGoldenNotebook);
  // Written again, it is the same file byte for byte.
  EXPECT_EQ(vault->to_canonical_json_bytes()->view(), bytes);
  auto recovered = vault->recover_with_code(kGoldenPhrase);
  ASSERT_TRUE(recovered) << recovered.error().debug();
  EXPECT_TRUE(*recovered == key);
  EXPECT_EQ((*vault->recovery_code(key))->view(), kGoldenPhrase);
  auto state = read_notebook_state(vault->open(key)->span());
  ASSERT_TRUE(state);
  // at() throws on an empty list, so a notebook decoded without notes fails the test and does not
  // read out of bounds.
  EXPECT_EQ(state->notes.at(0).title, "Golden");
}

}  // namespace
}  // namespace vault_test
}  // namespace quorin::core
