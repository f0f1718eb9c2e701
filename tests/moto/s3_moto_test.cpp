// The S3 client against peers we did not write: moto's S3 server (with request
// authentication on) and, for the answers no honest server gives, a scripted
// HTTP server of the test's own. One moto server serves the whole program;
// every test works in a bucket of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "core/bytes.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sync/in_memory_sync_backend.hpp"
#include "core/sync/sync_constants.hpp"
#include "core/vault.hpp"
#include "support/moto_bucket_test.hpp"
#include "support/scripted_http_server.hpp"
#include "support/sync_device.hpp"

namespace quorin::core::s3 {
namespace s3_moto_test {
namespace {

using namespace std::chrono_literals;
using quorin::testing::MotoServer;
using quorin::testing::ReceivedRequest;
using quorin::testing::ScriptedHttpServer;
using quorin::testing::ScriptedReply;
using sync::ListScope;
using sync::RemoteSyncObject;
using sync::WriteOnceOutcome;

// Pads the decimal number with zeros to 64 characters, so 7 becomes 63 zeros, "7", a dot and the
// suffix. Decimal digits are also valid hex digits. The fixed width makes text order equal number
// order, which the long listing test relies on when it compares entry i with hex_name(i). A
// std::size_t has at most 20 digits, so the subtraction cannot wrap.
std::string hex_name(std::size_t i, std::string_view suffix) {
  std::string digits = std::to_string(i);
  return std::string(64 - digits.size(), '0') + digits + "." + std::string(suffix);
}

// Counts what reaches the server, by request kind, and the body bytes each way.
class CountingTransport final : public S3HttpTransport {
 public:
  struct Counts {
    std::uint64_t heads = 0;
    std::uint64_t list_pages = 0;
    std::uint64_t gets = 0;
    std::uint64_t puts = 0;
    std::uint64_t other = 0;
    std::uint64_t bytes_up = 0;
    std::uint64_t bytes_down = 0;  // bodies of successful object reads
    // Sums the request kinds and leaves out the two byte fields. A new request kind has to be
    // added here too, or the totals compared with the in-memory bucket fall short.
    [[nodiscard]] std::uint64_t requests() const { return heads + list_pages + gets + puts + other; }
  };

  explicit CountingTransport(std::shared_ptr<S3HttpTransport> inner) : inner_(std::move(inner)) {}

  // Hands the request on unchanged and classifies it afterwards by method and query. A request
  // whose transport call failed is counted as well; only the read bytes depend on the response.
  CoreResult<S3HttpResponse> perform(const S3HttpRequest& request) override {
    // Runs before the lock is taken, so that clients on several threads can have requests in
    // flight at once. Holding the mutex here would put them in single file.
    auto response = inner_->perform(request);
    std::lock_guard lock(mutex_);
    // Page requests and object reads are both GETs; the list-type=2 parameter of the S3 listing
    // call is what tells them apart. The flag has no effect on other methods.
    const bool listing = request.url.query && request.url.query->find("list-type=2") != std::string::npos;
    if (request.method == "HEAD") {
      ++counts_.heads;
    } else if (request.method == "GET" && listing) {
      ++counts_.list_pages;
    } else if (request.method == "GET") {
      ++counts_.gets;
      // Error bodies, such as the XML sent with a 404, are left out, so that the figure covers
      // object content and can be compared with the in-memory bucket's bytes_down.
      if (response && response->status == 200) counts_.bytes_down += response->body.size();
    } else if (request.method == "PUT") {
      ++counts_.puts;
      // Added whatever the answer was: a create-only PUT that the store refuses has still sent its
      // body.
      counts_.bytes_up += request.body.size();
    } else {
      ++counts_.other;
    }
    return response;
  }

  // Reads and zeroes the counts under one lock, so a request counted by another thread lands in
  // exactly one interval. Call it once before a measured step to drop what came earlier, and once
  // after it. A request still in flight belongs to the interval in which its response arrives.
  Counts take() {
    std::lock_guard lock(mutex_);
    return std::exchange(counts_, Counts{});
  }

