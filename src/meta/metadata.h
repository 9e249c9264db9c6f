// The one record of everything read from a photo file, the two merges that
// combine records from different blocks (EXIF, IPTC, XMP), and the number
// helpers the readers share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geom/orientation.h"
#include "meta/datetime.h"
#include "meta/region.h"

namespace osprane::meta {

// The EXIF Flash value (its bit field, unchanged) and bit 0 of it.
struct Flash {
  std::uint16_t value = 0;
  bool fired = false;
  friend bool operator==(const Flash&, const Flash&) = default;
};

// A position: degrees north and east positive, metres (negative below sea
// level).
struct Gps {
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<double> altitude;
  friend bool operator==(const Gps&, const Gps&) = default;
};

struct Metadata {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<std::string> software;
  std::optional<std::string> lens_make;
  std::optional<std::string> lens_model;
  std::optional<std::string> lens_serial;
  // Shortest and longest focal length (mm), f-number at each.
  std::optional<std::array<double, 4>> lens_spec;
  std::optional<DateTime> captured;
  std::optional<double> exposure_time;  // seconds
  std::optional<double> f_number;
  std::optional<std::uint32_t> iso;
  std::optional<double> focal_length;       // mm
  std::optional<double> focal_length_35mm;  // mm
  std::optional<Flash> flash;
  std::optional<double> exposure_bias;  // EV
  std::optional<std::uint16_t> exposure_program;
  std::optional<std::uint16_t> metering_mode;
  std::optional<std::uint16_t> white_balance;
  std::optional<geom::Orientation> orientation;
  std::optional<Gps> gps;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> creator;
  std::optional<std::string> copyright;
  std::optional<bool> marked;  // true copyrighted, false public domain
  std::optional<std::string> usage_terms;
  std::optional<std::string> web_statement;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> alt_text;
  std::optional<std::string> extended_description;
  std::optional<std::string> location;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> country;
  std::vector<std::string> keywords;
  std::vector<std::string> hierarchical_subjects;
  std::optional<std::int8_t> rating;  // 0 to 5, -1 rejected
  std::optional<std::string> label;
  std::vector<Region> regions;
  std::optional<FocusPoint> focus;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Every absent field (empty list) of `record` takes a copy of `other`'s
// value; present fields stay. Composite fields move whole.
void fill_missing(Metadata& record, const Metadata& other);

// The thirteen user-editable fields (rating, label, title, description,
// creator, copyright, marked, usage terms, web statement, gps, keywords,
// hierarchical subjects, regions) take the XMP record's value wherever it
// has one (a list: is not empty).
void overlay_user_fields(Metadata& record, const Metadata& xmp);

// "24.0-70.0 mm f/2.8"; nothing unless all four are positive finite and the
// focal lengths are in order.
std::optional<std::string> lens_spec_name(const std::array<double, 4>& spec);

// A decimal ("5.6") or a fraction ("1/250", " 28 / 10 "); finite results only.
std::optional<double> parse_number(std::string_view text);

}  // namespace osprane::meta
