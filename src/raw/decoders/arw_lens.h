// The in-camera lens corrections of Sony raw files (vignetting, lateral
// chromatic aberration, distortion) as the Sony decoder records them: each
// tag read from the raw directory and from the SR2 private directory with its
// outcome, the parameters chosen, and the distortion conversion's result.
// The record travels with the raw image into its header summary, where the
// photo's embedded lens corrections are built from it. Reading the tags and
// converting distortion belong to the Sony decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "raw/dng/opcode.h"
#include "raw/rect.h"

namespace osprane::raw::vendor::arw_lens {

// Where a tag was read.
enum class Place : std::uint8_t { RawIfd, Sr2Ifd };

enum class Outcome : std::uint8_t {
  Absent,       // no entry in that directory
  NotReadable,  // in the raw directory's bytes but not in the parsed directory
  Malformed,    // present with the wrong type, count or first value
  Valid,
};

// Why a read is not readable or malformed; `detail` of the read carries the
// number concerned (type code, count, first value).
enum class Problem : std::uint8_t {
  None,
  TypeCode,          // a type code outside 1 to 13 and 16 to 18
  ValueOutsideData,  // value bytes outside the data
  Unknown,           // not readable for another reason
  WrongType,
  WrongCount,
  WrongFirstValue,
  OutsideSr2Block,   // value bytes outside the deciphered SR2 block
};

// A parameter tag: 16 (vignetting, distortion) or 32 (chromatic aberration)
// signed values after a first value that repeats the count.
struct ParameterRead {
  Outcome outcome = Outcome::Absent;
  Problem problem = Problem::None;
  std::int64_t detail = 0;
  std::uint8_t count = 0;
  std::array<std::int16_t, 32> values{};
  bool duplicate = false;  // the directory holds the tag more than once
  friend bool operator==(const ParameterRead&, const ParameterRead&) = default;
};

enum class StateMeaning : std::uint8_t { Off, On, SecondOn, Unavailable, Other };

// A state tag: one SHORT or SSHORT value.
struct StateRead {
  Outcome outcome = Outcome::Absent;
  Problem problem = Problem::None;
  std::int64_t detail = 0;
  std::uint16_t value = 0;
  StateMeaning meaning = StateMeaning::Other;
  bool duplicate = false;
  friend bool operator==(const StateRead&, const StateRead&) = default;
};

enum class Source : std::uint8_t { None, RawIfd, Sr2Ifd };

// One correction read in both places.
struct Correction {
  StateRead state_raw;
  StateRead state_sr2;
  ParameterRead parameters_raw;
  ParameterRead parameters_sr2;
  Source source = Source::None;  // where the chosen parameters come from
  std::uint8_t count = 0;        // chosen parameters
  std::array<std::int16_t, 32> chosen{};
  bool both_valid = false;  // valid parameters in both places
  bool both_equal = false;  // ... and equal
  friend bool operator==(const Correction&, const Correction&) = default;
};

// The geometry the Sony decoder hands to the lens reader.
struct LensGeometry {
  std::optional<Rect> recorded_sony_crop;  // tags 0x74C7 and 0x74C8 as they stand
  std::optional<Rect> recorded_dng_crop;   // DefaultCropOrigin and DefaultCropSize as they stand
  std::size_t width = 0;
  std::size_t height = 0;
  Rect crop;
  Rect lens_crop;
  std::uint16_t compression = 0;
  bool ycbcr = false;
  bool three_two = false;  // the crop is 3:2
  friend bool operator==(const LensGeometry&, const LensGeometry&) = default;
};

struct SonyLensRecord {
  LensGeometry geometry;
  Correction vignetting;
  Correction chromatic_aberration;
  Correction distortion;
  bool sr2_available = false;
  // 1 without chosen vignetting parameters, 2 with them.
  std::uint8_t vignetting_mode = 1;
  // 0 an opcode was made; 1 no usable parameters; 3 no conversion for the
  // model; 4, 5, 6 the conversion's conditions unmet, all zero, rejected.
  std::uint8_t distortion_mode = 1;
  std::optional<opcodes::WarpRectilinear> opcode;
  friend bool operator==(const SonyLensRecord&, const SonyLensRecord&) = default;
};

}  // namespace osprane::raw::vendor::arw_lens
