// The relay connection's round trip: a text sent by one device's connection
// until another device's connection in the same room hands it over, through
// the test relay (node, tests/relay) on loopback. The floor is the same round
// trip with a bare blocking WebSocket client in the same run, so the ratio is
// what the connection thread, its queue and its callbacks add to what the
// relay and the kernel cost anyway.
//
// Needs the relay's packages: tests/support/npm-ci-if-stale tests/relay
// (the test run installs them).
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/url.hpp"
#include "platform/linux/websocket_notify_socket.hpp"
#include "support/test_relay.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace net = boost::asio;
using quorin::core::sync::NotifySocketEvents;
using quorin::core::sync::RelayUrl;

const std::string kRoom = "/v1/room/" + std::string(64, 'a');
const std::string kFloorRoom = "/v1/room/" + std::string(64, 'b');

// Counts the texts a connection handed over, and wakes whoever waits.
class Inbox {
 public:
  NotifySocketEvents events() {
    return NotifySocketEvents{
        .opened = [this] { change([&] { opened_ = true; }); },
        .text = [this](std::string) { change([&] { ++texts_; }); },
        .closed = [] {},
    };
  }
  bool wait_open() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return opened_; });
  }
  bool wait_texts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return texts_ >= count; });
  }
  std::size_t texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  template <typename F>
  void change(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
  std::size_t texts_ = 0;
};

RelayUrl url_of(const std::string& text) {
  return RelayUrl{text, *quorin::core::parse_url(text)};
}

// A bare blocking WebSocket client in `room`.
struct BareClient {
  BareClient(net::io_context& io, std::uint16_t port, const std::string& room) : ws(io) {
    net::ip::tcp::resolver resolver(io);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws.next_layer().set_option(net::ip::tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), room);
    ws.text(true);
  }
  beast::websocket::stream<net::ip::tcp::socket> ws;
};

void BM_RelayRoundTrip(benchmark::State& st) {
  auto relay = quorin::testing::TestRelay::start({});
  if (!relay) {
    st.SkipWithError("the test relay did not start (tests/support/npm-ci-if-stale tests/relay)");
    return;
  }
  const auto factory = quorin::platform::websocket_socket_factory();
  Inbox sender_inbox, receiver_inbox;
  auto sender = factory(url_of(relay->url() + kRoom), sender_inbox.events());
  auto receiver = factory(url_of(relay->url() + kRoom), receiver_inbox.events());
  net::io_context io;
  BareClient floor_sender(io, relay->port(), kFloorRoom);
  BareClient floor_receiver(io, relay->port(), kFloorRoom);
  if (!sender_inbox.wait_open() || !receiver_inbox.wait_open()) {
    st.SkipWithError("the connections did not open");
    return;
  }
  beast::flat_buffer buffer;
  const std::string text = "{\"v\":1,\"id\":\"" + std::string(64, 'c') + "\"}";
  double figure = 0;
  double floor = 0;
  for (auto _ : st) {
    const auto started = Clock::now();
    const std::size_t before = receiver_inbox.texts();
    sender->send(text);
    if (!receiver_inbox.wait_texts(before + 1)) {
      st.SkipWithError("a text did not arrive");
      return;
    }
    const auto arrived = Clock::now();
    figure += std::chrono::duration<double>(arrived - started).count();

    // The floor: the same text through the same relay, written and read by
    // blocking calls; the sender's own copy is read off too.
    const auto floor_started = Clock::now();
    floor_sender.ws.write(net::buffer(text));
    floor_receiver.ws.read(buffer);
    const auto floor_arrived = Clock::now();
    buffer.consume(buffer.size());
    floor_sender.ws.read(buffer);
    buffer.consume(buffer.size());
    floor += std::chrono::duration<double>(floor_arrived - floor_started).count();
    st.SetIterationTime(std::chrono::duration<double>(arrived - started).count());
  }
  const auto iterations = static_cast<double>(st.iterations());
  st.counters["floor_us"] = benchmark::Counter(floor / iterations * 1e6);
  st.counters["ratio"] = benchmark::Counter(figure / floor);
  sender->close();
  receiver->close();
}
BENCHMARK(BM_RelayRoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
