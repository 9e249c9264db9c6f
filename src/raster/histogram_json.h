// The JSON form of a histogram, as the control channel returns it:
// {"r":[...256],"g":[...],"b":[...],"luma":[...],"total":n,"hdr":{"from":128,"stops":s}}
// with "hdr" left out when absent.
#pragma once

#include "json/record.h"
#include "raster/histogram.h"

template <>
struct osprane::json::Describe<osprane::raster::HdrBins> {
  static constexpr std::string_view name = "HdrBins";
  static constexpr auto fields = std::make_tuple(field("from", &osprane::raster::HdrBins::from),
                                                 field("stops", &osprane::raster::HdrBins::stops));
};

template <>
struct osprane::json::Describe<osprane::raster::Histogram> {
  static constexpr std::string_view name = "Histogram";
  static constexpr auto fields = std::make_tuple(field("r", &osprane::raster::Histogram::r),
                                                 field("g", &osprane::raster::Histogram::g),
                                                 field("b", &osprane::raster::Histogram::b),
                                                 field("luma", &osprane::raster::Histogram::luma),
                                                 field("total", &osprane::raster::Histogram::total),
                                                 field("hdr", &osprane::raster::Histogram::hdr).skip_if_none());
};
