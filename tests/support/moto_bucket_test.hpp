// Test fixtures on moto's S3 server: one server for each test suite (started
// before its first test, stopped after its last); MotoBucketTest adds a fresh
// bucket for each test. For the tests of one program, run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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

class MotoBucketTest : public MotoFixture {
 protected:
  void SetUp() override {
    MotoFixture::SetUp();
    if (HasFatalFailure()) return;
    static std::atomic<int> next{0};
    bucket_ = "quorin-test-" + std::to_string(++next);
    ASSERT_TRUE(server_->create_bucket(bucket_));
  }

  std::string bucket_;
};

}  // namespace quorin::testing
