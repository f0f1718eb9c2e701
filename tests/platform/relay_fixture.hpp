// A test relay on 127.0.0.1 for each test, the WebSocket socket factory, and
// the check that every connection thread has ended when the test does.
// Used from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/websocket_notify_socket.hpp"
#include "support/test_relay.hpp"

namespace quorin::platform {

class RelayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::TestRelay::start({});
    ASSERT_TRUE(started) << "the test relay did not start (npm ci in tests/relay?)";
    relay_.emplace(std::move(*started));
  }
  void TearDown() override {
    // Every connection thread ends before the next test or the process does.
    EXPECT_TRUE(testing::wait_until([] { return live_notify_socket_threads() == 0; }));
  }

  std::optional<testing::TestRelay> relay_;
  core::sync::NotifySocketFactory factory_ = websocket_socket_factory();
};

}  // namespace quorin::platform
