// The WebSocket connections against the test relay and a small server of
// the test's own for redirects and server pings.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>

#include "platform/linux/websocket_notify_socket.hpp"
#include "platform/relay_fixture.hpp"
#include "support/inherited_descriptors.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"

namespace quorin::platform {
namespace relay_socket_test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using core::sync::NotifySocketEvents;
using core::sync::RelayUrl;
using quorin::testing::TestCertificates;
using quorin::testing::TestRelay;
using quorin::testing::wait_until;
using namespace std::chrono_literals;

// The relay admits a room id of 64 characters and refuses the upgrade for one like "short", which
// a test below relies on. Tests that need a second room use 64 times 'b'.
const std::string kRoom = "/v1/room/" + std::string(64, 'a');

// Keeps the text beside its parsed form. The text must be a URL that parse_url accepts, since the
// result is dereferenced without a check.
RelayUrl url_of(const std::string& text) {
  auto parsed = core::parse_url(text);
  return RelayUrl{text, *parsed};
}

// What one connection reported.
class Recorder {
 public:
  // The handlers capture this and run on the connection's thread, so a Recorder has to outlive the
  // events of its socket. The tests declare it before the socket for that reason: locals are
  // destroyed in reverse order.
  NotifySocketEvents events() {
    return NotifySocketEvents{
        .opened = [this] { ++opened; },
        .text =
            [this](std::string text) {
              std::lock_guard lock(mutex_);
              texts_.push_back(std::move(text));
            },
        .closed = [this] { ++closed; },
    };
  }
  // Returns a copy made under the lock, so a test can compare it while the connection's thread
  // goes on adding texts.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Counters rather than flags, so that an event reported twice shows up as 2 and fails a
  // comparison with 1.
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

using RelaySocketTest = RelayFixture;

TEST_F(RelaySocketTest, ExchangesTextsThroughTheRelayRoom) {
  Recorder a, b, elsewhere;
  auto socket_a = factory_(url_of(relay_->url() + kRoom), a.events());
  auto socket_b = factory_(url_of(relay_->url() + kRoom), b.events());
  auto socket_other = factory_(url_of(relay_->url() + "/v1/room/" + std::string(64, 'b')), elsewhere.events());
  // Nothing is sent before all three are open. Otherwise the empty list of the third connection
  // could mean that it had not joined yet, not that the rooms are kept apart.
  ASSERT_TRUE(wait_until([&] { return a.opened == 1 && b.opened == 1 && elsewhere.opened == 1; }));

  socket_a->send("hello");
  socket_a->send("ping");
  // "hello" goes to everyone in the room, its sender included, while "ping" is answered with
  // "pong" to the sender alone. That makes two texts for a and one for b.
  ASSERT_TRUE(wait_until([&] { return a.texts().size() == 2 && b.texts().size() == 1; }));
  EXPECT_EQ(a.texts(), (std::vector<std::string>{"hello", "pong"}));
  EXPECT_EQ(b.texts(), std::vector<std::string>{"hello"});

  for (auto* socket : {&socket_a, &socket_b, &socket_other}) (*socket)->close();
  // Once every connection thread has ended no event can come any more.
  ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; }));
  EXPECT_TRUE(elsewhere.texts().empty());
  // A close asked for by the owner is not reported, so the closed handler has run for none of the
  // three.
  EXPECT_EQ(a.closed + b.closed + elsewhere.closed, 0);
}

// A child process started while the connection is open (the web processes
// are started so) does not hold it: the relay's socket would otherwise stay
// half-closed for as long as that child lives.
TEST_F(RelaySocketTest, TheConnectionStaysOutOfChildProcesses) {
  // Taken before the connection exists, so that descriptors which were inheritable already, such
  // as any of the test run itself, drop out of the comparison.
  const auto before = quorin::testing::descriptors_a_child_inherits();
  Recorder recorder;
  auto socket = factory_(url_of(relay_->url() + kRoom), recorder.events());
  // Only an open connection is sure to have its descriptor; comparing earlier could pass with
  // nothing to find.
  ASSERT_TRUE(wait_until([&] { return recorder.opened == 1; }));
  EXPECT_EQ(quorin::testing::added(before, quorin::testing::descriptors_a_child_inherits()), std::set<std::string>{});
  socket->close();
}

