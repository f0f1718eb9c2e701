/*
 * Runs one registry through adding, finding, removing and adding again, with a bare struct whose
 * id tells which insertion a lookup found. Later expectations rest on the earlier steps, so the
 * order of the lines matters.
 */
#include "desktop/shell/window_registry.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop::shell {
namespace window_registry_test {
namespace {

struct Window {
  int id = 0;
};

TEST(WindowRegistryTest, LabelsAreUniqueUntilTheirWindowGoes) {
  WindowRegistry<Window> windows;
  ASSERT_TRUE(windows.add("main", std::make_unique<Window>(Window{1})).has_value());
  ASSERT_TRUE(windows.add("settings", std::make_unique<Window>(Window{2})).has_value());

  EXPECT_FALSE(windows.add("main", std::make_unique<Window>(Window{3})).has_value());
  EXPECT_FALSE(windows.add("", std::make_unique<Window>(Window{4})).has_value());
  EXPECT_EQ(windows.find("main")->id, 1);
  EXPECT_EQ(windows.find("Main"), nullptr);
  EXPECT_EQ(windows.label_where([](const Window& w) { return w.id == 2; }), "settings");
  EXPECT_EQ(windows.label_where([](const Window& w) { return w.id == 9; }), std::nullopt);

  EXPECT_EQ(windows.remove("main")->id, 1);
  EXPECT_EQ(windows.remove("main"), nullptr);
  EXPECT_EQ(windows.find("main"), nullptr);
  ASSERT_TRUE(windows.add("main", std::make_unique<Window>(Window{5})).has_value());
  EXPECT_EQ(windows.find("main")->id, 5);
  // Ids 2 and 5 are left: the refused adds of 3 and 4 stored nothing, and removing 1 freed its
  // label for 5.
  EXPECT_EQ(windows.size(), 2u);
}

}  // namespace
}  // namespace window_registry_test
}  // namespace quorin::desktop::shell
