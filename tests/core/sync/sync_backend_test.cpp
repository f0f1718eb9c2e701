/*
 * Checks how the names of vault objects are classified, how the in-memory bucket stores, limits,
 * lists and counts them, and how their sizes add up to a storage usage that can be shown. Names
 * tie these together: the kind read from a name decides whether the bucket takes an object and in
 * which scope it is listed, while the usage sorts sizes by the ending alone. Each test builds its
 * own backend or usage, so only the constant sample names are shared and the tests can run in any
 * order.
 */
#include "core/sync/sync_backend.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/bytes.hpp"
#include "core/crypto.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/note_sync.hpp"

namespace quorin::core::sync {
namespace sync_backend_test {
namespace {

using Kind = CoreError::Kind;

const std::string kHex64(64, 'a');
// Built from kHex64, which must stay defined above it: globals of one source file are initialised
// in the order of their definitions.
const std::string kChange = kHex64 + ".quorinchange";
const std::string kBlob = std::string(64, '1') + ".quorinblob";
// Media names carry 32 hex digits where changes and blobs carry 64.
const std::string kMedia = std::string(32, 'f') + ".quorinmedia";

TEST(SyncObjectNameTest, ClassifiesLogicalNames) {
  struct Case {
    std::string name;
    std::optional<LogicalNameKind> kind;
  };
  // Most refused names differ from a valid one in a single respect, so a failure points at the
  // rule that broke. For example, 63 letters plus "A" or "g" keep the length at 64 and leave only
  // the character to object to, and a media ending on 64 digits shows that lengths belong to their
  // kind.
  const Case kCases[] = {
      {"Checkpoint.quorinvault", LogicalNameKind::Checkpoint},
      {"checkpoint.quorinvault", std::nullopt},
      {kChange, LogicalNameKind::Change},
      {kBlob, LogicalNameKind::Blob},
      {kMedia, LogicalNameKind::Media},
      {std::string(63, 'a') + ".quorinchange", std::nullopt},
      {std::string(65, 'a') + ".quorinchange", std::nullopt},
      {std::string(63, 'a') + "A.quorinchange", std::nullopt},
      {std::string(63, 'a') + "g.quorinchange", std::nullopt},
      {kHex64 + "quorinchange", std::nullopt},
      {kHex64 + ".quorinchangex", std::nullopt},
      {kHex64 + ".quorinmedia", std::nullopt},
      {std::string(32, 'f') + ".quorinblob", std::nullopt},
      {"changes/" + kChange, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(logical_name_kind(c.name), c.kind) << c.name;
  // The extension is passed without its dot, and a valid name of another kind does not count.
  EXPECT_TRUE(NoteSync::is_sync_object(kChange, "quorinchange"));
  EXPECT_FALSE(NoteSync::is_sync_object(kChange, "quorinblob"));
}

TEST(InMemorySyncBackendTest, WritesOnceAndNeverReplaces) {
  InMemorySyncBackend backend;
  auto first = backend.write_once(kChange, as_bytes("one"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created);
  ASSERT_TRUE(first->etag);
  // Writing to a taken name is not an error: the call succeeds with created false and the etag of
  // the object already there, whose bytes stay "one".
  auto second = backend.write_once(kChange, as_bytes("two"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->etag, first->etag);
  EXPECT_EQ(backend.object(kChange), to_bytes("one"));

  // A name that fits no kind is refused before it can become an object.
  auto refused = backend.write_once("notes.txt", as_bytes("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::SyncInvalidRevision);
}

TEST(InMemorySyncBackendTest, ReadsWithinTheLimitOnly) {
  InMemorySyncBackend backend;
  ASSERT_TRUE(backend.write_once(kBlob, Bytes(10, 7)));
  struct Case {
    std::string name;
    std::uint64_t limit;
    std::optional<Kind> error;
  };
  // The limit is inclusive: 10 bytes pass a limit of 10 and fail one of 9. A well-formed name with
  // no object gives SyncUnavailable, whereas a name of no known kind gives SyncInvalidRevision.
  const Case kCases[] = {
      {kBlob, 10, std::nullopt},
      {kBlob, 9, Kind::ObjectTooLarge},
      {kChange, 100, Kind::SyncUnavailable},
      {"Checkpoint.quorinvault", 100, Kind::SyncUnavailable},
      {"other", 100, Kind::SyncInvalidRevision},
  };
  for (const auto& c : kCases) {
    auto read = backend.read(c.name, c.limit);
    if (!c.error) {
      // The streamed message is evaluated only if the assertion fails, which is when there is an
      // error to print.
      ASSERT_TRUE(read) << c.name << ": " << read.error().debug();
      EXPECT_EQ(*read, Bytes(10, 7));
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().kind(), *c.error) << c.name;
    }
  }
}

TEST(InMemorySyncBackendTest, ListsEachScopeInBucketKeyOrder) {
  InMemorySyncBackend backend;
  // An empty bucket is a successful answer of false, so the result is checked first and its value
  // after.
  auto checkpoint = backend.has_checkpoint();
  ASSERT_TRUE(checkpoint);
  EXPECT_FALSE(*checkpoint);
  EXPECT_TRUE(backend.list(ListScope::Checkpoint)->empty());

  const std::string change_b = std::string(64, 'b') + ".quorinchange";
  // Written out of order on purpose, so that the order found below must come from the listing.
  for (const auto& name : {change_b, kMedia, std::string("Checkpoint.quorinvault"), kChange, kBlob}) {
    ASSERT_TRUE(backend.write_once(name, as_bytes(name)));
  }
  // Places an object without the name check of write_once(); it must then be missing from the
  // listing of the whole vault.
  backend.put_object("stray.txt", to_bytes("x"));
  EXPECT_TRUE(*backend.has_checkpoint());

  // Dereferences the listing unchecked, so it may be used only while the backend is online.
  auto names = [&](ListScope scope) {
    std::vector<std::string> out;
    auto listed = backend.list(scope);
    for (const auto& object : *listed) out.push_back(object.name);
    return out;
  };
  // Sorting goes by the key in the bucket and not by the logical name. By logical name
  // "Checkpoint" would come before the changes, as a capital sorts before 'a'; as keys, "changes/"
  // precedes "checkpoint".
  EXPECT_EQ(names(ListScope::Changes), (std::vector<std::string>{kChange, change_b}));
  EXPECT_EQ(names(ListScope::Checkpoint), (std::vector<std::string>{"Checkpoint.quorinvault"}));
  // blobs/, changes/, checkpoint.quorinvault, media/
  EXPECT_EQ(names(ListScope::WholeVault),
            (std::vector<std::string>{kBlob, kChange, change_b, "Checkpoint.quorinvault", kMedia}));
}

TEST(InMemorySyncBackendTest, CountsRequestsAsAStoreWould) {
  InMemorySyncBackend backend;
  for (int i = 0; i < 2500; ++i) {
    char name[65];
    // Ids run from 0 to 2499 (hex 9c3), padded to 64 digits, so none of them is kChange and the
    // read below is a miss.
    std::snprintf(name, sizeof name, "%064x", i);
    ASSERT_TRUE(backend.write_once(std::string(name) + ".quorinchange", as_bytes("abc")));
  }
  ASSERT_TRUE(backend.read(kChange, 10).error() == Kind::SyncUnavailable);
  (void)backend.has_checkpoint();
  ASSERT_TRUE(backend.list(ListScope::Changes));
  // 2500 writes of 3 bytes make 7500 bytes up. The failed read still counts as a get but brings no
  // bytes down, and 2500 names take three list pages, as they would at 1000 a page.
  auto counters = backend.counters();
  EXPECT_EQ(counters.puts, 2500u);
  EXPECT_EQ(counters.bytes_up, 7500u);
  EXPECT_EQ(counters.gets, 1u);
  EXPECT_EQ(counters.bytes_down, 0u);
  EXPECT_EQ(counters.heads, 1u);
  EXPECT_EQ(counters.list_pages, 3u);

  // Being offline shows up as a Network error, distinct from the SyncUnavailable of a missing
  // object.
  backend.set_offline(true);
  auto offline = backend.list(ListScope::Changes);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind(), Kind::Network);
}

// checkpoint, changes, change count, blobs, blob count, passkeys, total
BucketStorageUsage counted(std::int64_t checkpoint, std::int64_t changes, std::int64_t change_count, std::int64_t blobs,
                           std::int64_t blob_count, std::int64_t passkeys, std::int64_t total) {
  // measured_at and soft_quota_bytes keep their defaults, so the result can be compared with a
  // usage that has only been through add_object().
  BucketStorageUsage usage;
  usage.checkpoint_bytes = checkpoint;
  usage.changes_bytes = changes;
  usage.change_count = change_count;
  usage.blobs_bytes = blobs;
  usage.blob_count = blob_count;
  usage.passkeys_bytes = passkeys;
  usage.total_bytes = total;
  return usage;
}

TEST(BucketStorageUsageTest, CountsObjectsByTheirNames) {
  struct Case {
    std::string name;
    std::int64_t size;
    BucketStorageUsage expected;
  };
  // Counting is looser than classification: "x.quorinchange" has no 64 digits and still counts,
  // but the dot and the lower case are required. Media goes into the blob columns, both passkey
  // endings share one sum, unknown names add nothing even to the total, and a negative size counts
  // the object with 0 bytes.
  const Case kCases[] = {
      {"Checkpoint.quorinvault", 7, counted(7, 0, 0, 0, 0, 0, 7)},
      {"checkpoint.quorinvault", 7, counted(0, 0, 0, 0, 0, 0, 0)},
      {"x.quorinchange", 10, counted(0, 10, 1, 0, 0, 0, 10)},
      {kBlob, 4, counted(0, 0, 0, 4, 1, 0, 4)},
      {kMedia, 5, counted(0, 0, 0, 5, 1, 0, 5)},
      {"k.quorinpasskey", 3, counted(0, 0, 0, 0, 0, 3, 3)},
      {"k.quorinpasskeyrevoked", 3, counted(0, 0, 0, 0, 0, 3, 3)},
      {"x.QUORINCHANGE", 10, counted(0, 0, 0, 0, 0, 0, 0)},
      {"xquorinchange", 10, counted(0, 0, 0, 0, 0, 0, 0)},
      {"readme.txt", 10, counted(0, 0, 0, 0, 0, 0, 0)},
      {"y.quorinchange", -5, counted(0, 0, 1, 0, 0, 0, 0)},
  };
  for (const auto& c : kCases) {
    BucketStorageUsage usage;
    usage.add_object(c.name, c.size);
    EXPECT_EQ(usage, c.expected) << c.name;
  }
}

TEST(BucketStorageUsageTest, MeasuresAListingNow) {
  // The sizes add up to 100 + 10 + 0 = 110, as the negative one is taken as 0 while its blob is
  // still counted.
  const std::vector<RemoteSyncObject> objects = {
      {"Checkpoint.quorinvault", 100, std::nullopt}, {kChange, 10, std::nullopt}, {kBlob, -3, "\"e\""}};
  // Read before the usage is computed, so that it is a lower bound for both measured_at checks.
  const std::int64_t before = current_time_millis();
  auto usage = BucketStorageUsage::from_objects(objects, 5000);
  EXPECT_GE(usage.measured_at, before);
  EXPECT_EQ(usage.soft_quota_bytes, 5000);
  EXPECT_EQ(usage.total_bytes, 110);
  EXPECT_EQ(usage.blob_count, 1);

  InMemorySyncBackend backend;
  ASSERT_TRUE(backend.write_once(kChange, Bytes(10)));
  // With no quota given the field stays empty, which differs from a quota of 0.
  auto measured = backend.compute_usage(std::nullopt);
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->changes_bytes, 10);
  EXPECT_FALSE(measured->soft_quota_bytes);

  BucketStorageUsage stale;
  // Recording an upload follows the same rule for negative sizes and also brings measured_at up to
  // the present.
  stale.record_upload(kBlob, -1);
  EXPECT_EQ(stale.blob_count, 1);
  EXPECT_EQ(stale.blobs_bytes, 0);
  EXPECT_GE(stale.measured_at, before);
}

// A listing can report sizes near the limit of the counters: the sums stop
// there instead of wrapping round to a negative total ("Zero KB").
TEST(BucketStorageUsageTest, SumsSaturateAtTheLargestCount) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The second change would push a sum already at the maximum over by 5. The repeated name is
  // counted again, since a listing is added up entry by entry.
  const std::vector<RemoteSyncObject> objects = {
      {"Checkpoint.quorinvault", kMax, std::nullopt}, {kChange, kMax, std::nullopt}, {kChange, 5, std::nullopt}};
  auto usage = BucketStorageUsage::from_objects(objects, std::nullopt);
  EXPECT_EQ(usage.checkpoint_bytes, kMax);
  EXPECT_EQ(usage.changes_bytes, kMax);
  EXPECT_EQ(usage.change_count, 2);
  EXPECT_EQ(usage.total_bytes, kMax);
  EXPECT_NE(BucketStorageUsage::format_bytes(usage.total_bytes), "Zero KB");

  BucketStorageUsage stored;
  stored.blob_count = kMax;
  // One below the maximum, so adding 10 crosses it part way; the count starts at the maximum and
  // must stay there.
  stored.blobs_bytes = kMax - 1;
  stored.record_upload(kBlob, 10);
  EXPECT_EQ(stored.blob_count, kMax);
  EXPECT_EQ(stored.blobs_bytes, kMax);
}

TEST(BucketStorageUsageTest, FormatsDecimalUnits) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  // Units step by 1000, with no decimals for KB, one for MB and two from GB up. Exact halves go to
  // the even digit: 1500 gives "2 KB", and so does 2500. The unit is chosen before rounding, so
  // 999,999 reads "1000 KB" and not "1.0 MB". Zero and negative counts share one text, and TB is
  // the largest unit used, however large the number gets.
  const Case kCases[] = {
      {-5, "Zero KB"},
      {0, "Zero KB"},
      {1, "1 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1500, "2 KB"},
      {2500, "2 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1.0 MB"},
      {1'250'000, "1.2 MB"},
      {999'999'999, "1000.0 MB"},
      {1'500'000'000, "1.50 GB"},
      {999'999'999'999, "1000.00 GB"},
      {1'000'000'000'000, "1.00 TB"},
      {INT64_MAX, "9223372.04 TB"},
  };
  for (const auto& c : kCases) EXPECT_EQ(BucketStorageUsage::format_bytes(c.count), c.text) << c.count;
}

}  // namespace
}  // namespace sync_backend_test
}  // namespace quorin::core::sync
