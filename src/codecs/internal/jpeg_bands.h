// Decoding a baseline JPEG in horizontal bands at once on the shared pool.
// A file whose single scan carries restart markers can be cut at any
// restart interval that begins an MCU row: each band, given the file's own
// headers with the frame height set to the band's and its markers
// renumbered from zero, is a complete JPEG whose samples are exactly the
// rows the whole file decodes to there, as long as no component needs
// upsampling (which would blend rows across a cut). Camera previews and
// our own encoder's files qualify; everything else decodes whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/internal/libjpeg_glue.h"
#include "io/bytes.h"

namespace osprane::codecs::jpeg::bands {

// Where a single-scan baseline file's restart intervals lie.
struct Layout {
  // The marker segments up to the scan header that decoding reads: every
  // one but the application segments libjpeg skips (APP1 to APP13, APP15)
  // and comments, so that each band carries little beyond the tables.
  std::vector<std::uint8_t> header;
  std::size_t height_at = 0;   // offset of the frame header's 16-bit height in `header`
  std::size_t data_start = 0;  // first byte of the entropy-coded data
  std::vector<std::size_t> markers;  // offset of each restart marker's FF, in order
  std::size_t eoi = 0;               // offset of the end-of-image marker's FF
  std::uint32_t height = 0;
  std::uint32_t mcu_height = 0;  // pixel rows per MCU row
  std::uint32_t mcus_per_row = 0;
  std::uint32_t mcu_rows = 0;
  std::uint32_t interval = 0;  // MCUs per restart interval
};

// The layout, or nothing when the file is not a single-scan baseline JPEG
// whose restart markers all stand where and in the order they should.
std::optional<Layout> restart_layout(io::Bytes bytes);

// Up to `bands` + 1 MCU-row boundaries, first 0 and last mcu_rows, each
// starting a restart interval; fewer when the intervals allow fewer cuts.
std::vector<std::uint32_t> band_boundaries(const Layout& layout, std::size_t bands);

// The complete JPEG of MCU rows [first, end): the header with the band's
// height, its intervals with markers renumbered, and an end-of-image marker.
std::vector<std::uint8_t> band_file(io::Bytes bytes, const Layout& layout, std::uint32_t first, std::uint32_t end);

// Decodes the whole frame in bands on the pool into `out` (rows of `stride`
// bytes): the samples a whole decode gives. `whole` is the started session
// of the whole file, consulted for its geometry only. False when the file or
// the pool does not allow banding, or a band fails; the caller then decodes
// the whole file, which overwrites every row.
bool decode(io::Bytes bytes, const glue::Session& whole, const glue::Request& request, std::uint8_t* out,
            std::size_t stride);

}  // namespace osprane::codecs::jpeg::bands
