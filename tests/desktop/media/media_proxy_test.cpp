// The media URL end to end below the web view: the loopback proxy's
// credential check per window, and the range answers for a real video in
// the encrypted store (status, headers, bytes) and for every refusal.
#include "desktop/media/media_proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/base64.hpp"
#include "desktop/controller/controller.hpp"
#include "support/media_fixtures.hpp"
#include "support/vault_flow_fixture.hpp"

namespace quorin::desktop {
namespace media_proxy_test {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Reply = http::response<http::string_body>;

// One request through the proxy as the web view sends it: the absolute URL,
// its Host, and the window's credentials when given.
Reply fetch(std::uint16_t port, std::string target, std::optional<std::string> token,
            std::string host = "quorin-media.localhost", http::verb method = http::verb::get) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  http::request<http::empty_body> request{method, target, 11};
  request.set(http::field::host, host);
  request.set(http::field::range, "bytes=2-4");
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

TEST(MediaProxy, OnlyTheMainWindowsTokenIsServed) {
  std::vector<std::string> asked;
  std::mutex mutex;
  auto proxy = MediaProxy::start([&](std::string_view, std::string_view path, std::optional<std::string_view> range,
                                     const std::optional<std::string>&) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(std::string(path) + " " + std::string(range.value_or("")));
    }
    media_protocol::Response response;
    response.status = 206;
    response.body = core::SecretBytes(std::string_view("abc"));
    return response;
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
  EXPECT_EQ(media_protocol::respond(*controller_, "GET", "/" + id_text, std::nullopt, origin).status, 403u) << "locked";

  const core::VaultKey key = *core::VaultKey::generate();
  auto vault = write_vault(key, R"({"notes":[],"sort":"updated"})");
  controller_->install_unlocked_vault_for_role(core::VaultRole::Main, vault, key, std::nullopt);
  auto context = controller_->media_context();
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
  auto ok = media_protocol::respond(*controller_, "GET", "/" + id_text,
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

  auto head = media_protocol::respond(*controller_, "HEAD", "/" + id_text, std::nullopt, std::nullopt);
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
    auto answer = media_protocol::respond(*controller_, r.method, r.path, r.range, origin);
    EXPECT_EQ(answer.status, r.status) << r.method << " " << r.path;
    EXPECT_TRUE(answer.body.empty());
  }
  EXPECT_EQ(media_protocol::allowed_origin("https://evil.example"), std::nullopt);
  EXPECT_EQ(media_protocol::allowed_origin("http://localhost"), "http://localhost");
}

}  // namespace
}  // namespace media_proxy_test
}  // namespace quorin::desktop