TEST_F(RelaySocketTest, CloseEndsTheConnectionWithoutAnEventAndDropsLaterSends) {
  struct Case {
    const char* name;
    bool wait_for_open;
  };
  // The first case closes right after the factory returns, with the attempt still under way, and
  // so expects no opened event at all. The second closes an established connection and expects
  // exactly one.
  const Case kCases[] = {{"while connecting", false}, {"once open", true}};
  for (const auto& c : kCases) {
    Recorder recorder;
    auto socket = factory_(url_of(relay_->url() + kRoom), recorder.events());
    if (c.wait_for_open) {
      ASSERT_TRUE(wait_until([&] { return recorder.opened == 1; })) << c.name;
    }
    socket->close();
    // Both calls come after the close and must do nothing: the text is dropped and the second
    // close returns quietly.
    socket->send("after close");
    socket->close();
    // The events are counted only after the connection's thread has ended, since a late one could
    // still arrive before that. It also keeps the thread count at zero for the next case.
    ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; })) << c.name;
    EXPECT_EQ(recorder.opened, c.wait_for_open ? 1 : 0) << c.name;
    EXPECT_EQ(recorder.closed, 0) << c.name;
  }
}

// A relay that takes the connection but never answers the upgrade: a close
// ends the attempt at once, not after the attempt's 30-second time limit.
TEST_F(RelaySocketTest, ACloseBeforeTheRelayAnswersEndsTheAttemptAtOnce) {
  net::io_context io;
  // Port 0 lets the system choose a free port, which is read back through local_endpoint for the
  // URL.
  tcp::acceptor silent(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  // Holds the accepted connection open until the test ends, so that the attempt is ended by the
  // close and not by the server hanging up.
  tcp::socket taken(io);
  std::atomic<bool> accepted{false};
  // accept blocks, so it needs a thread of its own. The error_code form keeps a failure from
  // throwing out of the thread, which would end the whole process.
  std::thread server([&] {
    boost::system::error_code ec;
    silent.accept(taken, ec);
    accepted = true;
  });
  Recorder recorder;
  auto socket =
      factory_(url_of("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + kRoom), recorder.events());
  const bool connected = wait_until([&] { return accepted.load(); });
  if (!connected) {  // lets the server's accept return
    boost::system::error_code ignored;
    tcp::socket(io).connect(silent.local_endpoint(), ignored);
  }
  // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  server.join();
  ASSERT_TRUE(connected);
  socket->close();
  // Far below the attempt's own limit, far above what the close takes.
  EXPECT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; }, 20s));
  EXPECT_EQ(recorder.opened + recorder.closed, 0);
}

TEST_F(RelaySocketTest, AConnectionThatCannotOpenReportsOneClose) {
  // A port that nothing listens on: bind one and let it go.
  net::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  // Read before the acceptor is closed, since a closed one has no local endpoint any more.
  const auto free_port = probe.local_endpoint().port();
  probe.close();
  // Each URL fails at a different stage: the TCP connection, the WebSocket upgrade, the TLS
  // handshake and the name lookup. All of them must look the same to the owner, one closed event
  // and no opened event.
  const std::string kUrls[] = {
      "ws://127.0.0.1:" + std::to_string(free_port) + kRoom,
      relay_->url() + "/v1/room/short",     // the relay refuses the upgrade
      relay_->url("wss") + kRoom,           // no TLS there
      "wss://unreachable.invalid" + kRoom,  // never resolves, and is not the built-in default
  };
  for (const auto& url : kUrls) {
    Recorder recorder;
    auto socket = factory_(url_of(url), recorder.events());
    ASSERT_TRUE(wait_until([&] { return recorder.closed == 1; })) << url;
    socket->close();
    ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; })) << url;
    // Checked again once the thread has ended, because the wait above would be satisfied by the
    // first of two closed events.
    EXPECT_EQ(recorder.closed, 1) << url;
    EXPECT_EQ(recorder.opened, 0) << url;
  }
}

TEST_F(RelaySocketTest, ASilentRelayKeepsTheConnectionAndItsEndIsReportedOnce) {
  Recorder recorder;
  auto socket = factory_(url_of(relay_->url() + kRoom), recorder.events());
  ASSERT_TRUE(wait_until([&] { return recorder.opened == 1; }));
  // The relay sends nothing in this time, and mere silence must not be taken for a lost
  // connection.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.closed, 0);
  relay_->kill();
  ASSERT_TRUE(wait_until([&] { return recorder.closed == 1; }));
  // The connection has already reported its end here. Neither a send nor a close may fail on it or
  // add a second closed event, which the last line checks after the thread is gone.
  socket->send("into the void");
  socket->close();
  ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; }));
  EXPECT_EQ(recorder.closed, 1);
}

