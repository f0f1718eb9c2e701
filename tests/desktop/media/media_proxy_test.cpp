// The media URL end to end below the web view: the loopback proxy's
// credential check per window, and the range answers for a real video in
// the encrypted store (status, headers, bytes) and for every refusal.
#include "desktop/media/media_proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

#include "core/base64.hpp"
#include "core/posix_file.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/media/media_request.hpp"
#include "desktop/media/media_runtime.hpp"
#include "support/inherited_descriptors.hpp"
#include "support/media_fixtures.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace media_proxy_test {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Reply = http::response<http::string_body>;

// One request through the proxy as the web view sends it, on an open
// connection: the absolute URL, its Host, and the window's credentials when
// given; then its answer.
Reply ask(tcp::socket& socket, std::optional<std::string> token,
          std::string target = "http://quorin-media.localhost/0123", std::string host = "quorin-media.localhost",
          http::verb method = http::verb::get, std::optional<std::string> range = std::nullopt) {
  http::request<http::empty_body> request{method, target, 11};
  request.set(http::field::host, host);
  if (range) request.set(http::field::range, *range);
  if (token) {
    const std::string pair = "quorin:" + *token;
    request.set(http::field::proxy_authorization,
                "Basic " + core::base64_encode({reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()}));
  }
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  Reply reply;
  http::read(socket, buffer, reply);
  return reply;
}

// The answer of a handler that serves every request: three bytes, "abc".
media_protocol::Response three_bytes() {
  media_protocol::Response response;
  response.status = 206;
  response.body = core::SecretBytes(std::string_view("abc"));
  return response;
}

// One request for bytes 2-4 on a connection of its own.
Reply fetch(std::uint16_t port, std::string target, std::optional<std::string> token,
            std::string host = "quorin-media.localhost", http::verb method = http::verb::get) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  return ask(socket, std::move(token), std::move(target), std::move(host), method, "bytes=2-4");
}

TEST(MediaProxy, OnlyTheMainWindowsTokenIsServed) {
  std::vector<std::string> asked;
  std::mutex mutex;
  auto proxy = MediaProxy::start([&](std::string_view, std::string_view path, std::optional<std::string_view> range,
                                     const std::optional<std::string>&) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(std::string(path) + " " + std::string(range.value_or("")));
    }
    return three_bytes();
  });
  ASSERT_TRUE(proxy) << proxy.error();
  const std::uint16_t port = (*proxy)->port();
  const std::string main = (*proxy)->token_for("main");
  const std::string settings = (*proxy)->token_for("settings");
  EXPECT_EQ(main.size(), 32u);
  EXPECT_NE(main, settings);
  EXPECT_EQ((*proxy)->token_for("main"), main) << "one token per window for the whole run";

  const std::string url = "http://quorin-media.localhost/0123";
  struct Case {
    std::string_view name;
    std::optional<std::string> token;
    std::string host;
    unsigned status;
  };
  const Case kCases[] = {
      {"no credentials", std::nullopt, "quorin-media.localhost", 407},
      {"a made-up token", std::string(32, '0'), "quorin-media.localhost", 407},
      {"a token one digit short", main.substr(1), "quorin-media.localhost", 407},
      {"another window's token", settings, "quorin-media.localhost", 403},
      {"another host", main, "example.com", 403},
      {"the main window", main, "quorin-media.localhost", 206},
  };
  for (const Case& c : kCases) {
    const Reply reply = fetch(port, url, c.token, c.host);
    EXPECT_EQ(reply.result_int(), c.status) << c.name;
    if (c.status == 407) {
      EXPECT_EQ(reply[http::field::proxy_authenticate], "Basic realm=\"QuorinNote media\"");
    }
    if (c.status == 206) {
      EXPECT_EQ(reply.body(), "abc");
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, std::vector<std::string>{"/0123 bytes=2-4"}) << "only the main window's request was answered";
}

