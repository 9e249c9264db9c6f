// Lua table text as Lightroom writes its develop presets and catalog
// settings: a data-only reader of table constructors, numbers, strings,
// booleans and localisation calls. Nothing is ever run.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace osprane::engine::preset_import {

inline constexpr std::size_t kLuaMaxBytes = 16 * 1024 * 1024;
inline constexpr int kLuaMaxDepth = 64;

struct LuaField;

// One Lua value. A table keeps its positional items and its keyed entries
// apart, each in the order written, duplicate keys included.
struct Lua {
  struct Nil {
    friend bool operator==(Nil, Nil) = default;
  };
  struct Table {
    std::vector<Lua> items;
    std::vector<LuaField> fields;
    friend bool operator==(const Table&, const Table&);
  };
  std::variant<Nil, bool, double, std::string, Table> value;

  bool is_nil() const { return std::holds_alternative<Nil>(value); }
  const bool* as_bool() const { return std::get_if<bool>(&value); }
  const double* as_num() const { return std::get_if<double>(&value); }
  const std::string* as_str() const { return std::get_if<std::string>(&value); }
  const Table* as_table() const { return std::get_if<Table>(&value); }

  // The value of the first keyed entry named exactly `key`; nothing when
  // there is none or this is not a table.
  const Lua* get(std::string_view key) const;

  friend bool operator==(const Lua&, const Lua&);
};

struct LuaField {
  std::string key;
  Lua value;
  friend bool operator==(const LuaField&, const LuaField&) = default;
};

// Reads one value (optionally after "return" or "name =") and ignores what
// follows it. The error text names the byte offset where it applies.
std::expected<Lua, std::string> parse_lua(std::string_view text);

// The shortest decimal text that reads back to the same number, never with
// an exponent; whole numbers without a point (1, 2.5, -0, 1e21 in full).
std::string lua_number_text(double value);

}  // namespace osprane::engine::preset_import
