// Test support: adds item properties (irot, imir, clap, ...) to the primary
// item of a HEIF file made by heif-enc, which cannot write them itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace osprane::heif::testing {

// A property box: type and body.
std::vector<std::uint8_t> property_box(std::string_view type, const std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> rotation(std::uint8_t angle);
std::vector<std::uint8_t> mirror(std::uint8_t axis);
std::vector<std::uint8_t> clean_aperture(std::uint32_t width_n, std::uint32_t width_d, std::uint32_t height_n,
                                         std::uint32_t height_d, std::int32_t horizontal_n, std::uint32_t horizontal_d,
                                         std::int32_t vertical_n, std::uint32_t vertical_d);

// The file with the boxes appended to the property container and associated,
// in order, with the primary item; item data offsets behind the `meta` box
// are moved by the growth. Expects the layout heif-enc writes (ipma version
// 0 without wide indices, iloc extents in the file).
std::vector<std::uint8_t> add_primary_properties(std::vector<std::uint8_t> file,
                                                 const std::vector<std::vector<std::uint8_t>>& boxes);

// Renames every box or item type `from` to `to` (both four characters) in
// place, e.g. to disguise an HEVC item as an AV1 one.
void rename_fourcc(std::vector<std::uint8_t>& file, std::string_view from, std::string_view to);

}  // namespace osprane::heif::testing
