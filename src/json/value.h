// In-memory JSON: the value tree (objects keyed once, sorted by key bytes)
// and buffered content (objects as key/value pairs in document order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.h"

namespace osprane::json {

// The kinds a JSON number keeps: an unsigned 64-bit integer, a negative
// signed 64-bit integer, or a double (any number with a fraction or an
// exponent, "-0", and any integer too large for 64 bits).
enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// A parsed JSON value. Objects hold each key once, ordered by the key's
// bytes; parsing text that repeats a key keeps the last value. A NaN or an
// infinity stored into a tree becomes null.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) : data_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I v) : data_(integer_data(v)) {}
  Value(double v);
  Value(float v) : Value(static_cast<double>(v)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Typed access: nullptr when the value is of another kind.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* if_u64() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&data_); }  // negative only
  const double* if_f64() const { return std::get_if<double>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  std::string* if_string() { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  // Any number as a double (integers converted to the nearest double);
  // nothing for other kinds.
  std::optional<double> as_f64() const;
  // A non-negative integer; nothing for negatives, floats and other kinds.
  std::optional<std::uint64_t> as_u64() const;
  // An integer within the signed 64-bit range.
  std::optional<std::int64_t> as_i64() const;

  // Object member lookup: nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Object member access that inserts null when absent; a null value becomes
  // an empty object first. Any other kind is a contract failure.
  Value& operator[](std::string_view key);
  // Inserts or replaces a member (this must be an object or null).
  void insert(std::string key, Value value);
  // Appends an element (this must be an array or null).
  void push_back(Value value);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  template <class I>
  static Data integer_data(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return Data(std::in_place_index<3>, static_cast<std::int64_t>(v));
    }
    return Data(std::in_place_index<2>, static_cast<std::uint64_t>(v));
  }
  Data data_;
};

// The buffered copy of a value: numbers and strings as in Value, objects as
// the key/value pairs in document order with repeated keys kept.
class Content {
 public:
  using Array = std::vector<Content>;
  using Object = std::vector<std::pair<std::string, Content>>;

  Content() noexcept = default;
  Content(std::nullptr_t) noexcept {}
  Content(bool b) : data_(b) {}
  Content(std::uint64_t v) : data_(v) {}
  // Stores a negative value as Int and a non-negative one as UInt.
  static Content integer(std::int64_t v);
  Content(double v) : data_(v) {}
  Content(std::string s) : data_(std::move(s)) {}
  Content(Array a) : data_(std::move(a)) {}
  Content(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* if_u64() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&data_); }
  const double* if_f64() const { return std::get_if<double>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  std::optional<double> as_f64() const;
  // The first member with this key; nullptr when there is none.
  const Content* find(std::string_view key) const;

  friend bool operator==(const Content&, const Content&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

// Strict RFC 8259 parsing of a whole document (only white space may follow
// the value). Errors carry the line and column.
Result<Value> parse(std::string_view text);
Result<Content> parse_content(std::string_view text);

// Conversions between the two in-memory forms. Content -> Value keeps the
// last of repeated keys; Value -> Content lists members in key order.
Value to_value(const Content& content);
Content to_content(const Value& value);

// Compact text (the same bytes the record writers produce).
std::string print(const Value& value);
std::string print(const Content& content);
// Indented text for people and logs (two spaces); not a stored form.
std::string print_pretty(const Value& value);

// How an error message names a value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& value);
std::string describe(const Content& content);

}  // namespace osprane::json
