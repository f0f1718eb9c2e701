/*
 * Builds a SecretBytes byte by byte beside a plain string to check growth, move and truncation,
 * then checks that equality depends on both content and length.
 */
#include "core/secret.hpp"

#include <gtest/gtest.h>

#include "core/bytes.hpp"

namespace quorin::core {
namespace secret_test {
namespace {

TEST(SecretBytesTest, GrowsWithoutLosingBytesAndMovesOut) {
  SecretBytes secret;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    secret.push_back(static_cast<std::uint8_t>('a' + i % 26));
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(secret.view(), expected);
  SecretBytes moved(std::move(secret));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  // Keeps the first three bytes, i = 0 to 2, which the loop wrote as a, b and c.
  moved.truncate(3);
  EXPECT_EQ(moved.view(), "abc");
}

TEST(SecretBytesTest, ComparesInConstantTimeBySize) {
  SecretBytes a(std::string_view("secret"));
  EXPECT_TRUE(a.equals(as_bytes("secret")));
  EXPECT_FALSE(a.equals(as_bytes("secreT")));
  // The first six bytes match, so only the length, 7 against 6, tells these apart.
  EXPECT_FALSE(a.equals(as_bytes("secret!")));
  EXPECT_TRUE(SecretBytes().equals({}));
}

}  // namespace
}  // namespace secret_test
}  // namespace quorin::core
