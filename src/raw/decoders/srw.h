// Samsung SRW files: a TIFF whose raw directory is marked by a Samsung
// compression code, holding 16-bit words or 12-bit packed rows (the bit order
// found per file); the maker note gives the sensor area, levels and white
// balance, some offset by a per-file key. The compressed codings are
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/bytes.h"
#include "raw/black_level.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::srw {

// Pictures hold at most this many samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

// The tag's values restored with the key of tag 0xA020: value i truncated
// plus sign x key[i mod 11]; nothing without the key (exactly 11 numbers)
// or the tag.
std::optional<std::vector<std::int64_t>> keyed(const tiff::Ifd& note, std::uint16_t tag, int sign);

// True when the 12-bit rows read least significant bit first give the
// smoother picture (sampled over the middle three fifths of the rows).
bool lsb_is_smoother(io::Bytes strip, std::size_t width, std::size_t height);

// The black level over the longest run of masked (dark) columns or rows
// beside the active area, else 0.
BlackLevel masked_black(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height, Rect active,
                        float white);

// The default crop inside an active area of aw x ah: the EXIF picture size
// centred when it matches one side and fits, else the whole area.
Rect picture_crop(const tiff::Tiff& tiff, std::size_t aw, std::size_t ah);

// The whole file: a RawImage of format Srw, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::srw
