// Canon CR2 files: TIFF files whose fourth directory holds the raw image as
// one lossless JPEG stream cut into vertical slices. The slices are put
// back side by side; levels and white balance come from the Canon maker
// note (colour data, shot information, sensor geometry) or are measured
// from the masked columns and the samples. sRAW files (raw type 4) hold
// subsampled YCbCr instead and take their own branch (cr2_sraw.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/makernote.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::cr2 {

// The largest frame decoded, in samples.
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 30;
// At most this many slices of the first width precede the last one.
inline constexpr std::uint64_t kMaxSlices = 64;

// The directory holding the raw image: the fourth when there are more than
// three, else the last one carrying the slice tag; null when none does.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff);

// The pattern of the raw directory's CFA code (1 RGGB, 2 BGGR, 3 GBRG,
// 4 GRBG); nothing for another or no value.
std::optional<Cfa> cfa_from_tag(std::optional<std::uint64_t> code);

// A maker note's bytes as 16-bit words in its byte order; an odd last byte
// is dropped.
std::vector<std::uint64_t> words(io::Bytes bytes, io::ByteOrder order);

// The colour-data record (maker-note tag 0x4001) as a list of words.
std::optional<std::vector<std::uint64_t>> color_data_words(const tiff::makernote::MakerNote& maker);

// The as-shot white balance (R/G, 1, B/G) at one of the record's known
// places.
std::optional<std::array<float, 3>> color_data_balance(const std::vector<std::uint64_t>& words);

// The white balance of the shot information's white-balance setting, read
// from the maker note's white-balance table.
std::optional<std::array<float, 3>> shot_info_balance(const tiff::makernote::MakerNote& maker);

// The sensor-geometry rectangle of the maker note when it lies inside a
// width x height image.
std::optional<Rect> sensor_area(const tiff::makernote::MakerNote* maker, std::size_t width, std::size_t height);

// The means of columns 2, 3, ... left of the active area over about 256 of
// its rows, up to the first column without a sample.
std::vector<double> column_means(std::span<const std::uint16_t> samples, std::size_t width, Rect active);

// The run [first, end) of dark columns left of the active area that the
// black level is measured over; (0, 0) when there is none.
std::pair<std::size_t, std::size_t> masked_columns(std::span<const std::uint16_t> samples, std::size_t width,
                                                   Rect active, float white);

// The whole file: a Bayer mosaic, or for sRAW files linear RGB.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::cr2
