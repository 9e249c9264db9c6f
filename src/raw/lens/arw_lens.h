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
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "io/bytes.h"
#include "raw/lens_record.h"
#include "raw/opcode.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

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

// A directory as stored, so that entries the TIFF reader left out can be
// seen: its entry count (at most 65536 considered) and its 12-byte (20-byte
// in BigTIFF) entries inside `data`, whose first byte sits at file offset
// `base` (the file itself, or the deciphered SR2 block).
struct Directory {
  io::Bytes data;
  std::uint64_t base = 0;
  std::uint64_t offset = 0;  // the directory's start in `data`
  io::ByteOrder order = io::ByteOrder::Little;
  bool bigtiff = false;

  struct Found {
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t value_field = 0;  // position in `data` of the value or its offset
    bool duplicate = false;         // a second entry of the tag follows
  };

  // The first entry of `tag`, or nothing.
  std::optional<Found> find(std::uint16_t tag) const;
  // Where `length` value bytes of an entry lie in `data`, or nothing when
  // they are outside it.
  std::optional<std::uint64_t> value_at(const Found& entry, std::uint64_t length) const;
  // Why the TIFF reader holds no entry for this one, with the number
  // concerned (TypeCode, ValueOutsideData or Unknown).
  std::pair<Problem, std::int64_t> unread(const Found& entry) const;
};

// The six lens tags read from the raw directory and, when there is one, the
// deciphered SR2 private directory; nothing when none of the twelve reads
// finds its tag. `model` is IFD0's Model text.
std::optional<SonyLensRecord> corrections(io::Bytes file, io::ByteOrder order, const tiff::Ifd& raw, bool bigtiff,
                                          const Directory* sr2, std::string_view model, const LensGeometry& geometry);

// The record in the maker-independent form the image keeps: each
// correction's state as the chosen place recorded it (the raw directory
// first) and its chosen parameters.
LensCorrectionRecord generic_record(const SonyLensRecord& record);

// Gaussian elimination with partial pivoting, or nothing for a singular or
// non-finite system.
std::optional<std::array<double, 4>> solve4(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b);

// Distortion parameters of the ILCE-7RM4A as a WarpRectilinear of the
// W x H image, or the distortion mode that refuses them (5 all zero, 6 the
// parameters cannot be followed).
std::variant<opcodes::WarpRectilinear, std::uint8_t> distortion_warp(const std::array<std::int16_t, 16>& p,
                                                                     std::size_t width, std::size_t height,
                                                                     const Rect& lens_crop);

}  // namespace osprane::raw::vendor::arw_lens

namespace osprane::raw::vendor::arw_lens_rm6 {

// A table tag: its first value n, then n values; nothing unless n lies in
// [low, high] and the entry holds more than n values.
std::optional<std::vector<double>> table(const tiff::Ifd& ifd, std::uint16_t tag, std::size_t low, std::size_t high);

// The ILCE-7RM6 distortion table as zero or one WarpRectilinear, for the
// image rectangle `whole` (0, 0, W, H) and the lens crop.
std::vector<opcodes::Opcode> lens_opcodes(const tiff::Ifd& raw, std::string_view model, const Rect& whole,
                                          const Rect& lens_crop);

}  // namespace osprane::raw::vendor::arw_lens_rm6
