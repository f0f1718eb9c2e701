// A pull reader for JSON shared by every record reader of the core.
//
// Records are read through the abstract JsonSource so one reader serves both
// inputs: TextSource walks UTF-8 JSON text (strict grammar, repeated keys
// visible, a depth limit, errors with line and column), ValueSource walks an
// already parsed nlohmann::json value (the pages' arguments, where a repeated
// key has already collapsed to its last occurrence).
//
// Errors are sticky: the first failure is kept, every later call does nothing
// and returns an empty value, and the caller asks ok() at the end. That keeps
// the record readers straight-line code. A source is used by one thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quorin::core {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object, Invalid };

struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // when Unsigned
  std::int64_t i = 0;   // when Signed (always negative)
  double f = 0;         // when Float
};

class JsonSource {
 public:
  virtual ~JsonSource() = default;

  // The kind of the next value, without consuming it. Invalid once failed.
  virtual JsonKind peek() = 0;
  virtual void read_null() = 0;
  virtual bool read_bool() = 0;
  virtual JsonNumber read_number() = 0;
  virtual std::string read_string() = 0;
  // The next string as its characters stand in the input, after checking it
  // is well formed, without copying it: text input gives the characters
  // between the quotes with escapes unresolved (`escaped` tells whether there
  // are any); a parsed value gives its text, never escaped. The view lives
  // as long as the input.
  virtual std::string_view read_raw_string(bool& escaped) = 0;
  // Objects: begin_object(), then next_key() until it answers false (the
  // object was closed, or reading failed); after each key read its value.
  virtual void begin_object() = 0;
  virtual bool next_key(std::string& key) = 0;
  // Arrays: begin_array(), then next_element() before each element.
  virtual void begin_array() = 0;
  virtual bool next_element() = 0;
  virtual void skip_value() = 0;
  // The next value as a general tree (objects keep the last of repeated names).
  virtual nlohmann::json read_value() = 0;
  // The array being read holds more elements than the record has fields.
  virtual void fail_extra_elements() = 0;

  // Records the failure unless one is already recorded.
  void fail(std::string message);
  [[nodiscard]] bool ok() const { return !error_; }
  [[nodiscard]] const std::optional<JsonError>& error() const { return error_; }

 protected:
  // Text appended to every failure message (the position, for text input).
  [[nodiscard]] virtual std::string position_suffix() const { return {}; }

 private:
  std::optional<JsonError> error_;
};

class TextSource final : public JsonSource {
 public:
  static constexpr std::size_t kDefaultMaxDepth = 128;

  explicit TextSource(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);
  explicit TextSource(std::span<const std::uint8_t> bytes, std::size_t max_depth = kDefaultMaxDepth)
      : TextSource(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), max_depth) {}

  JsonKind peek() override;
  void read_null() override;
  bool read_bool() override;
  JsonNumber read_number() override;
  std::string read_string() override;
  std::string_view read_raw_string(bool& escaped) override;
  void begin_object() override;
  bool next_key(std::string& key) override;
  void begin_array() override;
  bool next_element() override;
  void skip_value() override;
  nlohmann::json read_value() override;
  void fail_extra_elements() override { fail("trailing characters"); }

  // After the top-level value: only space, tab, line feed and carriage return may follow.
  void finish();
  // For text that validate_json_envelope has just passed: its strings are
  // known to be well formed, so read_raw_string only looks for their end
  // instead of checking them a second time.
  void trust_checked_strings() { strings_checked_ = true; }
  [[nodiscard]] std::size_t depth() const { return first_.size(); }

 protected:
  [[nodiscard]] std::string position_suffix() const override;

 private:
  void skip_whitespace();
  // A failure found only after reading past the offending escape: the
  // position points at the escape's last byte.
  void fail_at_last_byte(std::string message);
  bool expect_literal(std::string_view literal);
  bool enter_container();
  bool next_in_container(char close);
  // Reads the string at pos_, appending its text to `out` unless it is null
  // (then it is only checked); answers whether it held any escape.
  bool read_string_into(std::string* out);
  bool read_hex4(std::uint32_t& value);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  std::vector<char> first_;  // per open container: no member read yet
  bool strings_checked_ = false;
};

class ValueSource final : public JsonSource {
 public:
  explicit ValueSource(const nlohmann::json& root) : pending_(&root) {}

  JsonKind peek() override;
  void read_null() override;
  bool read_bool() override;
  JsonNumber read_number() override;
  std::string read_string() override;
  std::string_view read_raw_string(bool& escaped) override;
  void begin_object() override;
  bool next_key(std::string& key) override;
  void begin_array() override;
  bool next_element() override;
  void skip_value() override;
  nlohmann::json read_value() override;
  void fail_extra_elements() override;

 private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  const nlohmann::json* take(JsonKind kind);

  const nlohmann::json* pending_;
  std::vector<Frame> frames_;
};

// Typed reads with the reader's type errors ("invalid type: X, expected Y").
[[nodiscard]] std::string expect_string(JsonSource& source);
// An integer from `min` to `max` (an Unsigned or a Signed number; zero after a
// failure). `expected` names the type in errors: "invalid value: integer `300`,
// expected u8", "invalid type: floating point `1.5`, expected u8".
[[nodiscard]] JsonNumber expect_integer_in(JsonSource& source, std::int64_t min, std::uint64_t max,
                                           std::string_view expected);
// The same for the range of T.
template <std::integral T>
[[nodiscard]] T expect_integer(JsonSource& source, std::string_view expected) {
  const JsonNumber n =
      expect_integer_in(source, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected);
  return n.kind == JsonNumber::Kind::Signed ? static_cast<T>(n.i) : static_cast<T>(n.u);
}
[[nodiscard]] inline std::int64_t expect_i64(JsonSource& source) {
  return expect_integer<std::int64_t>(source, "i64");
}
[[nodiscard]] inline std::int32_t expect_i32(JsonSource& source) {
  return expect_integer<std::int32_t>(source, "i32");
}
[[nodiscard]] bool expect_bool(JsonSource& source);
// Consumes a null and answers true, or leaves any other value in place.
[[nodiscard]] bool take_null(JsonSource& source);
// Fails with "invalid type: <what the next value is>, expected <expected>".
void fail_invalid_type(JsonSource& source, std::string_view expected);

// Standard messages of record readers.
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string invalid_length(std::size_t count, std::string_view expected);

// What a tree parse does with an object that names one member twice: keep the
// last value (how a parsed value sees it), or fail with duplicate_field.
enum class RepeatedNames : std::uint8_t { KeepLast, Refuse };

// Parses a whole JSON text into a value tree (for callers that want a tree):
// the strict grammar, the depth limit, only whitespace after the value.
[[nodiscard]] std::expected<nlohmann::json, JsonError> parse_json_text(std::string_view text,
                                                                       RepeatedNames names = RepeatedNames::KeepLast);

}  // namespace quorin::core
