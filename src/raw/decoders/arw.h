// Sony ARW and SR2 files: a TIFF whose raw directory (photometric CFA or a
// Sony tone-curve tag) holds uncompressed words, curve-compressed blocks,
// 12-bit packed pairs, lossless-JPEG tiles or the tiled wavelet codec; the
// levels, white balance (four sources), crop and white-balance presets come
// from the raw directory, the maker note and the enciphered SR2 private
// directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "io/bytes.h"
#include "raw/lens/arw_lens.h"
#include "raw/error.h"
#include "raw/raw_image.h"
#include "raw/rect.h"
#include "tiff/makernote.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::arw {

// Pictures hold at most this many pixels.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

// The candidate raw directory (photometric 32803 or a 0x7010 tag) with the
// most pixels, the later one on a tie; nothing without a candidate.
const tiff::Ifd* raw_ifd(const std::vector<const tiff::Ifd*>& ifds);

// A rectangle of an origin tag's two values and a size tag's two values,
// as recorded (not clamped).
std::optional<Rect> recorded_rect(const tiff::Ifd& ifd, std::uint16_t origin_tag, std::uint16_t size_tag);

// DefaultCropOrigin and DefaultCropSize clamped into W x H, or nothing.
std::optional<Rect> dng_default_crop(const tiff::Ifd& ifd, std::size_t width, std::size_t height);

// The crop without Sony crop tags: the DNG crop, else the maker note's full
// image size placed in the picture, else the whole image.
Rect default_crop(const tiff::Ifd& raw, const tiff::Ifd* note, std::optional<std::pair<std::uint64_t, std::uint64_t>> exif_size,
                  std::size_t width, std::size_t height, bool packed);

// The byte substitution that deciphers maker-note tag 0x2010 (and its
// siblings): the camera stores each byte b below 249 as b^3 mod 249.
std::uint8_t decipher_byte(std::uint8_t stored);

// The as-shot (red / green, blue / green) of maker-note tag 0x2010 for the
// white-balance model name, or nothing.
std::optional<std::array<float, 2>> tag2010_wb(const tiff::makernote::MakerNote& note, std::string_view model);

// The whole file: a RawImage of format Arw, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

// `decode`, with the lens data as read in Sony's terms (nothing when the
// file holds none); the image keeps its maker-independent form.
struct WithLensData {
  RawImage image;
  std::optional<arw_lens::SonyLensRecord> lens;
};
RawResult<WithLensData> decode_with_lens_data(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::arw
