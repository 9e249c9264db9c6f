// XML property lists, as Luminar stores its looks: a small forgiving reader
// of the property-list elements only. Binary property lists are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace osprane::engine::preset_luminar {

inline constexpr int kPlistMaxDepth = 64;

struct PlistPair;

struct Plist {
  struct Dict {
    std::vector<PlistPair> pairs;
    friend bool operator==(const Dict&, const Dict&);
  };
  struct Array {
    std::vector<Plist> items;
    friend bool operator==(const Array&, const Array&);
  };
  // The content of <data> is read and dropped.
  struct Data {
    friend bool operator==(Data, Data) = default;
  };
  std::variant<Dict, Array, std::string, double, bool, Data> value;

  const Dict* as_dict() const { return std::get_if<Dict>(&value); }
  const Array* as_array() const { return std::get_if<Array>(&value); }
  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  const bool* as_bool() const { return std::get_if<bool>(&value); }
  std::optional<double> num() const;
  // The value of the first pair with the key, for a Dict.
  const Plist* get(std::string_view key) const;
  // An array of numbers only; anything else gives nothing.
  std::optional<std::vector<double>> numbers() const;

  friend bool operator==(const Plist&, const Plist&);
};

struct PlistPair {
  std::string key;
  Plist value;
  friend bool operator==(const PlistPair&, const PlistPair&) = default;
};

// One value from the start of the file (anything after it is ignored).
std::expected<Plist, std::string> parse_plist(std::span<const std::uint8_t> bytes);

}  // namespace osprane::engine::preset_luminar
