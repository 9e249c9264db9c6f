// JSON form of TiffCompression in the export settings: the value's name.
#pragma once

#include <array>
#include <string_view>

#include "codecs/encode_tiff.h"
#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::codecs::TiffCompression> {
  using TiffCompression = osprane::codecs::TiffCompression;
  static constexpr std::string_view name = "TiffCompression";
  static constexpr std::array variants = {
      variant(TiffCompression::None, "None"),
      variant(TiffCompression::Lzw, "Lzw"),
      variant(TiffCompression::Deflate, "Deflate"),
      variant(TiffCompression::PackBits, "PackBits"),
  };
};
