// A compact JSON writer for records written in their declared field order.
//
// No whitespace; strings escaped as by the canonical writer with "/" left as
// it is; general values (a note's free-form members) in canonical form. One
// writer per output buffer; not synchronised.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace quorin::core {

class JsonWriter {
 public:
  explicit JsonWriter(SecretBytes& out) : out_(out) {}

  // A string left out of the output: its escaped text belongs at byte `at`,
  // between the two quotes written for it.
  struct Gap {
    std::size_t at = 0;
    std::string_view text;
  };
  // From here on, string() writes only the quotes of each string and adds
  // the string to `gaps`, for a caller that escapes the texts into the
  // output itself, a slice at a time (a long note body, say). `gaps` must
  // outlive the writing.
  void leave_gaps(std::vector<Gap>& gaps) { gaps_ = &gaps; }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void int64(std::int64_t value);
  void uint64(std::uint64_t value);
  // A finite double in the canonical float form ("0.5", "1.0"); null when not finite.
  void float64(double value);
  void boolean(bool value);
  void null();
  void value(const nlohmann::json& value);
  // A value already written as compact JSON, copied as it is.
  void raw_value(std::span<const std::uint8_t> json);

  // One member of the object being written: its key, then its value.
  void bool_member(std::string_view name, bool value);
  void string_member(std::string_view name, std::string_view text);
  // A string, or null for none.
  void string_or_null(const std::optional<std::string>& text);

 private:
  void separate();

  SecretBytes& out_;
  std::vector<Gap>* gaps_ = nullptr;
  std::vector<char> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

}  // namespace quorin::core
