// Reading a record with named fields from a JsonSource, in its object form
// (members by name, any order, unknown names skipped, a repeated known name
// refused) or its array form (values in declared field order, trailing
// optional fields may be left off). The rules are the same for every record,
// so each record only lists its fields and reads one field's value.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace quorin::core {

// One field of a record: its member name, and whether a record without it is refused.
struct StructField {
  std::string_view key;
  bool required;
};

// The forms a record may take: an object or an array, or an object only.
enum class StructForms { ObjectOrArray, ObjectOnly };

// Reads the record `struct_name` with the fields `fields`: `read_field(i)`
// reads the value of field i, which the source is positioned at. Failures
// ("missing field `x`", "duplicate field `x`", "invalid length N, expected
// struct X with M elements", "invalid type: ..., expected struct X") are
// recorded in the source.
template <std::size_t N, typename ReadField>
void read_struct(JsonSource& source, std::string_view struct_name, const std::array<StructField, N>& fields,
                 ReadField&& read_field, StructForms forms = StructForms::ObjectOrArray) {
  const std::string expected = "struct " + std::string(struct_name);
  switch (source.peek()) {
    case JsonKind::Object: {
      std::array<bool, N> seen{};
      source.begin_object();
      std::string key;
      while (source.next_key(key)) {
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
          if (fields[i].key == key) index = i;
        }
        if (index == N) {
          source.skip_value();
          continue;
        }
        if (seen[index]) return source.fail(duplicate_field(key));
        seen[index] = true;
        read_field(index);
      }
      if (!source.ok()) return;
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !seen[i]) return source.fail(missing_field(fields[i].key));
      }
      return;
    }
    case JsonKind::Array: {
      if (forms == StructForms::ObjectOnly) return fail_invalid_type(source, expected);
      source.begin_array();
      for (std::size_t i = 0; i < N; ++i) {
        if (!source.next_element()) {
          if (!source.ok()) return;
          for (std::size_t k = i; k < N; ++k) {
            if (fields[k].required) {
              return source.fail(invalid_length(i, expected + " with " + std::to_string(N) + " elements"));
            }
          }
          return;  // the array was closed; the remaining optional fields are absent
        }
        read_field(i);
        if (!source.ok()) return;
      }
      if (source.next_element()) source.fail_extra_elements();
      return;
    }
    case JsonKind::Invalid: return;
    default: fail_invalid_type(source, expected); return;
  }
}

}  // namespace quorin::core
