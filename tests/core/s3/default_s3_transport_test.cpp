#include "core/s3/default_s3_transport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "core/sync/sync_settings.hpp"
#include "support/child_process.hpp"
#include "support/inherited_descriptors.hpp"
#include "support/scripted_http_server.hpp"

namespace quorin::core::s3 {
namespace default_s3_transport_test {
namespace {

using namespace std::chrono_literals;
using quorin::testing::ReceivedRequest;
using quorin::testing::ScriptedHttpServer;
using quorin::testing::ScriptedReply;

S3HttpRequest request_to(std::uint16_t port, std::string method, std::string path,
                         std::optional<std::string> query = {}, std::string body = {}) {
  S3HttpRequest request;
  request.method = std::move(method);
  request.url = S3Url{"http", "127.0.0.1", port, std::move(path), std::move(query)};
  request.body = to_bytes(body);
  return request;
}

DefaultS3Transport short_transport(std::chrono::milliseconds overall = 2s) {
  return DefaultS3Transport(S3TransportTimeouts{overall, overall});
}

TEST(DefaultS3TransportTest, TimeoutsFollowTheRequestedValue) {
  struct Case {
    std::chrono::seconds requested;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds overall;
    std::chrono::milliseconds first_byte;  // short for sync; a media upload's completion may take long
  };
  const Case kCases[] = {{30s, 30s, 60s, 15s}, {300s, 300s, 300s, 300s}, {60s, 60s, 60s, 60s}, {1s, 1s, 60s, 15s}};
  for (const auto& c : kCases) {
    const S3TransportTimeouts timeouts = DefaultS3Transport::timeouts_for(c.requested);
    EXPECT_EQ(timeouts.connect, c.connect) << c.requested.count();
    EXPECT_EQ(timeouts.overall, c.overall) << c.requested.count();
    EXPECT_EQ(timeouts.first_byte, c.first_byte) << c.requested.count();
    // A byte a second never passes the floor.
    EXPECT_GT(timeouts.low_speed_bytes * 1000, static_cast<std::uint64_t>(timeouts.low_speed_window.count()));
  }
  EXPECT_EQ(DefaultS3Transport().timeouts(), DefaultS3Transport::timeouts_for(30s));
}

// A server that accepts the request and never begins its answer, one that
// trickles its answer a byte at a time, and a request that outlives its
// deadline all end, each with a text that tells a person what happened;
// a slow answer that keeps moving above the floor is read whole.
TEST(DefaultS3TransportTest, AServerThatDoesNotAnswerOrTricklesIsLeft) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    ScriptedReply reply = ScriptedReply::http(200, std::string(400'000, 'b'));
    if (request.target == "/frozen") reply.delay = 60s;  // accepts, then says nothing
    if (request.target == "/slow-start") reply.delay = 300ms;
    if (request.target == "/trickle" || request.target == "/long") {
      reply = ScriptedReply::http(200, std::string(request.target == "/long" ? 100'000 : 2'000, 't'));
      reply.chunk_size = request.target == "/long" ? 500 : 1;
      reply.chunk_pause = 50ms;  // 20 bytes a second, or 10 KB a second
    }
    if (request.target == "/moving") reply.chunk_pause = 100ms;  // 64 KiB chunks: 640 KB a second
    return reply;
  });
  S3TransportTimeouts limits{5s, 30s};
  limits.first_byte = 1s;
  limits.low_speed_window = 1s;
  limits.low_speed_bytes = 2'000;
  DefaultS3Transport transport(limits);
  struct Case {
    const char* name;
    std::string method;
    const char* path;
    std::string body;
    std::optional<std::chrono::milliseconds> deadline;  // from the start of the request
    const char* error;                                  // none: read whole
  };
  const Case kCases[] = {
      {"frozen after the request", "GET", "/frozen", "", std::nullopt, "The S3 / R2 server is not answering."},
      {"frozen after an upload", "PUT", "/frozen", std::string(300'000, 'u'), std::nullopt,
       "The S3 / R2 server is not answering."},
      {"a byte at a time", "GET", "/trickle", "", std::nullopt, "The connection to the S3 / R2 server is too slow."},
      {"above the floor, past the deadline", "GET", "/long", "", 1500ms,
       "The S3 / R2 server is too slow: the request was stopped and is tried again later."},
      {"a late start", "GET", "/slow-start", "", std::nullopt, nullptr},
      {"slow but moving", "GET", "/moving", "", std::nullopt, nullptr},
  };
  for (const auto& c : kCases) {
    S3HttpRequest request = request_to(server.port(), c.method, c.path, std::nullopt, c.body);
    if (c.deadline) request.deadline = std::chrono::steady_clock::now() + *c.deadline;
    auto response = transport.perform(request);
    if (!c.error) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().debug();
      EXPECT_EQ(response->body.size(), 400'000u) << c.name;
      continue;
    }
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind(), CoreError::Kind::Network) << c.name;
    EXPECT_EQ(response.error().message(), c.error) << c.name;
  }
  // A request whose deadline has passed is not sent at all.
  const std::size_t sent = server.requests().size();
  S3HttpRequest late = request_to(server.port(), "GET", "/moving");
  late.deadline = std::chrono::steady_clock::now() - 1ms;
  EXPECT_FALSE(transport.perform(late));
  EXPECT_EQ(server.requests().size(), sent);
}

// A header that holds a line break would put a header of its own on the
// wire: nothing is sent.
TEST(DefaultS3TransportTest, AHeaderWithALineBreakIsNeverSent) {
  ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply::http(200, "ok"); });
  DefaultS3Transport transport = short_transport();
  const std::pair<std::string, std::string> kHeaders[] = {
      {"Authorization", "AWS4-HMAC-SHA256 Credential=AK\r\nX-Injected: 1/20240101/us-east-1/s3/aws4_request"},
      {"X-Amz-Meta\nX", "v"},
      {"X-Nul", std::string("a\0b", 3)},
  };
  for (const auto& [name, value] : kHeaders) {
    S3HttpRequest request = request_to(server.port(), "GET", "/x");
    request.headers = {{name, value}};
    auto response = transport.perform(request);
    ASSERT_FALSE(response) << name;
    EXPECT_EQ(response.error().kind(), CoreError::Kind::InvalidS3Configuration) << name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(DefaultS3TransportTest, SendsTheRequestAsSignedAndReadsEveryStatus) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/redirect") return ScriptedReply::http(301, "", "Location: http://127.0.0.1:1/\r\n");
    return ScriptedReply::http(request.target == "/missing" ? 404 : 200, "answer:" + request.body,
                               "ETag: \"e1\"\r\nX-Twice: first\r\nx-twice: second\r\nX-Odd: caf\xC3\xA9\r\n"
                               "X-Spaced:   v  \r\n");
  });
  DefaultS3Transport transport = short_transport();

  S3HttpRequest put = request_to(server.port(), "PUT", "/bucket/a%20b/./c/../d//e", "x=1", "payload");
  put.headers = {{"Host", "ignored.example"}, {"Authorization", "AWS4-HMAC-SHA256 x"}, {"If-None-Match", "*"}};
  auto response = transport.perform(put);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(std::string(as_text(response->body)), "answer:payload");
  EXPECT_EQ(response->headers.at("etag"), "\"e1\"");
  EXPECT_EQ(response->headers.at("x-twice"), "first");  // the first line of a name
  EXPECT_EQ(response->headers.count("x-odd"), 0u);      // not plain ASCII: left out
  EXPECT_EQ(response->headers.at("x-spaced"), "v");

  auto missing = transport.perform(request_to(server.port(), "GET", "/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto redirect = transport.perform(request_to(server.port(), "GET", "/redirect"));
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);  // never followed

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/bucket/a%20b/./c/../d//e?x=1");  // never normalised
  EXPECT_EQ(seen[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].headers.at("authorization"), "AWS4-HMAC-SHA256 x");
  EXPECT_EQ(seen[0].headers.at("if-none-match"), "*");
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
  EXPECT_EQ(seen[0].headers.count("accept"), 0u);
}

