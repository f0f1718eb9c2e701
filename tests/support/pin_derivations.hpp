// A PinKeyDeriver for tests that records every derivation it is asked for.
// Either it runs the real PBKDF2, or a fast stand-in that still depends on the
// PIN and the salt (so wrong PINs keep failing) but ignores the iteration
// count. One test thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pin.hpp"

namespace quorin::core::testing {

class RecordingDeriver {
 public:
  enum class Speed { Real, Fast };
  explicit RecordingDeriver(Speed speed = Speed::Fast) : speed_(speed) {}

  struct Call {
    std::string salt;
    std::uint32_t iterations;
  };

  [[nodiscard]] PinKeyDeriver deriver() {
    return [this](std::string_view pin, std::span<const std::uint8_t> salt, std::uint32_t iterations) {
      calls_.push_back({std::string(as_text(salt)), iterations});
      return derive_pin_wrapping_key(pin, salt, speed_ == Speed::Real ? iterations : 1);
    };
  }

  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
  [[nodiscard]] std::size_t count() const { return calls_.size(); }
  void reset() { calls_.clear(); }

 private:
  Speed speed_;
  std::vector<Call> calls_;
};

}  // namespace quorin::core::testing
