#include "codecs/internal/jpeg_bands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "base/parallel.h"

namespace osprane::codecs::jpeg::bands {

namespace {

// Below this many source pixels per band the pool costs more than it saves.
constexpr std::uint64_t kMinBandPixels = std::uint64_t{1} << 17;

std::uint32_t be16(io::Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }

// The first byte of restart interval k.
std::size_t interval_start(const Layout& layout, std::size_t k) {
  return k == 0 ? layout.data_start : layout.markers[k - 1] + 2;
}

struct BandSession {
  glue::Session s{};
  ~BandSession() { glue::destroy(&s); }
};

}  // namespace

std::optional<Layout> restart_layout(io::Bytes bytes) {
  const std::size_t n = bytes.size();
  if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  Layout layout;
  layout.header = {0xFF, 0xD8};
  std::uint32_t width = 0, components = 0, max_h = 0, max_v = 0;
  bool frame = false;
  std::size_t pos = 2;
  // The marker segments up to the scan header.
  for (;;) {
    if (pos + 4 > n || bytes[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++pos;
      continue;
    }
    const std::uint32_t len = be16(bytes, pos + 2);
    if (len < 2 || pos + 2 + len > n) return std::nullopt;
    const std::size_t body = pos + 4;
    if (marker == 0xC0 || marker == 0xC1) {
      if (frame || len < 8 || bytes[body] != 8) return std::nullopt;
      layout.height_at = layout.header.size() + 5;
      layout.height = be16(bytes, body + 1);
      width = be16(bytes, body + 3);
      components = bytes[body + 5];
      if (layout.height == 0 || width == 0 || components == 0 || components > 4 || len != 8 + 3 * components)
        return std::nullopt;
      for (std::uint32_t c = 0; c < components; ++c) {
        const std::uint32_t h = bytes[body + 7 + 3 * c] >> 4, v = bytes[body + 7 + 3 * c] & 15;
        if (h == 0 || v == 0 || h > 4 || v > 4) return std::nullopt;
        max_h = std::max(max_h, h);
        max_v = std::max(max_v, v);
      }
      frame = true;
    } else if (marker == 0xDD) {
      if (len != 4) return std::nullopt;
      layout.interval = be16(bytes, body);
    } else if (marker == 0xDA) {
      if (!frame || len < 3 || bytes[body] != components) return std::nullopt;
      layout.data_start = pos + 2 + len;
    } else if (marker == 0xC4 || marker == 0xDB || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF)) {
      // tables and metadata
    } else {
      return std::nullopt;  // another frame type, arithmetic coding, DNL ...
    }
    // JFIF (APP0) and Adobe (APP14) segments choose the colour transform.
    const bool skipped = marker == 0xFE || (marker >= 0xE1 && marker <= 0xEF && marker != 0xEE);
    if (!skipped) layout.header.insert(layout.header.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + 2 + len));
    if (marker == 0xDA) break;
    pos += 2 + len;
  }
  if (layout.interval == 0) return std::nullopt;
  // A single-component scan is made of single blocks.
  const std::uint32_t mcu_w = components == 1 ? 8 : 8 * max_h;
  layout.mcu_height = components == 1 ? 8 : 8 * max_v;
  layout.mcus_per_row = (width + mcu_w - 1) / mcu_w;
  layout.mcu_rows = (layout.height + layout.mcu_height - 1) / layout.mcu_height;
  const std::uint64_t mcus = std::uint64_t{layout.mcus_per_row} * layout.mcu_rows;
  const std::uint64_t intervals = (mcus + layout.interval - 1) / layout.interval;
  // Every restart marker in sequence, then the end of the image.
  pos = layout.data_start;
  for (;;) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(bytes.data() + pos, 0xFF, n - pos));
    if (ff == nullptr) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(ff - bytes.data());
    while (at + 1 < n && bytes[at + 1] == 0xFF) ++at;
    if (at + 1 >= n) return std::nullopt;
    const std::uint8_t m = bytes[at + 1];
    if (m == 0x00) {
      pos = at + 2;
      continue;
    }
    if (m == 0xD9) {
      layout.eoi = at;
      break;
    }
    if (m < 0xD0 || m > 0xD7 || m != 0xD0 + layout.markers.size() % 8) return std::nullopt;
    if (layout.markers.size() + 1 >= intervals) return std::nullopt;
    layout.markers.push_back(at);
    pos = at + 2;
  }
  if (layout.markers.size() + 1 != intervals) return std::nullopt;
  return layout;
}

