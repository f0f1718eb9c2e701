/*
 * Exercises the layer that stores sync objects: how a name is derived from kind and bytes, how
 * sealed bytes are opened and checked, what a read costs the byte budget, and how the local cache
 * and the bucket back each other up. The fixture's `store` puts an object into an in-memory bucket
 * through the engine that has a cache; the tests then damage the bucket's or the cache's copy, or
 * ask with wrong arguments, and look at the result, the error kind and the request counters.
 * Counters are reset after the setup, so that its requests are not counted. Separate tests cover
 * the note digest, the atomic cache writer and the sweep of its leftover temporary files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"
#include "core/sync/sync_constants.hpp"
#include "support/temp_dir.hpp"

namespace quorin::core::sync {
namespace sync_objects_test {
namespace {

using Kind = CoreError::Kind;
namespace fs = std::filesystem;

// The text must decode to a valid key: neither result is checked before it is dereferenced, and
// `kKey` is built during static initialisation, before a test could report a failure.
VaultKey key_from_hex(const char* hex) {
  return *VaultKey::from_bytes(*hex_decode(hex));
}

const VaultKey kKey = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Given in upper case, while the cache paths and the sealing contexts built below use `lower()`;
// code that mixed the two spellings would miss the cache file or fail to open the object.
const Uuid kVaultId = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

// The record below, canonical, and its names as computed independently with
//   printf '<kind>\n<bytes>' | openssl dgst -sha256 -mac HMAC -macopt hexkey:000102…1f
//   printf '<bytes>' | openssl dgst -sha256
constexpr std::string_view kRecordBytes =
    R"({"note":{"body":"<p>a<\/b><\/p>","created":1,"title":"T","updated":2},"noteID":"n1"})";
constexpr const char* kRecordChangeId = "17c7ccb57a052c5c4def9bd304677fddd64ea0e640d526b219014ddd91ffa11d";
constexpr const char* kRecordAttachmentId = "c365b3859389cb1f7b939087ba8b0bafa02a1e01b8703e4a1bbf25dd121e9183";
// Takes neither the key nor the kind, unlike the two names above, which differ from each other
// only through the kind put before the same bytes.
constexpr const char* kRecordDigest = "c1bab69a738d16f94e3bb2b361b7d183b83dfa8c7cb96a1f3ae2b51afe88dd10";

// Must stay in step with `kRecordBytes`: a changed field changes the bytes, and the three
// constants above then have to be computed again. The note carries no id of its own because the
// record holds it as `noteID`; the unset optionals leave no key in the JSON, and each slash of the
// body is written as `\/`.
ChangeRecord sample_record() {
  Note note;
  note.id = std::nullopt;
  note.title = "T";
  note.body = "<p>a</b></p>";
  note.created = 1;
  note.updated = 2;
  return ChangeRecord{"n1", std::nullopt, std::nullopt, note, std::nullopt};
}

// `sync_` and `uncached_` share bucket, vault id and key and differ only in having a cache, so a
// test can tell what the cache contributes. `cache_` has to be declared before `sync_`, whose
// initialiser reads its path. GoogleTest builds a new fixture for each test, so bucket and cache
// start empty.
class SyncObjectsTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemorySyncBackend> backend_ = std::make_shared<InMemorySyncBackend>();
  testing::TempDir cache_{"quorin-sync-cache"};
  NoteSync sync_{backend_, kVaultId, kKey, cache_.path()};
  NoteSync uncached_{backend_, kVaultId, kKey, std::nullopt};

  // Stores `text` as an object of `kind` and returns its name.
  std::string store(std::string_view text, std::string_view kind, std::string_view suffix) {
    const std::string name = sync_.file_id(as_bytes(text), kind);
    KnownNames known;
    ByteBudget budget(kDownloadBudget);
    // The set of known names is new on each call, so nothing is taken as already stored. Going
    // through `sync_` also leaves a cache file behind, which the cache test relies on.
    auto stored =
        sync_.store(as_bytes(text), name + "." + std::string(suffix), kind, name, kBlobSizeLimit, known, budget);
    // An ASSERT macro returns without a value and would not compile in a function returning a
    // string, so a failed store is recorded here and the name is returned all the same.
    EXPECT_TRUE(stored) << stored.error().debug();
    return name;
  }
};

TEST_F(SyncObjectsTest, NamesAreKeyedHashesOfKindAndBytes) {
  auto bytes = change_record_bytes(sample_record());
  ASSERT_TRUE(bytes);
  // Checked first because the expected names hold for exactly these bytes; a change in
  // serialisation then shows up as itself and not as a puzzling hash mismatch.
  ASSERT_EQ(bytes->view(), kRecordBytes);
  EXPECT_EQ(sync_.file_id(bytes->span(), kChangeKind), kRecordChangeId);
  EXPECT_EQ(sync_.file_id(bytes->span(), kAttachmentKind), kRecordAttachmentId);
  EXPECT_EQ(SyncCodec::digest(bytes->span()), kRecordDigest);

  // Another binding of the same vault key names the same bytes the same way.
  NoteSync other(std::make_shared<InMemorySyncBackend>(), *Uuid::new_v4(), kKey, std::nullopt);
  // `other` has a random vault id, so equal names show that the id plays no part in the hash. It
  // matters when sealing, as the next test shows.
  EXPECT_EQ(other.file_id(bytes->span(), kChangeKind), kRecordChangeId);
}

TEST_F(SyncObjectsTest, UnsealRefusesDamagedOrMisnamedObjects) {
  const std::string name = store("hello", kChangeKind, kChangeSuffix);
  const Bytes sealed = *backend_->object(name + ".quorinchange");
  // AES-GCM adds 28 bytes, a 12-byte nonce and a 16-byte tag, so the five letters of "hello"
  // become 33 bytes.
  ASSERT_EQ(sealed.size(), 5 + 28u);
  ASSERT_TRUE(sync_.unseal(sealed, kChangeKind, name));

  const std::string other_name = sync_.file_id(as_bytes("other"), kChangeKind);
  Bytes flipped = sealed;
  // With the nonce in bytes 0 to 11, the ciphertext of "hello" fills bytes 12 to 16, so index 14
  // hits its middle; the last byte, flipped below, belongs to the tag.
  flipped[14] ^= 0x01;
  Bytes tag_flipped = sealed;
  tag_flipped.back() ^= 0x80;
  struct Case {
    const char* what;
    Bytes bytes;
    std::string kind;
    std::string name;
  };
  // The first five rows alter the bytes, 27 being one short of the smallest possible object; the
  // last two pass the intact bytes and change only the name or kind asked for. All must give the
  // same error kind, so a caller cannot tell damage from a mix-up by it.
  const Case kCases[] = {
      {"a flipped ciphertext bit", flipped, "change", name},
      {"a flipped tag bit", tag_flipped, "change", name},
      {"truncated", Bytes(sealed.begin(), sealed.end() - 1), "change", name},
      {"27 bytes", Bytes(sealed.begin(), sealed.begin() + 27), "change", name},
      {"empty", Bytes{}, "change", name},
      {"asked under another name", sealed, "change", other_name},
      {"asked as another kind", sealed, "attachment", name},
  };
  for (const auto& c : kCases) {
    auto opened = sync_.unseal(c.bytes, c.kind, c.name);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().kind(), Kind::SyncInvalidRevision) << c.what;
  }

  // An object sealed for the name of other bytes (authentic, misnamed) is refused.
  const std::string empty_name = sync_.file_id({}, kChangeKind);
  // Sealed by hand with the right key and context, so decryption succeeds. The refusal has to come
  // from hashing the plaintext again: "not empty" does not yield the name of the empty text.
  auto misnamed = seal(Aes256Gcm(kKey.bytes()), as_bytes("not empty"),
                       as_bytes("quorinnote/v1/sync/" + kVaultId.lower() + "/change/" + empty_name));
  ASSERT_TRUE(misnamed);
  EXPECT_EQ(sync_.unseal(*misnamed, kChangeKind, empty_name).error().kind(), Kind::SyncInvalidRevision);
  // Sealed for another vault id.
  auto foreign =
      seal(Aes256Gcm(kKey.bytes()), {}, as_bytes("quorinnote/v1/sync/" + Uuid().lower() + "/change/" + empty_name));
  // Here plaintext and name do agree, both being those of the empty text; the vault id in the
  // context is the one thing that differs, and it alone must make the opening fail.
  EXPECT_EQ(sync_.unseal(*foreign, kChangeKind, empty_name).error().kind(), Kind::SyncInvalidRevision);
  // 28 bytes: the empty plaintext, when authentic.
  auto empty =
      seal(Aes256Gcm(kKey.bytes()), {}, as_bytes("quorinnote/v1/sync/" + kVaultId.lower() + "/change/" + empty_name));
  ASSERT_EQ(empty->size(), 28u);
  auto opened = sync_.unseal(*empty, kChangeKind, empty_name);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST_F(SyncObjectsTest, ReadChargesTheBudgetWithTheSealedLength) {
  const std::string name = store("twelve bytes", kChangeKind, kChangeSuffix);
  const std::string logical = name + ".quorinchange";
  // The text is 12 bytes long, so the charge is 40: a budget of 40 ends at zero and one of 39 is
  // refused.
  const std::uint64_t sealed = 12 + 28;
  // Both engines must charge alike. A read served from the cache costs as much as a download, so
  // whether a budget suffices does not depend on what a device happens to have cached.
  for (bool cached : {false, true}) {
    const NoteSync& engine = cached ? sync_ : uncached_;
    ByteBudget exact(sealed);
    auto read = engine.read_authenticated(logical, kChangeKind, name, kChangeSizeLimit, true, exact);
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->view(), "twelve bytes");
    EXPECT_EQ(exact.remaining(), 0u);
    ByteBudget short_one(sealed - 1);
    auto refused = engine.read_authenticated(logical, kChangeKind, name, kChangeSizeLimit, true, short_one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::SyncBudgetExceeded);
  }
}

TEST_F(SyncObjectsTest, ReadRefusesNamesAndSizesBeforeUsingThem) {
  const std::string name = store("payload", kChangeKind, kChangeSuffix);
  backend_->reset_counters();
  ByteBudget budget(kDownloadBudget);
  struct Case {
    const char* what;
    std::string name;
    std::uint64_t limit;
    Kind kind;
  };
  // The second and third names are 64 characters long, like a real one ("../" plus the 61 left
  // after dropping three), so a check of the length alone would let them through.
  const Case kCases[] = {
      {"63 digits", name.substr(1), kChangeSizeLimit, Kind::SyncInvalidRevision},
      {"upper-case digits", std::string(64, 'A'), kChangeSizeLimit, Kind::SyncInvalidRevision},
      {"a path", "../" + name.substr(3), kChangeSizeLimit, Kind::SyncInvalidRevision},
  };
  for (const auto& c : kCases) {
    auto read = uncached_.read_authenticated(c.name + ".quorinchange", kChangeKind, c.name, c.limit, false, budget);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().kind(), c.kind) << c.what;
  }
  // The names were turned down before a request was made, so a malformed one never reaches the
  // backend.
  EXPECT_EQ(backend_->counters().gets, 0u);

  // Above the limit the backend refuses it and nothing is charged.
  auto large = uncached_.read_authenticated(name + ".quorinchange", kChangeKind, name, 10, false, budget);
  // "payload" is 7 bytes and 35 once sealed, well over the limit of 10. The untouched budget
  // checked below also covers the three refused names, which shared it.
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind(), Kind::ObjectTooLarge);
  EXPECT_EQ(budget.remaining(), kDownloadBudget);
}

TEST_F(SyncObjectsTest, CacheSparesDownloadsAndHealsWhenTampered) {
  const std::string name = store("cached text", kChangeKind, kChangeSuffix);
  const std::string logical = name + ".quorinchange";
  // Spelled out by hand and compared with `cache_file` below, which pins the layout on disk: a
  // folder per vault, then kind and name joined by a dash.
  const fs::path path = cache_.path() / kVaultId.lower() / ("change-" + name);
  ASSERT_TRUE(fs::is_regular_file(path));
  ASSERT_EQ(sync_.cache_file(kChangeKind, name), path);
  EXPECT_FALSE(uncached_.cache_file(kChangeKind, name));

  // Each call gets a full budget, so charges do not add up over the many reads of this test.
  auto read = [&](bool use_cache) {
    ByteBudget budget(kDownloadBudget);
    return sync_.read_authenticated(logical, kChangeKind, name, kChangeSizeLimit, use_cache, budget);
  };
  backend_->reset_counters();
  ASSERT_EQ(read(true)->view(), "cached text");
  EXPECT_EQ(backend_->counters().gets, 0u);

  const Bytes good = *backend_->object(logical);
  struct Case {
    const char* what;
    std::string contents;  // none: a folder in the file's place
    bool folder;
  };
  std::string flipped(good.begin(), good.end());
  flipped[20] ^= 0x04;
  const Case kCases[] = {
      {"a flipped bit", flipped, false},
      {"truncated", std::string(good.begin(), good.end() - 3), false},
      {"empty", "", false},
      {"another object's bytes", std::string(128, 'x'), false},
      {"a folder", "", true},
  };
  // Each round puts a bad entry where the cache file belongs and expects one download, the right
  // text, and a cache file equal to the bucket's sealed bytes. The cache therefore keeps the
  // sealed form, nonce included. For the folder only the read itself is required to succeed.
  for (const auto& c : kCases) {
    fs::remove_all(path);
    if (c.folder) {
      fs::create_directories(path);
    } else {
      std::ofstream(path, std::ios::binary) << c.contents;
    }
    backend_->reset_counters();
    auto healed = read(true);
    ASSERT_TRUE(healed) << c.what << ": " << healed.error().debug();
    EXPECT_EQ(healed->view(), "cached text") << c.what;
    EXPECT_EQ(backend_->counters().gets, 1u) << c.what;
    if (!c.folder) {
      std::ifstream file(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(good.begin(), good.end())) << c.what;
    }
  }
  // Reading past the cache downloads but leaves a good cache file alone.
  fs::remove_all(path);
  // The cache file has just been removed, so this shows that a read told not to use the cache
  // still writes the downloaded object into it.
  ASSERT_TRUE(read(false));
  EXPECT_TRUE(fs::is_regular_file(path));
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST_F(SyncObjectsTest, StoreVerifiesWhatIsAlreadyThereAndNeverReplacesIt) {
  const std::string text = "same plaintext";
  const std::string name = store(text, kAttachmentKind, kBlobSuffix);
  const std::string logical = name + ".quorinblob";
  const Bytes first = *backend_->object(logical);

  // Another device, another nonce: accepted after one read back, nothing replaced.
  testing::TempDir other_cache("quorin-sync-cache");
  NoteSync other(backend_, kVaultId, kKey, other_cache.path());
  backend_->reset_counters();
  KnownNames known;
  ByteBudget budget(kDownloadBudget);
  ASSERT_TRUE(other.store(as_bytes(text), logical, kAttachmentKind, name, kBlobSizeLimit, known, budget));
  // The name is not yet in `known`, so a put is tried, finds the object there, and one get fetches
  // it for checking. Sealing again would use another nonce, so the unchanged bytes below prove
  // that nothing was overwritten.
  EXPECT_EQ(backend_->counters().puts, 1u);
  EXPECT_EQ(backend_->counters().gets, 1u);
  EXPECT_EQ(*backend_->object(logical), first);
  EXPECT_TRUE(known.contains(logical));

  // A known name is verified from the cache, without a request.
  backend_->reset_counters();
  // Works without requests because the call above left both things it needs: the name in `known`
  // and a checked copy in this device's own cache.
  ASSERT_TRUE(other.store(as_bytes(text), logical, kAttachmentKind, name, kBlobSizeLimit, known, budget));
  EXPECT_EQ(backend_->counters().requests(), 0u);

  // An object in the bucket under this name with other content is refused.
  auto impostor = seal(Aes256Gcm(kKey.bytes()), as_bytes("other plaintext"),
                       as_bytes("quorinnote/v1/sync/" + kVaultId.lower() + "/attachment/" + name));
  backend_->put_object(logical, *impostor);
  KnownNames fresh;
  // The impostor decrypts properly but does not match its name. An engine without a cache and an
  // empty set of known names leave the bucket's copy as the one thing to judge by.
  auto refused = uncached_.store(as_bytes(text), logical, kAttachmentKind, name, kBlobSizeLimit, fresh, budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::SyncInvalidRevision);
  EXPECT_EQ(*backend_->object(logical), *impostor);
}

TEST_F(SyncObjectsTest, StoreRefusesPlaintextAboveTheKindsLimit) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  // The limit applies to the sealed size: 16,777,188 + 28 is 16,777,216, exactly 16 MiB, and one
  // byte more goes over.
  const Case kCases[] = {{16'777'188, true}, {16'777'189, false}};
  for (const auto& c : kCases) {
    const std::string text(c.size, 'z');
    const std::string name = uncached_.file_id(as_bytes(text), kChangeKind);
    KnownNames known;
    ByteBudget budget(kDownloadBudget);
    auto stored =
        uncached_.store(as_bytes(text), name + ".quorinchange", kChangeKind, name, kChangeSizeLimit, known, budget);
    EXPECT_EQ(stored.has_value(), c.accepted) << c.size;
    if (!c.accepted) {
      EXPECT_EQ(stored.error().kind(), Kind::SyncInvalidRevision);
    }
    // A refused object must leave nothing in the bucket, so the size is judged before anything is
    // put there.
    EXPECT_EQ(backend_->object(name + ".quorinchange").has_value(), c.accepted) << c.size;
  }
}

TEST(NoteDigestTest, IgnoresIdAndDeviceWhitespaceOnly) {
  Note base;
  base.id = "a";
  base.title = "T";
  base.body = "<p>b</p>";
  base.created = 1;
  base.updated = 2;
  base.device = "Mac";
  base.history = std::vector<NoteVersion>{{"old", "<p>o</p>", 1, std::string("Mac")}};
  const std::string digest = *NoteSync::note_digest(base);

  struct Case {
    const char* what;
    void (*change)(Note&);
    bool same;
  };
  // Each row applies one change to a copy of `base`. Devices are compared after trimming, which
  // covers the no-break space and the devices inside the history too; content, dates and a missing
  // history do change the digest.
  const Case kCases[] = {
      {"another id", [](Note& n) { n.id = "b"; }, true},
      {"no id", [](Note& n) { n.id.reset(); }, true},
      {"device with surrounding space", [](Note& n) { n.device = " \u00a0Mac\t"; }, true},
      {"history device with space", [](Note& n) { (*n.history)[0].device = "Mac "; }, true},
      {"another device", [](Note& n) { n.device = "Linux"; }, false},
      {"another title", [](Note& n) { n.title = "U"; }, false},
      {"another update time", [](Note& n) { n.updated = 3; }, false},
      {"another history date", [](Note& n) { (*n.history)[0].date = 9; }, false},
      {"a video",
       [](Note& n) {
         n.video = nlohmann::json{{"id", "v"}};
       },
       false},
      {"no history", [](Note& n) { n.history.reset(); }, false},
  };
  for (const auto& c : kCases) {
    Note note = base;
    c.change(note);
    EXPECT_EQ(*NoteSync::note_digest(note) == digest, c.same) << c.what;
  }
  Note blank = base;
  blank.device = "  ";
  Note absent = base;
  absent.device.reset();
  // A device made of blanks alone is normalised to no device at all, so both notes must share a
  // digest.
  EXPECT_EQ(*NoteSync::note_digest(blank), *NoteSync::note_digest(absent));
  EXPECT_FALSE(NoteSync::normalized_note(blank).device);
}

TEST(WriteAtomicCacheTest, CreatesFoldersAndLeavesNoTemporaryFile) {
  testing::TempDir dir("quorin-cache-write");
  const fs::path target = dir.path() / "a" / "b" / "change-x";
  ASSERT_TRUE(write_atomic_cache(target, as_bytes("one")));
  ASSERT_TRUE(write_atomic_cache(target, as_bytes("two")));
  std::ifstream file(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "two");
  // One entry in the folder means that the second write replaced the first and that neither left
  // its temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // Only this user may read the cache, whatever the process's creation mask.
  const mode_t mask = ::umask(022);
  const fs::path wide = dir.path() / "wide" / "vault";
  fs::create_directories(wide);
  fs::permissions(wide, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  ASSERT_TRUE(write_atomic_cache(dir.path() / "fresh" / "vault" / "change-z", as_bytes("z")));
  ASSERT_TRUE(write_atomic_cache(wide / "change-w", as_bytes("w")));
  ::umask(mask);
  const auto mode = [](const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); };
  EXPECT_EQ(mode(target), 0600u);
  EXPECT_EQ(mode(target.parent_path()), 0700u);
  // Parents created on the way are narrowed as well, not just the folder that holds the file.
  EXPECT_EQ(mode(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode(dir.path() / "fresh" / "vault" / "change-z"), 0600u);
  EXPECT_EQ(mode(dir.path() / "fresh"), 0700u);
  EXPECT_EQ(mode(wide), 0700u);  // a folder left wider by an older build is narrowed
  EXPECT_EQ(mode(wide / "change-w"), 0600u);

  // A folder where a parent should be: the failure is reported.
  std::ofstream(dir.path() / "file") << "x";
  // "file" is a regular file, so no folder can be made at that path and the write has to fail with
  // an I/O error.
  auto failed = write_atomic_cache(dir.path() / "file" / "change-y", as_bytes("z"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Io);
}

// What a cache writer killed midway leaves (a temporary file beside its
// target) goes at the next start once it is old enough; the cache's own files
// and anything else named otherwise stay.
TEST(WriteAtomicCacheTest, StaleTemporaryFilesAreSweptAndNothingElse) {
  testing::TempDir dir("quorin-cache-sweep");
  const fs::path vault = dir.path() / kVaultId.lower();
  fs::create_directories(vault);
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string name;
    bool old;
    bool swept;
  };
  // A file goes only if its name ends in `.tmp-` and a UUID and it is old enough. The rows break
  // one condition at a time: too recent, no suffix, a tail that is no UUID, no tail.
  const Case kCases[] = {
      {"change-x.tmp-" + uuid, true, true},
      {"checkpoint-Checkpoint.quorinvault.tmp-" + uuid, true, true},
      {"change-y.tmp-" + uuid, false, false},  // a writer may still be at it
      {"change-x", true, false},
      {"change-z.tmp-not-a-uuid-at-all-but-36-chars-long", true, false},
      {"change-w.tmp", true, false},
  };
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& c : kCases) {
    std::ofstream(vault / c.name) << "sealed";
    // The stream above is a temporary, closed at the end of its statement; setting the time any
    // earlier would be undone by the write.
    if (c.old) fs::last_write_time(vault / c.name, long_ago);
  }
  // Matches by name and age but is a folder, and the file created next sits beside the vault
  // folders instead of inside one; both have to survive.
  fs::create_directories(vault / ("folder.tmp-" + uuid));
  fs::last_write_time(vault / ("folder.tmp-" + uuid), long_ago);
  std::ofstream(dir.path() / ("top.tmp-" + uuid)) << "not in a vault folder";
  fs::last_write_time(dir.path() / ("top.tmp-" + uuid), long_ago);

  // The backdated entries are an hour old against a limit of ten minutes, and the count of 2
  // matches the two rows marked as swept.
  EXPECT_EQ(remove_stale_cache_temps(dir.path(), std::chrono::minutes(10)), 2u);
  for (const auto& c : kCases) EXPECT_EQ(fs::exists(vault / c.name), !c.swept) << c.name;
  EXPECT_TRUE(fs::exists(vault / ("folder.tmp-" + uuid)));
  EXPECT_TRUE(fs::exists(dir.path() / ("top.tmp-" + uuid)));
  // A cache folder that does not exist yet counts as nothing to sweep and not as an error.
  EXPECT_EQ(remove_stale_cache_temps(dir.path() / "missing", std::chrono::minutes(10)), 0u);
}

}  // namespace
}  // namespace sync_objects_test
}  // namespace quorin::core::sync
