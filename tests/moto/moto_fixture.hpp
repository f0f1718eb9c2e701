// A fixture whose test suite shares one moto S3 server, started before the
// suite's first test and stopped after its last. Used from the test thread.
#pragma once

#include <gtest/gtest.h>

#include "support/moto_server.hpp"

namespace quorin::testing {

class MotoFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new MotoServer(QUORIN_MOTO_LAUNCHER); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->failure(); }

  static inline MotoServer* server_ = nullptr;
};

}  // namespace quorin::testing
