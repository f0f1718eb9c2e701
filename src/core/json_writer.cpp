/*
 * Appends JSON text to out_ without adding whitespace. Keys and values first pass through
 * separate(), which places commas using first_, one flag per open container, and after_key_.
 * Callers must pair begin and end calls and follow each key with one value.
 */
#include "core/json_writer.hpp"

#include <string>

#include "core/canonical_json.hpp"

namespace quorin::core {

// A value after its key takes no comma; otherwise a container's first item clears the flag and
// later ones get a comma, as in [1,2].
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = 0;
  }
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(1);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  // Uncovers the parent's flag, already cleared by begin_object(), so the next sibling gets its
  // comma.
  first_.pop_back();
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(1);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  write_escaped_string(name, false, out_);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  separate();
  if (gaps_ != nullptr) {
    // Only empty quotes are written; the gap keeps the unescaped text and the closing quote's
    // offset: 6 after the five bytes {"a":.
    out_.append(std::string_view("\"\""));
    gaps_->push_back(Gap{out_.size() - 1, text});
    return;
  }
  write_escaped_string(text, false, out_);
}

void JsonWriter::int64(std::int64_t value) {
  separate();
  out_.append(std::to_string(value));
}

void JsonWriter::uint64(std::uint64_t value) {
  separate();
  out_.append(std::to_string(value));
}

void JsonWriter::float64(double value) {
  separate();
  std::string digits;
  append_json_float(value, digits);
  out_.append(digits);
}

void JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::null() {
  separate();
  out_.append(std::string_view("null"));
}

void JsonWriter::value(const nlohmann::json& value) {
  separate();
  write_canonical_value(value, false, out_);
}

void JsonWriter::raw_value(std::span<const std::uint8_t> json) {
  separate();
  // Copied verbatim, so the bytes must form one complete JSON value.
  out_.append(json);
}

void JsonWriter::bool_member(std::string_view name, bool value) {
  key(name);
  boolean(value);
}

void JsonWriter::string_member(std::string_view name, std::string_view text) {
  key(name);
  string(text);
}

void JsonWriter::string_or_null(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

}  // namespace quorin::core
