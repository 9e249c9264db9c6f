#include "tiff/tags.h"

#include <gtest/gtest.h>

namespace osprane::tiff {
namespace {

TEST(TagRegistry, NamesBySpace) {
  struct Case {
    TagSpace space;
    std::uint16_t number;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {TagSpace::Tiff, tag::ImageLength, "Image Height"},
      {TagSpace::Tiff, tag::PhotographicSensitivity, "ISO Speed"},
      {TagSpace::Tiff, tag::ExposureBiasValue, "Exposure Compensation"},
      {TagSpace::Tiff, tag::CfaPattern, "CFA Pattern"},
      {TagSpace::Tiff, tag::ExifCfaPattern, "CFA Pattern"},
      {TagSpace::Tiff, tag::StripOffsets, std::nullopt},  // known, shown by number
      {TagSpace::Tiff, 2, std::nullopt},                  // a GPS number in the wrong space
      {TagSpace::Tiff, 65535, std::nullopt},
      {TagSpace::Gps, gps_tag::Latitude, "GPS Latitude"},
      {TagSpace::Gps, gps_tag::DateStamp, "GPS Date Stamp"},
      {TagSpace::Gps, tag::Make, std::nullopt},
      {TagSpace::PanasonicNote, panasonic_note_tag::LensType, "Lens Type"},
      {TagSpace::NikonNote, nikon_note_tag::NefCompression, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_name(c.space, c.number), c.name) << c.number;
}

}  // namespace
}  // namespace osprane::tiff