std::vector<std::uint32_t> band_boundaries(const Layout& layout, std::size_t bands) {
  // MCU row r begins an interval when r * mcus_per_row is a multiple of
  // the interval, that is when r is a multiple of `step`.
  const std::uint64_t step = layout.interval / std::gcd(layout.interval, layout.mcus_per_row);
  std::vector<std::uint32_t> cuts{0};
  for (std::size_t i = 1; i < bands; ++i) {
    std::uint64_t r = std::uint64_t{layout.mcu_rows} * i / bands;
    r -= r % step;
    if (r > cuts.back() && r < layout.mcu_rows) cuts.push_back(static_cast<std::uint32_t>(r));
  }
  cuts.push_back(layout.mcu_rows);
  return cuts;
}

std::vector<std::uint8_t> band_file(io::Bytes bytes, const Layout& layout, std::uint32_t first, std::uint32_t end) {
  const std::uint64_t k0 = std::uint64_t{first} * layout.mcus_per_row / layout.interval;
  // The last band runs to the end, through a last interval that may be short.
  const bool last = end >= layout.mcu_rows;
  const std::uint64_t k1 =
      last ? layout.markers.size() + 1 : std::uint64_t{end} * layout.mcus_per_row / layout.interval;
  const std::size_t from = interval_start(layout, k0);
  const std::size_t to = last ? layout.eoi : layout.markers[k1 - 1];
  std::vector<std::uint8_t> out;
  out.reserve(layout.header.size() + (to - from) + 2);
  out.assign(layout.header.begin(), layout.header.end());
  const std::uint32_t rows_end = std::min<std::uint32_t>(end * layout.mcu_height, layout.height);
  const std::uint32_t height = rows_end - first * layout.mcu_height;
  out[layout.height_at] = static_cast<std::uint8_t>(height >> 8);
  out[layout.height_at + 1] = static_cast<std::uint8_t>(height);
  const std::size_t shift = layout.header.size();
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  for (std::uint64_t k = k0; k + 1 < k1; ++k) {
    out[shift + (layout.markers[k] - from) + 1] = static_cast<std::uint8_t>(0xD0 + (k - k0) % 8);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

bool decode(io::Bytes bytes, const glue::Session& whole, const glue::Request& request, std::uint8_t* out,
            std::size_t stride) {
  const std::size_t threads = base::pool_threads();
  if (threads < 2 || !glue::needs_no_upsampling(&whole)) return false;
  const std::uint64_t pixels = std::uint64_t{whole.cinfo.image_width} * whole.cinfo.image_height;
  const std::size_t bands = static_cast<std::size_t>(std::min<std::uint64_t>(threads, pixels / kMinBandPixels));
  if (bands < 2) return false;
  const auto layout = restart_layout(bytes);
  if (!layout || layout->height != whole.cinfo.image_height) return false;
  const std::vector<std::uint32_t> cuts = band_boundaries(*layout, bands);
  if (cuts.size() < 3) return false;
  const int scale = request.scale_eighths;
  const std::uint32_t width = whole.cinfo.output_width;
  const std::uint32_t height = whole.cinfo.output_height;
  const int components = whole.cinfo.output_components;
  std::atomic<bool> ok{true};
  base::parallel_ranges(cuts.size() - 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end && ok.load(std::memory_order_relaxed); ++b) {
      const std::vector<std::uint8_t> file = band_file(bytes, *layout, cuts[b], cuts[b + 1]);
      // Whole MCU rows at M / 8 scale: the band's first output row.
      const std::uint64_t row = std::uint64_t{cuts[b]} * layout->mcu_height * static_cast<std::uint64_t>(scale) / 8;
      const std::uint64_t rows_end = std::min<std::uint64_t>(std::uint64_t{cuts[b + 1]} * layout->mcu_height, layout->height);
      const std::uint64_t row_end = b + 2 == cuts.size() ? height : rows_end * static_cast<std::uint64_t>(scale) / 8;
      BandSession session;
      if (!glue::begin(&session.s, file.data(), file.size(), &request) || glue::output_width(&session.s) != width ||
          glue::output_components(&session.s) != components || row + glue::output_height(&session.s) != row_end ||
          row_end > height || !glue::read_all(&session.s, out + row * stride, stride)) {
        ok = false;
      }
    }
  });
  return ok.load();
}

}  // namespace osprane::codecs::jpeg::bands