TEST_F(RelaySocketTest, OverlongMessagesAreSkippedWithoutEndingTheConnection) {
  Recorder sender, receiver;
  auto socket_a = factory_(url_of(relay_->url() + kRoom), sender.events());
  auto socket_b = factory_(url_of(relay_->url() + kRoom), receiver.events());
  ASSERT_TRUE(wait_until([&] { return sender.opened == 1 && receiver.opened == 1; }));
  // Exactly at the limit, so it must still arrive. One byte more, as in longest + "z", is skipped,
  // and so is the text of 1 << 20 = 1048576 bytes sent first.
  const std::string longest(kMaxRelayMessageBytes, 'x');
  socket_a->send(std::string(1 << 20, 'y'));
  socket_a->send(longest + "z");
  socket_a->send(longest);
  socket_a->send("after");
  // Of the four texts two arrive. "after" is sent last, so its arrival shows that the connection
  // outlived both overlong ones.
  ASSERT_TRUE(wait_until([&] { return receiver.texts().size() == 2; }));
  EXPECT_EQ(receiver.texts(), (std::vector<std::string>{longest, "after"}));
  EXPECT_EQ(receiver.closed, 0);
  socket_a->close();
  socket_b->close();
}

// The owner may free what its handlers use as soon as close returns, so a
// close from another thread waits for a text being handed over; a close from
// inside a handler (on the connection's own thread) must not wait for itself.
TEST_F(RelaySocketTest, CloseReturnsOnlyOnceAnEventUnderWayHasEnded) {
  std::atomic<bool> entered{false}, left{false};
  std::atomic<bool> closed_inside{false};
  std::shared_ptr<core::sync::NotifySocket> receiver;
  // Guards receiver, which the test assigns while the text handler may already want to read it on
  // the connection's thread.
  std::mutex receiver_mutex;
  Recorder sender;
  // The handler has two paths. "pong" closes the connection from inside the handler; any other
  // text sets entered, sleeps 300 ms and sets left, which leaves a window in which the test can
  // call close from outside.
  NotifySocketEvents slow{.opened = [] {},
                          .text =
                              [&](const std::string& text) {
                                if (text == "pong") {
                                  std::shared_ptr<core::sync::NotifySocket> self;
                                  {
                                    std::lock_guard lock(receiver_mutex);
                                    // Copies the pointer under the lock and calls close after
                                    // releasing it, so the mutex is not held during a call that
                                    // may wait.
                                    self = receiver;
                                  }
                                  self->close();
                                  closed_inside = true;
                                  return;
                                }
                                entered = true;
                                std::this_thread::sleep_for(300ms);
                                left = true;
                              },
                          .closed = [] {}};
  auto socket_a = factory_(url_of(relay_->url() + kRoom), sender.events());
  {
    // Held across the factory call, so that a handler running before the assignment is finished
    // waits instead of finding a null pointer.
    std::lock_guard lock(receiver_mutex);
    receiver = factory_(url_of(relay_->url() + kRoom), slow);
  }
  ASSERT_TRUE(wait_until([&] { return sender.opened == 1; }));
  // Nothing records when the receiver opens, and a text sent before it has joined the room would
  // not reach it. The text is therefore sent again on each poll until the handler has been
  // entered.
  ASSERT_TRUE(wait_until([&] {
    socket_a->send("slow");
    return entered.load();
  }));
  // Called during the handler's 300 ms sleep. If close did not wait, left would still be false on
  // the next line.
  receiver->close();
  EXPECT_TRUE(left) << "close returned while the text handler was still running";
  socket_a->close();
  ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; }));

  {
    std::lock_guard lock(receiver_mutex);
    receiver = factory_(url_of(relay_->url() + kRoom), slow);
  }
  // A copy of the test's own, so the polling below can use the socket without taking the mutex
  // that the handler locks.
  auto own = receiver;
  // Repeats "ping" until the relay's "pong" has led the handler into close. closed_inside is set
  // only after that close has returned, so a close that waited for its own thread would make this
  // time out.
  ASSERT_TRUE(wait_until([&] {
    own->send("ping");
    return closed_inside.load();
  })) << "a close from inside the text handler did not return";
  ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; }));
}