// The request target names the media host exactly: a host that only begins
// with its name, user information or an origin-form target is refused.
TEST(MediaProxy, TheTargetMustNameTheMediaHostExactly) {
  struct Case {
    std::string_view target;
    std::optional<std::string> path;
  };
  const Case kCases[] = {
      {"http://quorin-media.localhost/0123", "/0123"},
      {"http://quorin-media.localhost:80/0123?t=1#x", "/0123"},
      {"http://quorin-media.localhost.evil.test/x", std::nullopt},
      {"http://quorin-media.localhost:8080/x", std::nullopt},
      {"http://user@quorin-media.localhost/x", std::nullopt},
      {"http://quorin-media.localhost@evil.test/x", std::nullopt},
      {"http://evil.test/quorin-media.localhost/x", std::nullopt},
      {"https://quorin-media.localhost/x", std::nullopt},
      {"http://QUORIN-MEDIA.localhost/x", std::nullopt},
      {"http://quorin-media.localhost", std::nullopt},
      {"/0123", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(media_protocol::media_path(c.target), c.path) << c.target;
}

// Many connections that never finish sending a request: no more than the cap
// are held at once, each is closed when its time is up, and a whole request
// is answered afterwards.
TEST(MediaProxy, HalfSentRequestsAreCappedAndCutOff) {
  MediaProxy::Limits limits;
  limits.max_connections = 8;
  limits.request_timeout = std::chrono::milliseconds(1500);
  auto proxy = MediaProxy::start([](auto, auto, auto, const auto&) { return media_protocol::plain(204, {}); }, limits);
  ASSERT_TRUE(proxy) << proxy.error();
  const std::uint16_t port = (*proxy)->port();
  boost::asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> clients;
  std::size_t most_open = 0;
  for (int i = 0; i < 200; ++i) {
    auto socket = std::make_unique<tcp::socket>(io);
    boost::system::error_code error;
    socket->connect({boost::asio::ip::address_v4::loopback(), port}, error);
    if (!error)
      boost::asio::write(*socket, boost::asio::buffer(std::string_view("GET http://quorin-media.loc")), error);
    clients.push_back(std::move(socket));
    most_open = std::max(most_open, (*proxy)->open_connections());
  }
  EXPECT_LE(most_open, limits.max_connections);
  // Every half-sent request ends with its connection closed by the proxy.
  for (auto& socket : clients) {
    char byte = 0;
    boost::system::error_code error;
    socket->read_some(boost::asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error) << "the proxy answered a request that never arrived whole";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((*proxy)->open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ((*proxy)->open_connections(), 0u);
  EXPECT_EQ(fetch(port, "http://quorin-media.localhost/0123", std::nullopt).result_int(), 407) << "still answering";
}

// A body longer than one piece goes out whole, under one Content-Length or
// chunked; a piece that cannot be read cuts the connection (a chunked body
// then lacks its last chunk), so the player sees a failed load rather than a
// shorter video.
TEST(MediaProxy, ABodyIsSentPieceByPieceAndAFailedPieceCutsTheConnection) {
  struct Case {
    std::string_view name;
    bool chunked;
    bool fail_second_piece;
  };
  for (const Case c : {Case{"whole", false, false}, Case{"failing", false, true}, Case{"whole, chunked", true, false},
                       Case{"failing, chunked", true, true}}) {
    SCOPED_TRACE(c.name);
    auto proxy = MediaProxy::start([&c](auto, auto, auto, const auto&) {
      media_protocol::Response response;
      response.status = c.chunked ? 200 : 206;
      response.chunked = c.chunked;
      if (!c.chunked) response.headers.emplace_back("Content-Length", "9");
      response.body = core::SecretBytes(std::string_view("abc"));
      auto pieces = std::make_shared<int>(0);
      response.rest = [pieces, fail = c.fail_second_piece]() -> std::optional<core::SecretBytes> {
        ++*pieces;
        if (*pieces == 1) return core::SecretBytes(std::string_view("def"));
        if (*pieces == 2 && fail) return std::nullopt;
        if (*pieces == 2) return core::SecretBytes(std::string_view("ghi"));
        return core::SecretBytes();
      };
      return response;
    });
    ASSERT_TRUE(proxy);
    const std::string main = (*proxy)->token_for("main");
    if (!c.fail_second_piece) {
      const Reply reply = fetch((*proxy)->port(), "http://quorin-media.localhost/0123", main);
      EXPECT_EQ(reply.body(), "abcdefghi");
      EXPECT_EQ(reply.chunked(), c.chunked);
      EXPECT_EQ(reply.find(http::field::content_length) != reply.end(), !c.chunked);
      continue;
    }
    EXPECT_THROW((void)fetch((*proxy)->port(), "http://quorin-media.localhost/0123", main),
                 boost::system::system_error);
  }
}

// Other local processes may fill every slot with connections that show no
// token (idle, or asking again and again without credentials): the main
// window's requests are still served, and a connection that has shown its
// token keeps its slot.
TEST(MediaProxy, ConnectionsWithoutAValidTokenCannotKeepTheMainWindowOut) {
  auto proxy = MediaProxy::start([](auto, auto, auto, const auto&) { return three_bytes(); });
  ASSERT_TRUE(proxy) << proxy.error();
  const std::uint16_t port = (*proxy)->port();
  const std::string main = (*proxy)->token_for("main");
  boost::asio::io_context io;
  auto connect = [&] {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->connect({boost::asio::ip::address_v4::loopback(), port});
    return socket;
  };
  auto wait_for_open = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((*proxy)->open_connections() != count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return (*proxy)->open_connections();
  };

  // A kept-alive connection asking without credentials is closed after its 407.
  auto asking = connect();
  EXPECT_EQ(ask(*asking, std::nullopt).result_int(), 407);
  char byte = 0;
  boost::system::error_code closed;
  asking->read_some(boost::asio::buffer(&byte, 1), closed);
  EXPECT_EQ(closed, boost::asio::error::eof) << "a refused connection keeps no slot";

  // The main window's kept-alive connection, then every slot held idle.
  auto window = connect();
  EXPECT_EQ(ask(*window, main).result_int(), 206);
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (std::size_t i = 0; i < kMaxConnections; ++i) idle.push_back(connect());
  EXPECT_EQ(wait_for_open(kMaxConnections), kMaxConnections);

  Reply reply;
  ASSERT_NO_THROW(reply = fetch(port, "http://quorin-media.localhost/0123", main)) << "a new connection got no slot";
  EXPECT_EQ(reply.result_int(), 206);
  EXPECT_EQ(reply.body(), "abc");
  ASSERT_NO_THROW(reply = ask(*window, main)) << "the window's kept connection lost its slot";
  EXPECT_EQ(reply.result_int(), 206);
  EXPECT_LE((*proxy)->open_connections(), kMaxConnections);
}

// A child process started while the proxy listens and serves a kept
// connection (the web processes are started so) holds none of its sockets.
TEST(MediaProxy, ItsSocketsStayOutOfChildProcesses) {
  const auto before = quorin::testing::descriptors_a_child_inherits();
  auto proxy = MediaProxy::start([](auto, auto, auto, const auto&) { return media_protocol::plain(204, {}); });
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string main = (*proxy)->token_for("main");
  boost::asio::io_context io;
  // The test's own end, close-on-exec too, so only the proxy's could show.
  tcp::socket client(io);
  client.assign(tcp::v4(), core::open_socket(AF_INET, SOCK_STREAM, 0));
  client.connect({boost::asio::ip::address_v4::loopback(), (*proxy)->port()});
  EXPECT_EQ(ask(client, main).result_int(), 204);
  ASSERT_EQ((*proxy)->open_connections(), 1u);
  EXPECT_EQ(quorin::testing::added(before, quorin::testing::descriptors_a_child_inherits()), std::set<std::string>{});
}

TEST(MediaProxy, StopClosesThePort) {
  auto proxy = MediaProxy::start([](auto, auto, auto, const auto&) { return media_protocol::plain(204, {}); });
  ASSERT_TRUE(proxy);
  const std::uint16_t port = (*proxy)->port();
  (*proxy)->stop();
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
  EXPECT_TRUE(error) << "nothing listens after stop";
}

TEST(MediaRange, HeadersParseToOneRangeOrNone) {
  using media_protocol::ByteRange;
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> want;
  };
  const Case kCases[] = {
      {std::nullopt, std::make_pair(0, std::nullopt)},
      {"bytes=0-", std::make_pair(0, std::nullopt)},
      {" bytes=5-9 ", std::make_pair(5, 9)},
      {"bytes=+5 - 5", std::make_pair(5, 5)},
      {"bytes=-5", std::nullopt},
      {"bytes=9-5", std::nullopt},
      {"bytes=0-1,4-5", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=1", std::nullopt},
      {"bytes=+-1", std::nullopt},
  };
  for (const Case& c : kCases) {
    const auto got = media_protocol::parse_range(c.header);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header.value_or("(none)");
    if (got) {
      EXPECT_EQ(got->start, c.want->first);
      EXPECT_EQ(got->end, c.want->second);
    }
  }
}

class MediaRespondTest : public quorin::testing::VaultFlowTest {};

TEST_F(MediaRespondTest, AnswersRangesOfAStoredVideoAndRefusesTheRest) {
  const std::string origin = "quorin://localhost";
  const std::string id_text(32, 'c');
  EXPECT_EQ(media_protocol::respond(controller_, "GET", "/" + id_text, std::nullopt, origin).status, 403u) << "locked";

  const core::VaultKey key = *core::VaultKey::generate();
  auto vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
  auto context = media_runtime(*controller_).media_context();
  ASSERT_TRUE(context);
  // 2.5 MiB: the answer spans chunks of 1 MiB.
  const core::Bytes video = core::testing::video_bytes(5u << 19);
  const auto id = *core::MediaId::parse(id_text);
  struct Input final : core::MediaInput {
    std::span<const std::uint8_t> rest;
    std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
      const std::size_t n = std::min(out.size(), rest.size());
      std::memcpy(out.data(), rest.data(), n);
      rest = rest.subspan(n);
      return n;
    }
  } input;
  input.rest = video;
  ASSERT_TRUE((*context)->store->ingest(input, core::MediaKey::derive(key, vault.id, id), id,
                                        core::MediaMeta{"video/webm", "v.webm"}, [](auto) { return true; }));

  const std::uint64_t from = (1u << 20) - 3;
  auto ok = media_protocol::respond(controller_, "GET", "/" + id_text,
                                    "bytes=" + std::to_string(from) + "-" + std::to_string(from + 9), origin);
  EXPECT_EQ(ok.status, 206u);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ok.headers, (Headers{{"Content-Type", "video/webm"},
                                 {"Accept-Ranges", "bytes"},
                                 {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(from + 9) +
                                                       "/" + std::to_string(video.size())},
                                 {"Content-Length", "10"},
                                 {"Cache-Control", "no-store"},
                                 {"Access-Control-Allow-Origin", origin}}));
  EXPECT_TRUE(std::equal(ok.body.span().begin(), ok.body.span().end(), video.begin() + from));

  auto head = media_protocol::respond(controller_, "HEAD", "/" + id_text, std::nullopt, std::nullopt);
  EXPECT_EQ(head.status, 206u);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.headers[3], (std::pair<std::string, std::string>{"Content-Length", std::to_string(video.size())}));

  struct Refusal {
    std::string_view method;
    std::string path;
    std::optional<std::string_view> range;
    unsigned status;
  };
  const Refusal kRefusals[] = {
      {"OPTIONS", "/" + id_text, std::nullopt, 204},  {"POST", "/" + id_text, std::nullopt, 405},
      {"GET", "/not-an-id", std::nullopt, 404},       {"GET", "/" + id_text, "bytes=5-1", 416},
      {"GET", "/" + id_text, "bytes=99999999-", 416}, {"GET", "/" + std::string(32, 'd'), std::nullopt, 404},
  };
  for (const Refusal& r : kRefusals) {
    auto answer = media_protocol::respond(controller_, r.method, r.path, r.range, origin);
    EXPECT_EQ(answer.status, r.status) << r.method << " " << r.path;
    EXPECT_TRUE(answer.body.empty());
  }
  EXPECT_EQ(media_protocol::allowed_origin("https://evil.example"), std::nullopt);
  EXPECT_EQ(media_protocol::allowed_origin("http://localhost"), "http://localhost");
}

// An answer runs to the end of the range asked for, past one slice: WebKit's
// player takes the end of an answer for the end of the video. The body
// arrives in slices of at most 4 MiB, each decrypted when it is sent. The
// whole video asked for without a range goes chunked, with no length: the
// player buffers to a file under /var/tmp a video whose first answer has one.
TEST_F(MediaRespondTest, AnAnswerRunsToTheEndOfItsRangeSliceBySlice) {
  const core::VaultKey key = *core::VaultKey::generate();
  auto vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
  auto context = media_runtime(*controller_).media_context();
  ASSERT_TRUE(context);
  // 9 MiB and 5 bytes: three slices, the last of one MiB and 5 bytes.
  const core::Bytes video = core::testing::video_bytes((9u << 20) + 5);
  const auto id = *core::MediaId::generate();
  struct Input final : core::MediaInput {
    std::span<const std::uint8_t> rest;
    std::expected<std::size_t, int> read(std::span<std::uint8_t> out) override {
      const std::size_t n = std::min(out.size(), rest.size());
      std::memcpy(out.data(), rest.data(), n);
      rest = rest.subspan(n);
      return n;
    }
  } input;
  input.rest = video;
  ASSERT_TRUE((*context)->store->ingest(input, core::MediaKey::derive(key, vault.id, id), id,
                                        core::MediaMeta{"video/mp4", "v.mp4"}, [](auto) { return true; }));
  struct Case {
    std::optional<std::string_view> range;
    std::uint64_t first;
    std::uint64_t last;
  };
  const Case kCases[] = {
      {std::nullopt, 0, video.size() - 1},           {"bytes=0-", 0, video.size() - 1},
      {"bytes=5000000-", 5000000, video.size() - 1}, {"bytes=100-9000000", 100, 9000000},
      {"bytes=4194300-4194310", 4194300, 4194310},
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.range.value_or("(none)")));
    auto answer = media_protocol::respond(controller_, "GET", "/" + id.to_hex(), c.range, std::nullopt);
    if (!c.range) {
      ASSERT_EQ(answer.status, 200u);
      EXPECT_TRUE(answer.chunked);
      EXPECT_EQ(answer.headers,
                (Headers{{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}}));
    } else {
      ASSERT_EQ(answer.status, 206u);
      EXPECT_FALSE(answer.chunked);
      EXPECT_EQ(answer.headers[2].second,
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(video.size()));
      EXPECT_EQ(answer.headers[3].second, std::to_string(c.last - c.first + 1));
    }
    std::string body(answer.body.span().begin(), answer.body.span().end());
    std::size_t pieces = 1;
    EXPECT_LE(answer.body.size(), MediaSlice::kMaxSliceBytes);
    while (answer.rest) {
      auto piece = answer.rest();
      ASSERT_TRUE(piece.has_value());
      if (piece->empty()) break;
      EXPECT_LE(piece->size(), MediaSlice::kMaxSliceBytes);
      body.append(piece->span().begin(), piece->span().end());
      ++pieces;
    }
    EXPECT_EQ(body.size(), c.last - c.first + 1);
    // As bytes: a char above 127 is negative and never equals its byte.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), video.begin() + static_cast<std::ptrdiff_t>(c.first),
                           [](char got, std::uint8_t want) { return static_cast<std::uint8_t>(got) == want; }));
    EXPECT_EQ(pieces, (c.last - c.first) / MediaSlice::kMaxSliceBytes + 1);
  }
}

}  // namespace
}  // namespace media_proxy_test
}  // namespace quorin::desktop