 private:
  std::shared_ptr<S3HttpTransport> inner_;
  // Guards counts_. The listing test drives one client, and so one counter, from four threads.
  std::mutex mutex_;
  Counts counts_;
};

// Adds a client factory, a real HTTP transport and a vault id to the bucket fixture. GoogleTest
// builds a new fixture object for each test, so transport_ and vault_ are not carried from one
// test to the next.
class MotoS3Test : public quorin::testing::MotoBucketTest {
 protected:
  // Builds a client with the server's right credentials. The vault is a parameter so that a test
  // can put several vaults in one bucket. Passing via, for example a CountingTransport around
  // transport_, lets a test observe the traffic; null means transport_ itself.
  std::shared_ptr<S3SyncBackend> backend(const Uuid& vault, std::string prefix = "",
                                         std::shared_ptr<S3HttpTransport> via = nullptr) const {
    return std::make_shared<S3SyncBackend>(server_->config(bucket_, std::move(prefix)),
                                           SecretString(server_->secret_access_key()), vault, via ? via : transport_);
  }

  std::shared_ptr<DefaultS3Transport> transport_ = std::make_shared<DefaultS3Transport>();
  Uuid vault_ = *Uuid::new_v4();
};

// Checks that the server really verifies signatures: the first row must pass with the same code
// path that the other two fail, so a refusal can only come from the changed credential.
TEST_F(MotoS3Test, RefusesWrongCredentials) {
  struct Case {
    const char* name;
    std::string access_key_id;
    std::string secret;
    const char* code;  // nullptr: accepted
  };
  const Case kCases[] = {
      {"right credentials", server_->access_key_id(), server_->secret_access_key(), nullptr},
      {"wrong secret", server_->access_key_id(), server_->secret_access_key() + "x", "SignatureDoesNotMatch"},
      {"unknown key", "AKIAUNKNOWNKEY000000", server_->secret_access_key(), "InvalidAccessKeyId"},
  };
  for (const auto& c : kCases) {
    // Starts from the working configuration, so each row differs from it in nothing but the key id
    // or the secret.
    auto settings = server_->config(bucket_);
    settings.access_key_id = c.access_key_id;
    S3SyncBackend client(settings, SecretString(c.secret), vault_, transport_);
    auto connected = client.test_connection();
    if (!c.code) {
      // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(connected) << c.name << ": " << connected.error().debug();
      continue;
    }
    // ASSERT and not EXPECT, because the lines below read error(), which exists only when the call
    // failed.
    ASSERT_FALSE(connected) << c.name;
    EXPECT_EQ(connected.error().kind(), CoreError::Kind::S3Unauthorized) << c.name;
    // The server's own error code must reach the user's text; it is what separates a wrong secret
    // from an unknown key, as both have the same kind.
    EXPECT_EQ(connected.error().message(),
              std::string("Access denied by S3 / R2 (") + c.code + "). Check your access keys and bucket permissions.")
        << c.name;
  }
}

TEST_F(MotoS3Test, WritesOnceAndReadsWithinTheLimit) {
  auto client = backend(vault_, "notes-root");
  const std::string change = hex_name(1, sync::kChangeSuffix);
  // The size is chosen to meet the read limits below: a limit of 1000 still returns the object,
  // and 999 refuses it.
  const Bytes first(1000, 0x41);
  auto created = client->write_once(change, first);
  ASSERT_TRUE(created) << created.error().debug();
  EXPECT_TRUE(created->created);
  EXPECT_TRUE(created->etag.has_value());
  // The store refuses the second create-only write (412); nothing is replaced.
  auto again = client->write_once(change, Bytes(10, 0x42));
  // Losing the create-only race is a normal outcome: the call succeeds and reports created as
  // false.
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_FALSE(again->created);
  // Proves two things at once: the limit is inclusive, and the content is still the first 1000
  // bytes and not the ten bytes of the second write.
  EXPECT_EQ(client->read(change, 1000), first);

  // Each row is a read that must fail. The first is one byte short of the object's size. The next
  // two name objects not yet written, a change and the checkpoint. The last differs from the
  // checkpoint's name only in its first letter and gets a different kind, since the name itself is
  // refused.
  struct Case {
    std::string name;
    std::uint64_t limit;
    CoreError::Kind error;
  };
  const Case kCases[] = {
      {change, 999, CoreError::Kind::ObjectTooLarge},
      {hex_name(2, sync::kChangeSuffix), 1000, CoreError::Kind::SyncUnavailable},
      {"Checkpoint.quorinvault", 1000, CoreError::Kind::SyncUnavailable},
      {"checkpoint.quorinvault", 1000, CoreError::Kind::SyncInvalidRevision},
  };
  for (const auto& c : kCases) {
    auto bytes = client->read(c.name, c.limit);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().kind(), c.error) << c.name;
  }
  // These two checks need a vault without a checkpoint, so they must stay above the write that
  // creates it. An absent checkpoint lists as an empty result, not as an error.
  EXPECT_EQ(client->has_checkpoint(), false);
  EXPECT_EQ(client->list(ListScope::Checkpoint), std::vector<RemoteSyncObject>{});
  ASSERT_TRUE(client->write_once("Checkpoint.quorinvault", as_bytes("vault")));
  EXPECT_EQ(client->has_checkpoint(), true);
  auto checkpoint = client->list(ListScope::Checkpoint);
  ASSERT_TRUE(checkpoint);
  ASSERT_EQ(checkpoint->size(), 1u);
  EXPECT_EQ((*checkpoint)[0].name, "Checkpoint.quorinvault");
  // The size of "vault", the body written above.
  EXPECT_EQ((*checkpoint)[0].size, 5);
}

TEST_F(MotoS3Test, ListsPastOneThousandKeys) {
  auto counting = std::make_shared<CountingTransport>(transport_);
  auto client = backend(vault_, "", counting);
  // More than one page of 1,000 keys and less than two: the second page holds the last 234, so a
  // client that ignores the continuation would return 1,000 entries.
  constexpr std::size_t kCount = 1234;
  // Declared after client and counting on purpose of lifetime: futures from std::async wait in
  // their destructors, so if an ASSERT below leaves the test early, the threads end before the
  // objects they refer to are destroyed.
  std::vector<std::future<bool>> writers;
  for (std::size_t w = 0; w < 4; ++w) {
    // Takes w by value, because the loop changes it while the thread runs. Writer 1 gets the
    // numbers 1, 5, 9 and so on; the four sets do not overlap.
    writers.push_back(std::async(std::launch::async, [&, w] {
      bool ok = true;
      for (std::size_t i = w; i < kCount; i += 4) {
        auto written = client->write_once(hex_name(i, sync::kChangeSuffix), as_bytes(std::to_string(i)));
        // No two writers share a name, so a write that finds its object already present counts as
        // a failure too.
        ok = ok && written && written->created;
      }
      return ok;
    }));
  }
  for (auto& writer : writers) ASSERT_TRUE(writer.get());
  // A blob with the same number as an existing change. Only the suffix differs, so it shows
  // whether the change listing and the usage count sort objects by suffix.
  ASSERT_TRUE(client->write_once(hex_name(7, sync::kBlobSuffix), as_bytes("blob")));
  (void)counting->take();

  auto changes = client->list(ListScope::Changes);
  ASSERT_TRUE(changes) << changes.error().debug();
  ASSERT_EQ(changes->size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    // Compares name, size and position. The size is the number of digits written as the body: 1
    // for object 7, 4 for object 1233. The etag is copied from the entry under test, so it plays
    // no part in the comparison.
    EXPECT_EQ((*changes)[i],
              (RemoteSyncObject{hex_name(i, sync::kChangeSuffix), static_cast<std::int64_t>(std::to_string(i).size()),
                                (*changes)[i].etag}));
  }
  EXPECT_EQ(counting->take().list_pages, 2u);  // 1,000 keys a page
  auto usage = client->compute_usage(std::nullopt);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->change_count, static_cast<std::int64_t>(kCount));
  EXPECT_EQ(usage->blob_count, 1);
}

TEST_F(MotoS3Test, KeysAreSignedAndStoredAsWritten) {
  auto client = backend(vault_);
  // Each of these is a distinct object; none may be normalised into another.
  const std::vector<std::string> keys = {
      "k/a b",
      "k/a+b",
      "k/a%2Bb",
      "k/\xC3\xA9t\xC3\xA9",
      "k/x//y",
      "k/x/y",
      "k//lead",
      "k/./dot",
      "k/../up",
      "k/d/./x",
      "k/d/../x",
      "k/trail/",
      "k/~tilde",
      "k/$&=?#;",
      "k/\xE2\x82\xAC \xF0\x9F\x93\x9D",
  };
  // Writes all objects before any is read. Were two keys folded into one, the later write would
  // replace the earlier body: with "k/x//y" and "k/x/y" merged, both reads would give "v5" and the
  // first would fail against "v4".
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto put = client->send("PUT", keys[i], {}, {}, as_bytes("v" + std::to_string(i)));
    ASSERT_TRUE(put) << keys[i] << ": " << put.error().debug();
    EXPECT_EQ(put->status, 200) << keys[i] << ": " << std::string(as_text(put->body));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto got = client->send("GET", keys[i], {}, {}, {});
    ASSERT_TRUE(got) << keys[i];
    EXPECT_EQ(got->status, 200) << keys[i] << ": " << std::string(as_text(got->body));
    EXPECT_EQ(std::string(as_text(got->body)), "v" + std::to_string(i)) << keys[i];
  }
  // An empty key addresses the bucket itself, which with these parameters is a listing. The
  // handful of keys fits in one page, so no continuation is followed.
  auto listed = client->send("GET", "", {{"list-type", "2"}, {"prefix", "k/"}}, {}, {});
  ASSERT_TRUE(listed);
  auto page = parse_list_xml(listed->body);
  ASSERT_TRUE(page);
  std::vector<std::string> stored;
  for (const auto& object : page->objects) stored.push_back(object.key);
  std::vector<std::string> expected = keys;
  // S3 lists keys in the order of their UTF-8 bytes. std::string compares characters as unsigned
  // bytes, so this sort gives the same order even for the non-ASCII keys.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);
}