// A child process started while a request is under way (the web processes
// are started so) holds none of the transport's connections.
TEST(DefaultS3TransportTest, ItsConnectionsStayOutOfChildProcesses) {
  std::set<std::string> during;
  ScriptedHttpServer server([&during](const ReceivedRequest&) {
    during = quorin::testing::descriptors_a_child_inherits();
    return ScriptedReply::http(200, "ok");
  });
  DefaultS3Transport transport = short_transport(10s);
  const auto before = quorin::testing::descriptors_a_child_inherits();
  auto response = transport.perform(request_to(server.port(), "GET", "/bucket/key"));
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(quorin::testing::added(before, during), std::set<std::string>{});
}

TEST(DefaultS3TransportTest, SendsABodyOnlyWhereOneBelongs) {
  ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply::http(200, ""); });
  DefaultS3Transport transport = short_transport();
  struct Case {
    const char* method;
    const char* body;
    const char* content_length;  // nullptr: the request carries none
  };
  const Case kCases[] = {
      {"PUT", "", "0"},     {"PUT", "abc", "3"},     {"POST", "<x/>", "4"},
      {"GET", "", nullptr}, {"DELETE", "", nullptr}, {"HEAD", "", nullptr},
  };
  for (const auto& c : kCases) {
    auto response = transport.perform(request_to(server.port(), c.method, "/k", {}, c.body));
    ASSERT_TRUE(response) << c.method << ": " << response.error().debug();
    const ReceivedRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body) << c.method;
    if (c.content_length) {
      EXPECT_EQ(seen.headers.count("content-length") ? seen.headers.at("content-length") : "(none)", c.content_length)
          << c.method;
    } else {
      EXPECT_EQ(seen.headers.count("content-length"), 0u) << c.method;
      EXPECT_EQ(seen.headers.count("transfer-encoding"), 0u) << c.method;
    }
  }
}

