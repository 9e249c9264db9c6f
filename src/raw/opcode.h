// DNG opcodes (the OpcodeList1, OpcodeList2 and OpcodeList3 tags): one
// variant per opcode the program understands, and one that carries any other
// opcode as its bytes so that writing a file keeps it. Numbers are as they
// stand in the opcode's parameter block. Reading, writing and applying lists
// belong to the DNG code; vendor decoders express lens corrections with the
// same types.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace osprane::raw::opcodes {

// The area of the pixel-mapping opcodes: rows [top, bottom), columns
// [left, right), planes [plane, plane + planes), visited every row_pitch
// rows and col_pitch columns (a pitch read as 0 is stored as 1).
struct Area {
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t bottom = 0;
  std::uint32_t right = 0;
  std::uint32_t plane = 0;
  std::uint32_t planes = 0;
  std::uint32_t row_pitch = 1;
  std::uint32_t col_pitch = 1;
  friend bool operator==(const Area&, const Area&) = default;
};

// DNG id 1: radial and tangential distortion; per plane kr0..kr3, kt0, kt1;
// the optical centre in relative coordinates.
struct WarpRectilinear {
  std::vector<std::array<double, 6>> planes;
  double center_x = 0.5;
  double center_y = 0.5;
  friend bool operator==(const WarpRectilinear&, const WarpRectilinear&) = default;
};

// DNG id 2: fisheye to rectilinear; per plane kr0..kr3.
struct WarpFisheye {
  std::vector<std::array<double, 4>> planes;
  double center_x = 0.5;
  double center_y = 0.5;
  friend bool operator==(const WarpFisheye&, const WarpFisheye&) = default;
};

// DNG id 14: per plane kr0..kr14, kt0, kt1, minimum and maximum valid radius.
struct WarpRectilinear2 {
  std::vector<std::array<double, 19>> planes;
  double center_x = 0.5;
  double center_y = 0.5;
  bool reciprocal_radial = false;
  bool optional = false;  // bit 0 of the opcode's flags
  friend bool operator==(const WarpRectilinear2&, const WarpRectilinear2&) = default;
};

// DNG id 3: gain 1 + k0 r^2 + k1 r^4 + ... + k4 r^10.
struct FixVignetteRadial {
  std::array<double, 5> k{};
  double center_x = 0.5;
  double center_y = 0.5;
  friend bool operator==(const FixVignetteRadial&, const FixVignetteRadial&) = default;
};

// DNG id 4: pixels holding exactly this value are bad.
struct FixBadPixelsConstant {
  std::uint32_t constant = 0;
  std::uint32_t bayer_phase = 0;
  friend bool operator==(const FixBadPixelsConstant&, const FixBadPixelsConstant&) = default;
};

// DNG id 5: listed bad points (row, column) and rectangles (top, left,
// bottom, right).
struct FixBadPixelsList {
  std::uint32_t bayer_phase = 0;
  std::vector<std::array<std::uint32_t, 2>> points;
  std::vector<std::array<std::uint32_t, 4>> rects;
  friend bool operator==(const FixBadPixelsList&, const FixBadPixelsList&) = default;
};

// DNG id 6.
struct TrimBounds {
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t bottom = 0;
  std::uint32_t right = 0;
  friend bool operator==(const TrimBounds&, const TrimBounds&) = default;
};

// DNG id 7.
struct MapTable {
  Area area;
  std::vector<std::uint16_t> table;
  friend bool operator==(const MapTable&, const MapTable&) = default;
};

// DNG id 8: coefficients lowest power first.
struct MapPolynomial {
  Area area;
  std::vector<double> coefficients;
  friend bool operator==(const MapPolynomial&, const MapPolynomial&) = default;
};

// DNG id 9: points_v x points_h x map_planes gains, plane fastest, then
// column, then row.
struct GainMap {
  Area area;
  std::uint32_t points_v = 0;
  std::uint32_t points_h = 0;
  double spacing_v = 0.0;
  double spacing_h = 0.0;
  double origin_v = 0.0;
  double origin_h = 0.0;
  std::uint32_t map_planes = 0;
  std::vector<float> gains;
  friend bool operator==(const GainMap&, const GainMap&) = default;
};

// DNG ids 10 to 13.
struct DeltaPerRow {
  Area area;
  std::vector<float> values;
  friend bool operator==(const DeltaPerRow&, const DeltaPerRow&) = default;
};
struct DeltaPerColumn {
  Area area;
  std::vector<float> values;
  friend bool operator==(const DeltaPerColumn&, const DeltaPerColumn&) = default;
};
struct ScalePerRow {
  Area area;
  std::vector<float> values;
  friend bool operator==(const ScalePerRow&, const ScalePerRow&) = default;
};
struct ScalePerColumn {
  Area area;
  std::vector<float> values;
  friend bool operator==(const ScalePerColumn&, const ScalePerColumn&) = default;
};

// Any opcode not understood, or understood but with parameters that fail
// their checks: kept for writing, never applied.
struct Other {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> params;
  friend bool operator==(const Other&, const Other&) = default;
};

using Opcode = std::variant<WarpRectilinear, WarpFisheye, WarpRectilinear2, FixVignetteRadial, FixBadPixelsConstant,
                            FixBadPixelsList, TrimBounds, MapTable, MapPolynomial, GainMap, DeltaPerRow,
                            DeltaPerColumn, ScalePerRow, ScalePerColumn, Other>;

// The three lists of one raw image: list 1 acts on the stored samples before
// black subtraction, list 2 on the normalised mosaic, list 3 on the
// demosaiced image. An absent tag is an empty list.
struct OpcodeLists {
  std::vector<Opcode> list1;
  std::vector<Opcode> list2;
  std::vector<Opcode> list3;
  friend bool operator==(const OpcodeLists&, const OpcodeLists&) = default;
};

}  // namespace osprane::raw::opcodes
