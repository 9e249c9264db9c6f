// Embedded previews: the JPEG (or JPEG XL) renderings a raw file carries,
// found without decoding anything beyond JPEG marker segments, chosen by
// size; and the colour space and dynamic-range setting the camera recorded
// for them. Every function is pure over the file's bytes and never fails:
// any problem gives an absent answer.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "tiff/tiff.h"

namespace osprane::raw::preview {

// Markers walked per candidate by scan_for_jpeg.
inline constexpr std::uint32_t kMaxScanMarkers = 4096;
// The least byte budget of scan_for_jpeg (8 x the file length otherwise).
inline constexpr std::uint64_t kMinScanBudget = 1 << 20;
// An entry of undefined bytes longer than this may be a JPEG.
inline constexpr std::uint64_t kMinUndefinedPreview = 1024;

enum class PreviewSpace : std::uint8_t { Srgb, AdobeRgb };

struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t components = 0;
  friend bool operator==(const JpegFrame&, const JpegFrame&) = default;
};

// The bytes of the largest usable embedded image.
std::optional<std::vector<std::uint8_t>> embedded_preview(io::Bytes file);

// The smallest embedded JPEG whose longer side reaches `min_size` and whose
// shape matches the largest image, else the largest usable image.
std::optional<std::vector<std::uint8_t>> embedded_preview_covering(io::Bytes file, std::uint32_t min_size);

// The two above: covering false ignores the size.
std::optional<std::vector<std::uint8_t>> preview_covering(io::Bytes file, bool covering, std::uint32_t min_size);

// For a Fujifilm RAF file (or its beginning), the offset and length of its
// JPEG as the header declares them, the length cut at the end of the bytes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> bounded_preview(io::Bytes bytes);

// The first `length` of bytes read from that range, trimmed after the last
// end-of-image marker, when they hold a JPEG frame.
std::optional<std::vector<std::uint8_t>> embedded_preview_from_range(io::Bytes bytes, std::uint64_t length);

std::optional<PreviewSpace> embedded_preview_color_space(io::Bytes file);

// Whether a Sony camera's dynamic-range optimiser was on.
std::optional<bool> embedded_preview_dynamic_range_optimized(io::Bytes file);

// Appends one directory's candidate slices, offsets counted from `base`.
void candidates(io::Bytes file, const tiff::Ifd& ifd, std::uint64_t base, std::vector<io::Bytes>& list);

// The first baseline, extended or progressive frame of a JPEG, or nothing
// when the slice holds none before its scan.
std::optional<JpegFrame> jpeg_frame(io::Bytes slice);

// A JPEG XL codestream or container.
bool is_jxl(io::Bytes slice);

// A copy of the largest complete three-component JPEG anywhere in the bytes.
std::optional<std::vector<std::uint8_t>> scan_for_jpeg(io::Bytes file);

}  // namespace osprane::raw::preview