// Virtual-host addressing: the bucket in the host name ("<bucket>.localhost",
// which resolves to the loopback address without any name server).
TEST_F(MotoS3Test, AddressesTheBucketInTheHostName) {
  auto settings = server_->config(bucket_, "vh");
  // The endpoint needs a host name, since a bucket label can be put in front of "localhost" but
  // not in front of an IP address.
  settings.endpoint = "http://localhost:" + std::to_string(server_->port());
  settings.path_style = false;
  S3SyncBackend client(settings, SecretString(server_->secret_access_key()), vault_, transport_);
  auto written = client.write_once("Checkpoint.quorinvault", as_bytes("by host"));
  ASSERT_TRUE(written) << written.error().debug();
  EXPECT_TRUE(written->created);
  // The same object seen through path-style addressing.
  EXPECT_EQ(backend(vault_, "vh")->read("Checkpoint.quorinvault", 100), to_bytes("by host"));
  // Listing puts the parameters on the bucket's root, a different request form from the object
  // write above, so it is checked separately under this addressing.
  auto listed = client.list(ListScope::WholeVault);
  ASSERT_TRUE(listed) << listed.error().debug();
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(MotoS3Test, DiscoversVaultsAndTestsTheConnection) {
  const Uuid second = *Uuid::new_v4();
  // The root is spelled three ways in this test: with outer slashes, plain, and with spaces and a
  // slash in the discovery call. They must all lead to the same place, or the vaults would not be
  // found together.
  ASSERT_TRUE(backend(vault_, "/notes-root/")->write_once("Checkpoint.quorinvault", as_bytes("a")));
  // This vault has a change but no checkpoint; discovery must report it all the same.
  ASSERT_TRUE(backend(second, "notes-root")->write_once(hex_name(1, sync::kChangeSuffix), as_bytes("b")));
  auto client = backend(vault_, "notes-root");
  // Two decoys. "tmp" sits where a vault id belongs but is not a UUID, and the next object has a
  // proper id under a different root. Neither may appear in the result.
  ASSERT_TRUE(client->send("PUT", "notes-root/quorin-v1/tmp/x", {}, {}, as_bytes("c")));
  ASSERT_TRUE(client->send("PUT", "other/quorin-v1/" + Uuid::new_v4()->lower() + "/x", {}, {}, as_bytes("d")));

  auto ids = S3SyncBackend::discover_vault_ids(server_->config(bucket_, " notes-root/ "),
                                               SecretString(server_->secret_access_key()), transport_);
  ASSERT_TRUE(ids) << ids.error().debug();
  std::vector<Uuid> expected = {vault_, second};
  // The ids are random, so the expected order has to be computed: ascending by their lower-case
  // text.
  std::sort(expected.begin(), expected.end(), [](const Uuid& a, const Uuid& b) { return a.lower() < b.lower(); });
  EXPECT_EQ(*ids, expected);

  EXPECT_TRUE(client->test_connection());
  auto elsewhere = server_->config("no-such-bucket");
  auto missing =
      S3SyncBackend(elsewhere, SecretString(server_->secret_access_key()), vault_, transport_).test_connection();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Bucket or object not found on S3 / R2. Check the bucket name and endpoint.");
}

// Two devices share one vault through the bucket. Every run's requests over
// real HTTP must be the ones the engine's cost figures count on the
// in-memory bucket for the same runs.
TEST_F(MotoS3Test, TwoDevicesSyncUntilEqual) {
  const VaultKey key = *VaultKey::generate();
  const NotebookVault vault =
      *NotebookVault::create(to_compact_json(NotebookState{}).span(), key, NotebookVault::generate_code()->view());
  auto counting = std::make_shared<CountingTransport>(transport_);
  // Devices a and b share this one counted client, and a_ref and b_ref share the in-memory bucket.
  // Both pairs start from the same vault, key and empty notebook, so each HTTP run has a twin to
  // be measured against.
  auto over_http = backend(vault.id, "notes", counting);
  auto in_memory = std::make_shared<sync::InMemorySyncBackend>();
  quorin::testing::SyncDevice a(over_http, vault, key, NotebookState{});
  quorin::testing::SyncDevice b(over_http, vault, key, NotebookState{});
  quorin::testing::SyncDevice a_ref(in_memory, vault, key, NotebookState{});
  quorin::testing::SyncDevice b_ref(in_memory, vault, key, NotebookState{});

  // Builds a note from its arguments alone, with no clock or random value: note 2 is created at
  // 1700000000002. Both pairs of devices thus get the same content.
  auto note = [](int i, const std::string& title) {
    Note n;
    n.id = "note-" + std::to_string(i);
    n.title = title;
    n.body = "<p>" + title + "</p>";
    n.created = 1700000000000 + i;
    n.updated = n.created;
    return n;
  };
  using Step = std::function<void(quorin::testing::SyncDevice & a, quorin::testing::SyncDevice & b)>;
  // One step of the scenario. The edit receives both devices of a pair and changes the notebook
  // locally; on_a then picks the one device that syncs.
  struct Run {
    const char* name;
    Step edit;
    bool on_a;
  };
  // The rows build on each other and cannot be reordered. For example, b sets its title in "b
  // edits it too and merges" without having received a's new body, which is what makes that run a
  // merge.
  const Run kRuns[] = {
      {"a creates the checkpoint", [](auto&, auto&) {}, true},
      {"a publishes three notes",
       [&](auto& x, auto&) {
         for (int i = 0; i < 3; ++i) x.notebook().notes.push_back(note(i, "first " + std::to_string(i)));
       },
       true},
      {"b joins", [](auto&, auto&) {}, false},
      {"b idles", [](auto&, auto&) {}, false},
      {"b edits one note", [](auto&, auto& y) { y.notebook().notes[1].title = "edited on b"; }, false},
      {"a receives it", [](auto&, auto&) {}, true},
      {"a edits the same note", [](auto& x, auto&) { x.notebook().notes[1].body = "<p>a's body</p>"; }, true},
      {"b edits it too and merges", [](auto&, auto& y) { y.notebook().notes[1].title = "b's title"; }, false},
      {"a takes the merge", [](auto&, auto&) {}, true},
      {"b idles again", [](auto&, auto&) {}, false},
  };
  for (const auto& run : kRuns) {
    // The same edit goes to both pairs before the counters are cleared, so that the figures cover
    // the sync alone.
    run.edit(a, b);
    run.edit(a_ref, b_ref);
    auto& device = run.on_a ? a : b;
    auto& reference = run.on_a ? a_ref : b_ref;
    (void)counting->take();
    in_memory->reset_counters();
    ASSERT_TRUE(device.sync()) << run.name;
    ASSERT_TRUE(reference.sync()) << run.name;
    const auto http = counting->take();
    const auto model = in_memory->counters();
    EXPECT_EQ(http.requests(), model.requests()) << run.name;
    EXPECT_EQ(http.puts, model.puts) << run.name;
    EXPECT_EQ(http.gets, model.gets) << run.name;
    // The in-memory bucket counts a checkpoint listing as a list page; S3 answers it with a HEAD.
    EXPECT_EQ(http.heads + http.list_pages, model.heads + model.list_pages) << run.name;
    EXPECT_EQ(http.bytes_down, model.bytes_down) << run.name;
    // A sync here needs nothing but HEAD, GET and PUT; a DELETE or POST would show up in this
    // count.
    EXPECT_EQ(http.other, 0u) << run.name;
  }
  EXPECT_EQ(a.notes_by_id_json(), b.notes_by_id_json());
  // Merging the concurrent edits must neither drop a note nor add a second copy.
  EXPECT_EQ(a.notebook().notes.size(), 3u);
  EXPECT_EQ(a_ref.notes_by_id_json(), b_ref.notes_by_id_json());
}

// One note of 20 KB edited in 120 passes, each change carrying the whole
// history: about 145 MB of change objects, more than one run may process. A
// device that joins afterwards catches up within a few runs, ends with the
// writer's note, and then receives a later edit in one run.
TEST_F(MotoS3Test, LateDeviceCatchesUpOnALongHistory) {
  // Pass p publishes p bodies of about 20,000 bytes, the current one and p - 1 old ones. Over 120
  // passes that is 120 * 121 / 2 = 7,260 bodies, or about 145 MB.
  constexpr int kPasses = 120;
  const VaultKey key = *VaultKey::generate();
  const NotebookVault vault =
      *NotebookVault::create(to_compact_json(NotebookState{}).span(), key, NotebookVault::generate_code()->view());
  auto bucket = backend(vault.id);
  quorin::testing::SyncDevice writer(bucket, vault, key, NotebookState{});
  ASSERT_TRUE(writer.sync());
  writer.notebook().notes.push_back(Note{});
  writer.notebook().notes.back().id = "long-history";
  // Each sync replaces the writer's notebook: the note is looked up afresh.
  auto edit = [&](int pass) {
    Note& note = writer.notebook().notes.at(0);
    // On the first pass the body is still empty, so no blank version enters the history.
    if (!note.body.empty()) {
      if (!note.history) note.history.emplace();
      // The newest old version goes to the front. This has to happen before the title, body and
      // time are overwritten below.
      note.history->insert(note.history->begin(), NoteVersion{note.title, note.body, note.updated, note.device});
    }
    note.title = "Pass " + std::to_string(pass);
    // The filler letter changes with each pass, 'b' on pass 1 and 'a' on pass 26, so successive
    // bodies differ.
    note.body = "<p>" + note.title + "</p><p>" + std::string(20000, static_cast<char>('a' + pass % 26)) + "</p>";
    note.updated = 1700000000000 + pass;
    if (note.created == 0) note.created = note.updated;
  };
  for (int pass = 1; pass <= kPasses; ++pass) {
    edit(pass);
    auto synced = writer.sync();
    ASSERT_TRUE(synced) << "pass " << pass << ": " << synced.error().debug();
  }
  const auto listed = bucket->list(sync::ListScope::Changes);
  ASSERT_TRUE(listed);
  std::uint64_t backlog = 0;
  for (const auto& object : *listed) backlog += static_cast<std::uint64_t>(object.size);
  // Checks the premise of the test. With a backlog inside the budget, the late device could finish
  // in one run and the catching up over several runs would go untested.
  ASSERT_GT(backlog, sync::kProcessingBudget);

  quorin::testing::SyncDevice late(bucket, vault, key, NotebookState{});
  int runs = 0;
  do {
    // Allows four runs at most: the check comes before the sync, with runs counting those already
    // done, so a fifth attempt stops the test instead of looping for ever.
    ASSERT_LT(runs, 4) << "no end in sight";
    auto synced = late.sync();
    ASSERT_TRUE(synced) << "run " << runs + 1 << ": " << synced.error().debug();
    ++runs;
  } while (!late.complete());
  EXPECT_EQ(late.notes_by_id_json(), writer.notes_by_id_json());

  // Pass 121, made after the late device has caught up. A single sync must now be enough, as only
  // this one change is new to it.
  edit(kPasses + 1);
  ASSERT_TRUE(writer.sync());
  ASSERT_TRUE(late.sync());
  EXPECT_TRUE(late.complete());
  EXPECT_EQ(late.notes_by_id_json(), writer.notes_by_id_json());
  EXPECT_EQ(late.notebook().notes.at(0).title, "Pass " + std::to_string(kPasses + 1));
}

// Bad answers, each against the peer that can give it: moto where an honest
// server gives it, a scripted server for the rest. Each gives the text the
// user is shown.
TEST_F(MotoS3Test, BadInputGivesItsText) {
  // One byte above the transport's cap, the smallest body that must be refused. It is shared, so
  // the reply can refer to it without a copy.
  const auto huge = std::make_shared<const std::string>(DefaultS3Transport::kMaxResponseBytes + 1, 'x');
  // Cuts the bucket out of the request target: for "/skew?x=1" the first '/' or '?' after position
  // 0 is at 5, so substr(1, 4) gives "skew". With neither present, the rest of the target is
  // taken. The bucket name in a table row below therefore selects the reply.
  ScriptedHttpServer scripted([&](const ReceivedRequest& request) {
    // Path style: the bucket names the answer.
    const std::string bucket = request.target.substr(1, request.target.find_first_of("/?", 1) - 1);
    if (bucket == "garbage") return ScriptedReply::http(200, "\x01\x02 not xml at all");
    if (bucket == "html") {
      return ScriptedReply::http(200, "<!DOCTYPE html><html><body><h1>Welcome to nginx!</h1></body></html>",
                                 "Content-Type: text/html\r\n");
    }
    if (bucket == "gateway") return ScriptedReply::http(502, "<html><body>502 Bad Gateway</body></html>");
    if (bucket == "error500") {
      return ScriptedReply::http(500,
                                 "<Error><Code>InternalError</Code><Message>We encountered an internal error. "
                                 "Please try again.</Message></Error>");
    }
    if (bucket == "region") {
      return ScriptedReply::http(400,
                                 "<Error><Code>AuthorizationHeaderMalformed</Code><Message>The authorization "
                                 "header is malformed; the region 'us-east-1' is wrong; expecting "
                                 "'eu-west-1'</Message></Error>");
    }
    // Has a code but no message, so the clock text shown to the user must come from the client.
    // The kind is the same as for wrong keys, though the text differs.
    if (bucket == "skew") return ScriptedReply::http(403, "<Error><Code>RequestTimeTooSkewed</Code></Error>");
    ScriptedReply listing =
        ScriptedReply::http(200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
    // 300 ms is well inside the client's two-second limits and must succeed, while the ten seconds
    // of "silent" must run into them. Both send a valid empty listing, so the delay alone decides.
    if (bucket == "slow") listing.delay = 300ms;
    if (bucket == "silent") listing.delay = 10s;
    if (bucket == "huge") {
      // The head is written by hand so that it announces the true length of the shared body.
      listing.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(huge->size()) + "\r\n\r\n";
      listing.body = huge;
    }
    return listing;
  });
  auto short_transport = std::make_shared<DefaultS3Transport>(S3TransportTimeouts{2s, 2s});
  // Empty strings fall back to moto's values for endpoint, key id and secret. The region has no
  // such fallback: it is used as given, even when empty.
  struct Case {
    const char* name;
    std::string endpoint;  // empty: moto
    std::string bucket;
    std::string access_key_id;  // empty: moto's
    std::string secret;         // empty: moto's
    std::string region;
    std::optional<CoreError::Kind> kind;  // none: success
    const char* text;                     // nullptr: the HTTP client's own description
  };
  const quorin::testing::ClosedTcpPort closed;  // held for the whole table, so no other program takes it
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port());
  const Case kCases[] = {
      {"moto, all right", "", bucket_, "", "", "us-east-1", std::nullopt, nullptr},
      {"wrong bucket", "", "quorin-no-such-bucket", "", "", "us-east-1", CoreError::Kind::S3BucketNotFound,
       "Bucket or object not found on S3 / R2. Check the bucket name and endpoint."},
      {"wrong access key", "", bucket_, "AKIAWRONGWRONGWRONG0", "", "us-east-1", CoreError::Kind::S3Unauthorized,
       "Access denied by S3 / R2 (InvalidAccessKeyId). Check your access keys and bucket permissions."},
      {"wrong secret", "", bucket_, "", "not-the-secret", "us-east-1", CoreError::Kind::S3Unauthorized,
       "Access denied by S3 / R2 (SignatureDoesNotMatch). Check your access keys and bucket permissions."},
      {"wrong region", scripted.endpoint(), "region", "AK", "S", "us-east-1", CoreError::Kind::S3HttpFailure,
       "S3 error (400): The authorization header is malformed; the region 'us-east-1' is wrong; expecting "
       "'eu-west-1'"},
      {"wrong endpoint: nothing listens", dead, "b", "AK", "S", "", CoreError::Kind::Network, nullptr},
      {"garbage", scripted.endpoint(), "garbage", "AK", "S", "", CoreError::Kind::S3InvalidXml,
       "The S3 bucket returned an unreadable response."},
      {"an HTML page", scripted.endpoint(), "html", "AK", "S", "", CoreError::Kind::S3InvalidXml,
       "The S3 bucket returned an unreadable response."},
      {"an HTML error page", scripted.endpoint(), "gateway", "AK", "S", "", CoreError::Kind::S3HttpFailure,
       "S3 request failed (HTTP 502)."},
      {"a 500", scripted.endpoint(), "error500", "AK", "S", "", CoreError::Kind::S3HttpFailure,
       "S3 error (500): We encountered an internal error. Please try again."},
      {"a skewed clock", scripted.endpoint(), "skew", "AK", "S", "", CoreError::Kind::S3Unauthorized,
       "Your device clock is out of sync with the S3 server. Check Date & Time settings."},
      {"a slow server", scripted.endpoint(), "slow", "AK", "S", "", std::nullopt, nullptr},
      {"a time-out", scripted.endpoint(), "silent", "AK", "S", "", CoreError::Kind::Network, nullptr},
      {"a response above the cap", scripted.endpoint(), "huge", "AK", "S", "", CoreError::Kind::ObjectTooLarge,
       "The encrypted file exceeds the supported size limit."},
  };

  for (const auto& c : kCases) {
    // Begins with moto's settings and replaces what the row names, so the rows aimed at moto need
    // to state only their one wrong value.
    sync::S3SyncConfig settings = server_->config(c.bucket);
    if (!c.endpoint.empty()) settings.endpoint = c.endpoint;
    if (!c.access_key_id.empty()) settings.access_key_id = c.access_key_id;
    settings.region = c.region;
    const std::string secret = c.secret.empty() ? server_->secret_access_key() : c.secret;
    S3SyncBackend client(settings, SecretString(secret), vault_, short_transport);
    const auto started = std::chrono::steady_clock::now();
    auto connected = client.test_connection();
    // Shows that the client gives up by itself: the "silent" reply would take ten seconds, and the
    // two-second limits should end the call well before five.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    if (!c.kind) {
      EXPECT_TRUE(connected) << c.name << ": " << connected.error().debug();
      continue;
    }
    ASSERT_FALSE(connected) << c.name;
    EXPECT_EQ(connected.error().kind(), *c.kind) << c.name << ": " << connected.error().debug();
    if (c.text) {
      EXPECT_EQ(connected.error().message(), c.text) << c.name;
    } else {
      // This text comes from the HTTP client and may vary by platform, so the test asks only that
      // there is one.
      EXPECT_FALSE(connected.error().message().empty()) << c.name;
    }
  }
  // Nothing was written anywhere: the bucket is as empty as it started.
  auto page = backend(vault_)->send("GET", "", {{"list-type", "2"}}, {}, {});
  ASSERT_TRUE(page);
  // Listed without a prefix, so an object left at any place in the bucket would be seen.
  EXPECT_TRUE(parse_list_xml(page->body)->objects.empty());
}

}  // namespace
}  // namespace s3_moto_test
}  // namespace quorin::core::s3
