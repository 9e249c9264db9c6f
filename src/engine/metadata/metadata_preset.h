// Named sets the metadata and label commands keep with the library: a
// metadata preset (field name to value, applied to photos' descriptive
// metadata) and a colour-label name set (one name per colour).
#pragma once

#include <array>
#include <map>
#include <string>

#include "json/declare.h"
#include "json/value.h"

namespace osprane::engine::metadata {

struct MetadataPreset {
  // Compared ignoring ASCII letter case.
  std::string name;
  // Preset field name to value; an object.
  std::map<std::string, json::Value> fields;
  friend bool operator==(const MetadataPreset&, const MetadataPreset&) = default;
};

// One custom name per colour in the order red, yellow, green, blue, purple;
// an empty text keeps the colour's own name.
struct LabelSet {
  std::string name;
  std::array<std::string, 5> names;
  friend bool operator==(const LabelSet&, const LabelSet&) = default;
};

}  // namespace osprane::engine::metadata

OSPRANE_JSON_DECLARE(osprane::engine::metadata::MetadataPreset);
OSPRANE_JSON_DECLARE(osprane::engine::metadata::LabelSet);
