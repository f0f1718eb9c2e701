// What the S3 client costs beside its physical floor, measured in the same run:
// signing a PUT against SHA-256 of its body (the signer must hash the body
// once, nothing more); reading a 1,000-key listing page against SHA-256 of
// the page's bytes (one pass over them); and a whole-vault listing at the
// 50,000-object ceiling through the request layer and the in-memory endpoint,
// per listed object.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/crypto.hpp"
#include "core/s3/s3_sync_backend.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/s3/self_test_s3_transport.hpp"
#include "core/s3/sigv4.hpp"

namespace quorin::core::s3 {
namespace {

// Times S3 signing, list-page parsing and full listings without a network. The first two
// benchmarks sum the time of their own iterations, then call seconds_of for a SHA-256 pass over
// the same bytes and report mean over floor as floor_ratio, so 1.0 would mean no cost beyond
// hashing. The listing benchmark has no such floor and reports time per object instead. Inputs are
// built before each timed loop, so building them is never counted.
template <typename Work>
double seconds_of(Work&& work, int repeat = 5) {
  // Larger than any real run, so the first pass replaces it; a repeat of 0 would return it
  // unchanged.
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    // The fastest run is kept because interruptions only add time: runs of 5, 4 and 9 ms give 4
    // ms.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_SignPut(benchmark::State& st) {
  const Bytes body(static_cast<std::size_t>(st.range(0)), 0x5A);
  const S3Credentials credentials("AKIDEXAMPLE", SecretString("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"));
  const S3Url url{
      "https", "bucket.s3.example.com", std::nullopt,
      "/notes/quorin-v1/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/changes/" + std::string(64, 'a') + ".quorinchange",
      std::nullopt};
  const HeaderMap headers = {{"Content-Type", "application/octet-stream"}, {"If-None-Match", "*"}};
  double total = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    auto signed_headers =
        S3SigV4::sign("PUT", url, "us-east-1", "s3", credentials, headers, body, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(signed_headers);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double floor = seconds_of([&] { benchmark::DoNotOptimize(sha256(body)); });
  st.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * st.iterations());
  // Mean seconds per signature over the floor: 100 iterations totalling 0.05 s are 0.5 ms each,
  // and against a 0.4 ms hash the ratio is 1.25.
  st.counters["floor_ratio"] = total / static_cast<double>(st.iterations()) / floor;
}
// At 1 KiB the fixed work of signing weighs most; at 16 MiB hashing the body should dominate, so a
// second pass over it would show as a ratio near 2.
BENCHMARK(BM_SignPut)->Arg(1024)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// The header states 1000 keys whatever `keys` is, so the page agrees with itself only when called
// with 1000.
std::string listing_page(std::size_t keys) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bucket</Name><Prefix>notes/</Prefix>"
      "<KeyCount>1000</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>";
  for (std::size_t i = 0; i < keys; ++i) {
    std::string digits = std::to_string(i);
    // Zero padding gives each name 64 digits: 7 becomes 63 zeros and a 7, so all keys have the
    // same length and stay distinct.
    body += "<Contents><Key>notes/quorin-v1/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/changes/" +
            std::string(64 - digits.size(), '0') + digits +
            ".quorinchange</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified>"
            "<ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>1234</Size>"
            "<StorageClass>STANDARD</StorageClass></Contents>";
  }
  return body + "</ListBucketResult>";
}

void BM_ParseListPage(benchmark::State& st) {
  const std::string page = listing_page(1000);
  double total = 0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    auto parsed = parse_list_xml(as_bytes(page));
    benchmark::DoNotOptimize(parsed);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double floor = seconds_of([&] { benchmark::DoNotOptimize(sha256(as_bytes(page))); });
  st.SetBytesProcessed(static_cast<std::int64_t>(page.size()) * st.iterations());
  st.counters["floor_ratio"] = total / static_cast<double>(st.iterations()) / floor;
}
BENCHMARK(BM_ParseListPage)->Unit(benchmark::kMicrosecond);

void BM_ListWholeVaultAtTheCeiling(benchmark::State& st) {
  // Shared with the backend, so objects stored through this pointer below are the ones it lists.
  auto endpoint = std::make_shared<SelfTestS3Transport>();
  const Uuid vault = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  S3SyncBackend backend(SelfTestS3Transport::s3_config(), SecretString(SelfTestS3Transport::kSecretAccessKey), vault,
                        endpoint);
  constexpr std::size_t kObjects = 50'000;
  for (std::size_t i = 0; i < kObjects; ++i) {
    std::string digits = std::to_string(i);
    // Objects go straight into the endpoint's map, with no signed PUT for each.
    endpoint->objects[backend.base_prefix() + "changes/" + std::string(64 - digits.size(), '0') + digits +
                      ".quorinchange"] = Bytes(16);
  }
  for (auto _ : st) {
    auto listed = backend.list(sync::ListScope::Changes);
    // The count check catches a listing that ends early, which would otherwise look fast.
    if (!listed || listed->size() != kObjects) st.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listed);
  }
  // Seconds per listed object (a rate, inverted).
  st.counters["per_object"] = benchmark::Counter(static_cast<double>(kObjects) * static_cast<double>(st.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// A fixed count spares the library its trial runs, each of which would store the 50,000 objects
// again.
BENCHMARK(BM_ListWholeVaultAtTheCeiling)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorin::core::s3

BENCHMARK_MAIN();
