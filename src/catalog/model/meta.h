// The photo metadata block: camera and exposure facts, place, descriptive
// texts, rights, keywords, named regions and the camera's focus point.
// A plain value; equality is field by field (a NaN never equals).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/model/enums.h"
#include "json/declare.h"
#include "meta/region.h"

namespace osprane::catalog::model {

struct Meta {
  std::string camera;
  std::string lens;
  std::optional<float> focal_mm;
  std::optional<float> aperture;
  std::string shutter;
  std::optional<std::uint32_t> iso;
  std::string location;
  std::string city;
  std::string state;
  std::string country;
  // Latitude then longitude in decimal degrees.
  std::optional<std::pair<double, double>> gps;
  std::string title;
  std::string caption;
  std::string alt_text;
  std::string extended_description;
  std::string copyright;
  CopyrightStatus copyright_status = CopyrightStatus::Unknown;
  std::string usage_terms;
  std::string copyright_url;
  std::string creator;
  std::vector<std::string> keywords;
  std::vector<osprane::meta::Region> regions;
  std::optional<osprane::meta::FocusPoint> focus;

  friend bool operator==(const Meta&, const Meta&) = default;
};

}  // namespace osprane::catalog::model

OSPRANE_JSON_DECLARE(osprane::catalog::model::Meta);
