// SelfTestHooks: what the commands editor_ready and self_test_reply reach of
// the built-in self-test when the program runs one (DesktopState holds it
// then, and nothing at a normal start). The self-test's runner implements it.
//
// Threads: both are called on the main thread by their commands and return at
// once; whatever the self-test does next runs in tasks of its own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/shell/shell.hpp"

namespace quorin::desktop {

struct DesktopState;

class SelfTestHooks {
 public:
  virtual ~SelfTestHooks() = default;
  // The main page reports that its editor is mounted; takes the place of
  // editor_ready's normal work.
  virtual void on_editor_ready(shell::Shell& shell, const DesktopState& state) = 0;
  // A page script's answer (the command self_test_reply): the value when
  // `ok`, else the error text.
  virtual void resolve_reply(std::uint64_t id, bool ok, nlohmann::json value, std::optional<std::string> error) = 0;
};

}  // namespace quorin::desktop
