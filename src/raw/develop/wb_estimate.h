// White balance estimated from the picture itself, for raw files that carry
// none the decoder can read. The embedded preview is preferred: the camera
// rendered it with its own white balance, so raw areas under grey preview
// pixels were balanced to grey. Without a usable preview, a grey-world mean
// of the raw samples serves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/bytes.h"
#include "raw/black_level.h"
#include "raw/cfa.h"

namespace osprane::raw::wb_estimate {

// Multipliers (r, 1, b): a grey surface becomes neutral after multiplying.
using Multipliers = std::array<float, 3>;

// The raw samples, borrowed.
struct RawMosaic {
  std::span<const std::uint16_t> samples;  // `width` per row
  const Cfa& cfa;                          // aligned to sample (0, 0), at least one cell
  const BlackLevel& black;
  std::size_t width = 0;
  std::size_t left = 0;  // the active area's first column and row
  std::size_t top = 0;
  std::size_t active_width = 0;
  std::size_t active_height = 0;
  float white = 0.0f;  // in raw units

  // The colour of sample (x, y); cells above 2 count as blue.
  std::uint8_t color(std::size_t x, std::size_t y) const;
  // The pattern value plus the column and row offsets at (x, y), each read
  // beyond its list giving 0.
  float black_at(std::size_t x, std::size_t y) const;
  // The sample reaches 98 % of white.
  bool clipped(std::uint16_t value) const { return static_cast<float>(value) >= 0.98f * white; }
};

// Previews above this many pixels are not analysed.
inline constexpr std::uint64_t kMaxPreviewPixels = std::uint64_t{1} << 24;
// Fewer grey preview pixels than this give no preview estimate.
inline constexpr std::size_t kMinGreyPixels = 64;

// From the file's best embedded preview, else the grey world.
std::optional<Multipliers> as_shot(io::Bytes file, const RawMosaic& mosaic);
// From an already decoded 8-bit RGB preview, else the grey world.
std::optional<Multipliers> as_shot_rgb(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                                       const RawMosaic& mosaic);
// The preview estimate alone: the medians of G/R and G/B over the raw means
// under grey, unclipped preview pixels.
std::optional<Multipliers> from_rgb(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height,
                                    const RawMosaic& mosaic);
// The mean of every unclipped active sample, colour by colour.
std::optional<Multipliers> grey_world(const RawMosaic& mosaic);
// (r, 1, b) when both lie in [0.1, 10].
std::optional<Multipliers> gains(double r, double b);
// The value at index count / 2 after sorting in IEEE total order (the upper
// middle value for an even count); sorts the list in place.
std::optional<double> median(std::vector<double>& values);

// One preview pixel's share of the raw samples.
struct Cell {
  std::array<double, 3> sums{};
  std::array<std::uint32_t, 3> counts{};
  bool clipped = false;
};
struct CellMeans {
  std::array<double, 3> means{};  // 0 for a colour without samples
  bool clipped = false;
};
std::vector<CellMeans> cell_means(const std::vector<Cell>& cells);

}  // namespace osprane::raw::wb_estimate
