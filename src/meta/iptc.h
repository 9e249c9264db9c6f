// IPTC-IIM dataset streams: the caption, keyword and credit fields that
// older and newsroom files carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meta/datetime.h"

namespace osprane::meta::iptc {

// The fields an IPTC block can give; they carry the names of the photo
// metadata record's fields they fill.
struct IptcFields {
  std::optional<std::string> title;        // 2:5 Object Name
  std::vector<std::string> keywords;       // 2:25, first occurrence order, no repeats
  std::optional<DateTime> captured;        // 2:55 Date Created with 2:60 Time Created
  std::optional<std::string> creator;      // 2:80 By-line
  std::optional<std::string> copyright;    // 2:116 Copyright Notice
  std::optional<std::string> description;  // 2:120 Caption/Abstract

  friend bool operator==(const IptcFields&, const IptcFields&) = default;
};

// Reads the datasets up to the first one that is malformed; never fails.
IptcFields parse_iptc(std::span<const std::uint8_t> bytes);

// The text of one dataset: UTF-8 when it is valid UTF-8, else UTF-8 with
// replacement characters when UTF-8 was declared, else ISO 8859-1.
std::string decode(std::span<const std::uint8_t> data, bool utf8_declared);

}  // namespace osprane::meta::iptc