// Answers "/hop/N" with a redirect to "/hop/N-1" (to `final_url` at N = 1)
// and accepts a WebSocket at "/ping", where it pings before it says "hello".
class TinyServer {
 public:
  // The thread starts in the constructor's body, when every member exists; serve uses the acceptor
  // and the stop flag at once.
  explicit TinyServer(std::string final_url)
      : final_url_(std::move(final_url)), acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set first, then a connection of its own wakes the blocked accept, and serve sees
  // the flag and returns. A WebSocket client must have closed by then, or the join waits for
  // serve's read loop.
  ~TinyServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  [[nodiscard]] std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // The flag is tested again because the connection just accepted may be the one the
      // destructor makes to end the wait.
      if (ec || stopping_) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      const std::string target(request.target());
      if (target.starts_with("/hop/")) {
        // "/hop/" has 5 characters, so "/hop/3" gives 3 and leads on to "/hop/2", then "/hop/1",
        // then final_url_: "/hop/N" costs N redirects. The location between hops is only a path,
        // which the client must resolve against the URL it asked.
        const int hop = std::stoi(target.substr(5));
        http::response<http::empty_body> response(http::status::found, request.version());
        response.set(http::field::location, hop > 1 ? "/hop/" + std::to_string(hop - 1) : final_url_);
        http::write(socket, response, ec);
        continue;
      }
      websocket::stream<tcp::socket> ws(std::move(socket));
      // The upgrade request was already read off the socket above, so it is handed to accept,
      // which would otherwise wait for another one.
      ws.accept(request, ec);
      if (ec) continue;
      ws.ping({}, ec);
      ws.text(true);
      ws.write(net::buffer(std::string("hello")), ec);
      while (!ec) ws.read(buffer, ec);  // until the client closes
    }
  }

  std::string final_url_;
  // Declared before the acceptor, which is built from it and must be destroyed first.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(RelaySocketTest, FollowsAtMostThreeRedirectsToAnotherRelayUrl) {
  TinyServer redirector(relay_->url() + kRoom);
  TinyServer to_remote_plain("ws://relay.example.org" + kRoom);
  TinyServer to_other_scheme("ftp://127.0.0.1" + kRoom);
  struct Case {
    std::string url;
    bool opens;
  };
  // "/hop/3" needs three redirects and still opens, "/hop/4" needs one too many. The last two
  // cases use a single redirect, so what stops them is the target and not the count.
  const Case kCases[] = {
      {redirector.url() + "/hop/1", true},
      {redirector.url() + "/hop/3", true},
      {redirector.url() + "/hop/4", false},
      {to_remote_plain.url() + "/hop/1", false},  // plain ws only to this machine
      {to_other_scheme.url() + "/hop/1", false},
  };
  for (const auto& c : kCases) {
    Recorder recorder;
    auto socket = factory_(url_of(c.url), recorder.events());
    ASSERT_TRUE(wait_until([&] { return recorder.opened + recorder.closed > 0; })) << c.url;
    EXPECT_EQ(recorder.opened == 1, c.opens) << c.url;
    if (c.opens) {
      socket->send("ping");
      // TinyServer never answers a text, so a "pong" proves that the redirects ended at the relay.
      EXPECT_TRUE(wait_until([&] { return recorder.texts() == std::vector<std::string>{"pong"}; })) << c.url;
    }
    socket->close();
  }
}

TEST_F(RelaySocketTest, AServerPingIsAnsweredAndNotDeliveredAsText) {
  TinyServer server("");
  Recorder recorder;
  auto socket = factory_(url_of(server.url() + "/ping"), recorder.events());
  ASSERT_TRUE(wait_until([&] { return !recorder.texts().empty(); }));
  socket->close();
  ASSERT_TRUE(wait_until([] { return live_notify_socket_threads() == 0; }));
  // The server pings before it writes "hello", so a ping handed on as text would stand first in
  // this list.
  EXPECT_EQ(recorder.texts(), std::vector<std::string>{"hello"});
}

TEST_F(RelaySocketTest, TlsNeedsATrustedCertificateForTheHostName) {
  quorin::testing::TempDir folder;
  auto certificates = TestCertificates::make(folder.path());
  ASSERT_TRUE(certificates);
  // The relay gets a pointer to the certificates, which are declared before it and so outlive it.
  auto tls_relay = TestRelay::start({.tls = &*certificates});
  ASSERT_TRUE(tls_relay);

  struct Case {
    const char* name;
    bool trust_test_ca;
    const char* host;
    bool opens;
  };
  // The last two cases trust the same authority and reach the same relay. Only the host name
  // differs, which shows that a trusted chain is not enough when the certificate is for another
  // name.
  const Case kCases[] = {
      {"untrusted", false, "localhost", false},
      {"trusted through SSL_CERT_FILE", true, "localhost", true},
      {"trusted, but for another name", true, "127.0.0.1", false},
  };
  for (const auto& c : kCases) {
    // The trust store is read when a factory is made.
    if (c.trust_test_ca) ::setenv("SSL_CERT_FILE", certificates->ca.c_str(), 1);
    // SSL_CERT_FILE is set around this call alone and removed right after it, so it cannot carry
    // over into the next case or a later test.
    auto factory = websocket_socket_factory();
    ::unsetenv("SSL_CERT_FILE");
    Recorder recorder;
    auto socket = factory(url_of(tls_relay->url("wss", c.host) + kRoom), recorder.events());
    ASSERT_TRUE(wait_until([&] { return recorder.opened + recorder.closed > 0; })) << c.name;
    EXPECT_EQ(recorder.opened == 1, c.opens) << c.name;
    if (c.opens) {
      socket->send("ping");
      EXPECT_TRUE(wait_until([&] { return recorder.texts() == std::vector<std::string>{"pong"}; })) << c.name;
    }
    socket->close();
  }
}

}  // namespace
}  // namespace relay_socket_test
}  // namespace quorin::platform
