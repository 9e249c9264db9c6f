// Luminar looks: single .lmp look files (XML property lists of adjustment
// layers) and .mplumpack collections (zip archives of looks), mapped to
// camera-raw properties and read as presets.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/interchange/plist.h"
#include "engine/interchange/preset_import.h"

namespace osprane::engine::preset_luminar {

// What the adjustment layers of a look add up to.
struct Acc {
  struct Entry {
    double value = 0.0;
    double min = 0.0;
    double max = 0.0;
  };
  // Short texts about what was left out, each once, in order.
  std::vector<std::string> notes;
  // Camera-raw property (without "crs:") to its value and range.
  std::map<std::string, Entry, std::less<>> values;
  // Tone-curve property to its points (x, y) in 0..1.
  std::map<std::string, std::vector<std::pair<double, double>>, std::less<>> curves;

  void layers(const Plist& layers, double weight);
};

// The points (x, y) of one curve channel's "OptionalData": an odd count of
// at least 5 numbers, the first of which is dropped.
std::optional<std::vector<std::pair<double, double>>> curve_points(const Plist& data);

std::expected<preset_import::Imported, std::string> read_lmp(std::string_view path, std::span<const std::uint8_t> bytes,
                                                             std::optional<std::string_view> group);
std::expected<std::vector<preset_import::Imported>, std::string> read_mplumpack(std::string_view path,
                                                                                std::span<const std::uint8_t> bytes);

}  // namespace osprane::engine::preset_luminar