TEST(DefaultS3TransportTest, CapsTheResponseBody) {
  constexpr std::size_t kCap = DefaultS3Transport::kMaxResponseBytes;
  const auto at_cap = std::make_shared<const std::string>(kCap, 'x');
  const auto over_cap = std::make_shared<const std::string>(kCap + 1, 'x');
  ScriptedHttpServer server([&](const ReceivedRequest& request) {
    ScriptedReply reply;
    const auto& body = request.target.starts_with("/over") ? over_cap : at_cap;
    if (request.target.ends_with("declared")) {
      reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
    } else {
      // No length: the body ends when the server closes the connection.
      reply.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    }
    reply.body = body;
    return reply;
  });
  // 128 MiB a request: a loaded machine may take long over it, and the cap,
  // not the time-out, is what this checks.
  DefaultS3Transport transport = short_transport(10min);
  for (const char* path : {"/at/declared", "/at/streamed"}) {
    auto response = transport.perform(request_to(server.port(), "GET", path));
    ASSERT_TRUE(response) << path << ": " << response.error().debug();
    EXPECT_EQ(response->body.size(), kCap) << path;
  }
  for (const char* path : {"/over/declared", "/over/streamed"}) {
    auto response = transport.perform(request_to(server.port(), "GET", path));
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind(), CoreError::Kind::ObjectTooLarge) << path;
  }
}

TEST(DefaultS3TransportTest, FailuresOfTheExchange) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    ScriptedReply reply = ScriptedReply::http(200, std::string(400'000, 'b'));
    if (request.target == "/slow") reply.delay = 300ms;
    if (request.target == "/silent") reply.delay = 5s;
    if (request.target == "/trickle") reply.chunk_pause = 300ms;  // slow, but it keeps moving
    if (request.target == "/stalls") reply.chunk_pause = 8s;      // the first chunk, then nothing
    if (request.target == "/hangup") reply.close_without_reply = true;
    if (request.target == "/garbage") reply = ScriptedReply::raw("garbage\r\n\r\n");
    if (request.target == "/truncated")
      reply = ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    return reply;
  });
  // Held bound for the whole table: a port merely found free could be taken
  // by another program before its case runs, seconds later.
  const quorin::testing::ClosedTcpPort closed_port;
  ASSERT_NE(closed_port.port(), 0);
  struct Case {
    const char* path;
    std::uint16_t port;
    std::optional<CoreError::Kind> error;  // none: the exchange succeeds
    const char* message = nullptr;         // what a person reads (not curl's text)
  };
  const Case kCases[] = {
      {"/slow", server.port(), std::nullopt},  // slower than usual, within the time-out
      {"/silent", server.port(), CoreError::Kind::Network, "The S3 / R2 server is not answering."},
      {"/trickle", server.port(), std::nullopt},  // takes longer than the time-out, but never stalls
      {"/stalls", server.port(), CoreError::Kind::Io},
      {"/hangup", server.port(), CoreError::Kind::Network, "The connection to the S3 / R2 server was lost."},
      {"/garbage", server.port(), CoreError::Kind::Network,
       "The S3 / R2 server sent an answer that could not be read."},
      {"/truncated", server.port(), CoreError::Kind::Io},
      {"/nobody-listens", closed_port.port(), CoreError::Kind::Network,
       "Could not connect to the S3 / R2 server. Check the endpoint URL and the internet connection."},
  };
  // The outcomes show the time-out at work without timing it: /silent would
  // succeed after its 5 s and /trickle once its body is all there.
  DefaultS3Transport transport = short_transport(2s);
  for (const auto& c : kCases) {
    auto response = transport.perform(request_to(c.port, "GET", c.path));
    if (!c.error) {
      ASSERT_TRUE(response) << c.path << ": " << response.error().debug();
      continue;
    }
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error().kind(), *c.error) << c.path << ": " << response.error().debug();
    EXPECT_FALSE(response.error().message().empty()) << c.path;
    if (c.message) {
      EXPECT_EQ(response.error().message(), c.message) << c.path;
    }
  }
}

// An object above what the caller accepts is refused while it arrives, not
// after all of it (up to the transport's own cap) was downloaded; a HEAD of
// an object above every cap reads its length.
TEST(DefaultS3TransportTest, StopsReadingAnObjectAboveTheRequestsLimit) {
  constexpr std::size_t kLimit = 1 << 20;
  const auto body = std::make_shared<const std::string>(2 * kLimit, 'o');
  ScriptedHttpServer server([&](const ReceivedRequest& request) {
    if (request.target == "/exact") return ScriptedReply::http(200, std::string(kLimit, 'e'));
    if (request.target == "/error") return ScriptedReply::http(500, *body);
    ScriptedReply reply;
    if (request.target == "/declared") {
      reply.head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
    } else {  // the length shows only as the body goes on
      reply.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    }
    reply.body = body;
    return reply;
  });
  struct Case {
    const char* path;
    std::optional<std::uint16_t> status;  // none: ObjectTooLarge
  };
  const Case kCases[] = {
      {"/declared", std::nullopt},
      {"/streamed", std::nullopt},
      {"/exact", 200},
      {"/error", 500},  // an error document keeps the transport's own cap
  };
  DefaultS3Transport transport = short_transport(30s);
  // A HEAD of an object larger than any body the transport reads (a video
  // of some hundred megabytes) answers with its length.
  ScriptedHttpServer large([](const ReceivedRequest&) {
    return ScriptedReply::raw(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(DefaultS3Transport::kMaxResponseBytes * 2) + "\r\n\r\n");
  });
  auto head = transport.perform(request_to(large.port(), "HEAD", "/video"));
  ASSERT_TRUE(head) << head.error().debug();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(sync::find_header(head->headers, "content-length"),
            std::to_string(DefaultS3Transport::kMaxResponseBytes * 2));
  for (const auto& c : kCases) {
    S3HttpRequest request = request_to(server.port(), "GET", c.path);
    request.max_response_bytes = kLimit;
    auto response = transport.perform(request);
    if (!c.status) {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error().kind(), CoreError::Kind::ObjectTooLarge) << c.path;
      continue;
    }
    ASSERT_TRUE(response) << c.path << ": " << response.error().debug();
    EXPECT_EQ(response->status, *c.status) << c.path;
  }
}

TEST(DefaultS3TransportTest, ARaisedCancelFlagEndsTheExchange) {
  ScriptedHttpServer server([](const ReceivedRequest&) {
    ScriptedReply reply = ScriptedReply::http(200, "late");
    reply.delay = 60s;  // far longer than the test waits
    return reply;
  });
  DefaultS3Transport transport(S3TransportTimeouts{120s, 120s});
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  S3HttpRequest request = request_to(server.port(), "GET", "/silent");
  request.cancel = cancel;
  auto performing = std::async(std::launch::async, [&] { return transport.perform(request); });
  while (server.requests().empty()) std::this_thread::sleep_for(5ms);
  cancel->store(true);
  auto response = performing.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "The request was cancelled.");
  // A request whose flag is already raised is not sent at all.
  EXPECT_FALSE(transport.perform(request));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DefaultS3TransportTest, ServesConcurrentCallers) {
  ScriptedHttpServer server([](const ReceivedRequest& request) { return ScriptedReply::http(200, request.target); });
  DefaultS3Transport transport = short_transport(10s);
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 6; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      int good = 0;
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = transport.perform(request_to(server.port(), "GET", path));
        good += response && std::string(as_text(response->body)) == path;
      }
      return good;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), 10);
}

// A TLS server whose certificate no system authority signed must be refused.
TEST(DefaultS3TransportTest, VerifiesServerCertificates) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorin-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string key = (dir / "key.pem").string();
  const std::string cert = (dir / "cert.pem").string();
  {
    quorin::testing::ChildProcess make_cert(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
        {}, (dir / "req.log").string());
    ASSERT_TRUE(make_cert.started());
    for (int i = 0; i < 200 && make_cert.running(); ++i) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(std::filesystem::exists(cert));
  // Port 0: the server binds a port of the kernel's choice and names it.
  const std::filesystem::path log = dir / "server.log";
  quorin::testing::ChildProcess server(
      {"openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-key", key, "-cert", cert}, {}, log.string());
  ASSERT_TRUE(server.started());
  std::optional<std::uint16_t> announced;
  for (int i = 0; i < 100 && !(announced = quorin::testing::announced_port(log, "ACCEPT 127.0.0.1:")); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(announced) << "openssl s_server named no port";
  const std::uint16_t port = *announced;

  S3HttpRequest request = request_to(port, "GET", "/");
  request.url.scheme = "https";
  auto response = short_transport(5s).perform(request);
  ASSERT_FALSE(response) << "status " << response->status;
  EXPECT_EQ(response.error().kind(), CoreError::Kind::Network);
  EXPECT_NE(response.error().message().find("certificate"), std::string::npos) << response.error().message();
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace default_s3_transport_test
}  // namespace quorin::core::s3
