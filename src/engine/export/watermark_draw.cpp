#include "engine/export/watermark_draw.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "base/function_ref.h"
#include "base/log.h"
#include "codecs/decode.h"
#include "color/transfer.h"
#include "io/mapped_file.h"
#include "raster/resample.h"
#include "text/layout.h"

namespace osprane::engine::exporting {

namespace {

constexpr std::string_view WM_LOG_TARGET = "osprane_engine::export";
// Logo pixels this transparent are not drawn at all.
constexpr float WM_MIN_LOGO_ALPHA = 0.0001f;

std::string_view wm_trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// clamp that takes NaN to the lower bound, so a damaged record still draws
// within its ranges.
float wm_clamp(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Round half away from zero.
float wm_round(float v) { return std::round(v); }

// Truncation towards zero into a 64-bit integer; saturating; NaN gives 0.
std::int64_t wm_trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t wm_sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

int wm_turn(std::uint16_t rotation) {
  switch (rotation) {
    case 90: return 1;
    case 180: return 2;
    case 270: return 3;
    default: return 0;
  }
}

// Top-left corner of a w x h mark in a W x H target.
std::pair<float, float> wm_place(const Watermark& mark, float W, float H, float w, float h) {
  const float m = std::min(W, H);
  const float ix = wm_clamp(mark.inset_x, 0.0f, 0.4f) * m;
  const float iy = wm_clamp(mark.inset_y, 0.0f, 0.4f) * m;
  const float left = ix;
  const float middle = (W - w) / 2;
  const float right = W - ix - w;
  const float top = iy;
  const float centre = (H - h) / 2;
  const float bottom = H - iy - h;
  switch (mark.anchor) {
    case Anchor::TopLeft: return {left, top};
    case Anchor::Top: return {middle, top};
    case Anchor::TopRight: return {right, top};
    case Anchor::Left: return {left, centre};
    case Anchor::Center: return {middle, centre};
    case Anchor::Right: return {right, centre};
    case Anchor::BottomLeft: return {left, bottom};
    case Anchor::Bottom: return {middle, bottom};
    case Anchor::BottomRight: return {right, bottom};
  }
  return {right, bottom};
}

using WmRgb = std::array<std::uint8_t, 3>;
// Writes one pixel of the mark: column and row inside the target (already
// checked against W and H), the colour and its weight 0..1.
using WmPlot = base::FunctionRef<void(std::uint64_t col, std::uint64_t row, WmRgb colour, float weight)>;

void wm_draw_text(const Watermark& mark, std::string_view text, std::uint64_t W, std::uint64_t H, float k,
                  WmPlot plot) {
  const float Wf = static_cast<float>(W);
  const float Hf = static_cast<float>(H);
  const float m = std::min(Wf, Hf);
  const float px = std::max(wm_clamp(mark.size, 0.005f, 0.5f) * m, 6.0f * k);
  const auto layout = text::TextLayout::create(text, mark.vertical, text::builtin_fonts(), px);
  if (!layout) return;
  const float lw = layout->width();
  const float lh = layout->height();
  const int turn = wm_turn(mark.rotation);
  const bool swap = turn == 1 || turn == 3;
  const auto [x, y] = wm_place(mark, Wf, Hf, swap ? lh : lw, swap ? lw : lh);
  const float opacity = wm_clamp(mark.opacity, 0.0f, 1.0f);

  struct Pass {
    float offset;
    WmRgb colour;
    float alpha;
  };
  std::vector<Pass> passes;
  if (mark.shadow) passes.push_back({std::max(px * 0.05f, k), {0, 0, 0}, 0.45f});
  passes.push_back({0.0f, mark.color, 1.0f});

  for (const Pass& pass : passes) {
    auto emit = [&](std::int64_t col, std::int64_t row, float coverage) {
      if (col < 0 || row < 0 || static_cast<std::uint64_t>(col) >= W || static_cast<std::uint64_t>(row) >= H) return;
      const float a = wm_clamp(coverage * opacity * pass.alpha, 0.0f, 1.0f);
      plot(static_cast<std::uint64_t>(col), static_cast<std::uint64_t>(row), pass.colour, a);
    };
    const float ox = x + pass.offset;
    const float oy = y + pass.offset;
    if (turn == 0) {
      layout->draw_in([&](std::int32_t col, std::int32_t row, float c) { emit(col, row, c); }, ox, oy, Wf, Hf);
      continue;
    }
    layout->draw_points([&](float tx, float ty, float c) {
      double col = 0;
      double row = 0;
      switch (turn) {
        case 1:
          col = static_cast<double>(ox) + (static_cast<double>(lh) - 1 - ty);
          row = static_cast<double>(oy) + tx;
          break;
        case 2:
          col = static_cast<double>(ox) + (static_cast<double>(lw) - 1 - tx);
          row = static_cast<double>(oy) + (static_cast<double>(lh) - 1 - ty);
          break;
        default:
          col = static_cast<double>(ox) + ty;
          row = static_cast<double>(oy) + (static_cast<double>(lw) - 1 - tx);
          break;
      }
      emit(wm_trunc(col), wm_trunc(row), c);
    });
  }
}

void wm_draw_logo(const Watermark& mark, std::string_view path, std::uint64_t W, std::uint64_t H, WmPlot plot) {
  const auto logo = watermark_logo(path);
  if (!logo) {
    base::log_warn(WM_LOG_TARGET, "watermark: can't read " + mark.image);
    return;
  }
  if (W == 0 || H == 0 || logo->width == 0 || logo->height == 0) return;
  const float Wf = static_cast<float>(W);
  const float Hf = static_cast<float>(H);
  float tw = wm_round(wm_clamp(mark.image_width, 0.01f, 1.0f) * Wf);
  if (tw == 0) tw = 1;
  tw = std::min(tw, Wf);
  float th = wm_round(static_cast<float>(logo->height) * tw / static_cast<float>(logo->width));
  if (th == 0) th = 1;
  th = std::min(th, Hf);
  const auto tw_px = static_cast<std::size_t>(tw);
  const auto th_px = static_cast<std::size_t>(th);
  const auto resized = raster::resize(logo_coverage(*logo), tw_px, th_px, raster::ResampleFilter::Mitchell);
  const int turn = wm_turn(mark.rotation);
  const bool swap = turn == 1 || turn == 3;
  auto [fx, fy] = wm_place(mark, Wf, Hf, swap ? th : tw, swap ? tw : th);
  const auto lx = static_cast<std::uint64_t>(wm_trunc(std::max(fx, 0.0f)));
  const auto ly = static_cast<std::uint64_t>(wm_trunc(std::max(fy, 0.0f)));
  const float opacity = wm_clamp(mark.opacity, 0.0f, 1.0f);
  const auto space = mark.output_space.value_or(pipeline::output::OutputSpace::Srgb);
  for (std::size_t L = 0; L < resized.height; ++L) {
    for (std::size_t i = 0; i < resized.width; ++i) {
      std::uint64_t col = 0;
      std::uint64_t row = 0;
      switch (turn) {
        case 0: col = lx + i; row = ly + L; break;
        case 1: col = lx + (th_px - 1 - L); row = ly + i; break;
        case 2: col = lx + (tw_px - 1 - i); row = ly + (th_px - 1 - L); break;
        default: col = lx + L; row = ly + (tw_px - 1 - i); break;
      }
      if (row >= H || col >= W) continue;
      const auto& p = resized.pixels[L * resized.width + i];
      const float alpha = wm_clamp(p[3], 0.0f, 1.0f);
      if (alpha <= WM_MIN_LOGO_ALPHA) continue;
      WmRgb rgb;
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(wm_clamp(wm_round(p[c] / alpha), 0.0f, 255.0f));
      plot(col, row, srgb8_in(space, rgb), alpha * opacity);
    }
  }
}

// The common steps: a logo when a path is set, else text when there is a
// target and a text.
void wm_draw(const Watermark& mark, std::uint64_t W, std::uint64_t H, float k, WmPlot plot) {
  if (const auto path = wm_trim(mark.image); !path.empty()) {
    wm_draw_logo(mark, path, W, H, plot);
    return;
  }
  const auto text = wm_trim(mark.text);
  if (W == 0 || H == 0 || text.empty()) return;
  wm_draw_text(mark, text, W, H, k, plot);
}

std::uint8_t wm_blend8(std::uint8_t stored, std::uint8_t v, float a) {
  const float c = stored;
  return static_cast<std::uint8_t>(wm_clamp(wm_round((static_cast<float>(v) - c) * a + c), 0.0f, 255.0f));
}

void wm_blend_rgba(raster::Image<raster::Rgba8>& image, std::uint64_t x, std::uint64_t y, WmRgb colour, float a) {
  const std::uint64_t index = y * image.width + x;
  if (x >= image.width || y >= image.height || index >= image.pixels.size()) return;
  auto& px = image.pixels[index];
  for (int c = 0; c < 3; ++c) px[c] = wm_blend8(px[c], colour[c], a);
}

}  // namespace

std::array<std::uint8_t, 3> srgb8_in(pipeline::output::OutputSpace space, std::array<std::uint8_t, 3> rgb) {
  using pipeline::output::OutputSpace;
  if (space == OutputSpace::Srgb) return rgb;
  const auto matrix = codecs::rgb_space(OutputSpace::Srgb).to_space(codecs::rgb_space(space)).to_f32();
  const auto& dec = color::dec_lut();
  const std::array<float, 3> linear = {dec[rgb[0]], dec[rgb[1]], dec[rgb[2]]};
  const auto curve = pipeline::output::trc(space);
  std::array<std::uint8_t, 3> out{};
  for (int r = 0; r < 3; ++r) {
    const float v = matrix[r][0] * linear[0] + matrix[r][1] * linear[1] + matrix[r][2] * linear[2];
    const float encoded = curve.encode(wm_clamp(v, 0.0f, 1.0f)) * 255.0f + 0.5f;
    out[r] = static_cast<std::uint8_t>(wm_clamp(encoded, 0.0f, 255.0f));
  }
  return out;
}

std::uint32_t srgb8_in(pipeline::output::OutputSpace space, std::uint32_t packed_bgr) {
  const auto out = srgb8_in(space, std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(packed_bgr & 0xFF),
                                                               static_cast<std::uint8_t>((packed_bgr >> 8) & 0xFF),
                                                               static_cast<std::uint8_t>((packed_bgr >> 16) & 0xFF)});
  return static_cast<std::uint32_t>(out[0]) | (static_cast<std::uint32_t>(out[1]) << 8) |
         (static_cast<std::uint32_t>(out[2]) << 16);
}

void blend_watermark(raster::Image<raster::Rgba8>& image, const Watermark& mark, float k) {
  wm_draw(mark, image.width, image.height, k,
          [&](std::uint64_t x, std::uint64_t y, WmRgb colour, float a) { wm_blend_rgba(image, x, y, colour, a); });
}

void draw_watermark_preview(raster::Image<raster::Rgba8>& image, const Watermark& mark, std::uint32_t reference) {
  const float k = reference == 0 ? 1.0f
                                 : static_cast<float>(std::min(image.width, image.height)) /
                                       static_cast<float>(reference);
  blend_watermark(image, mark, k);
}

void draw_watermark_in(raster::Image<raster::Rgba8>& canvas, const Watermark& mark, std::int64_t x0, std::int64_t y0,
                       std::uint64_t width, std::uint64_t height) {
  wm_draw(mark, width, height, 1.0f, [&](std::uint64_t col, std::uint64_t row, WmRgb colour, float a) {
    if (col > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        row > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return;
    }
    const std::int64_t cx = wm_sat_add(x0, static_cast<std::int64_t>(col));
    const std::int64_t cy = wm_sat_add(y0, static_cast<std::int64_t>(row));
    if (cx < 0 || cy < 0) return;
    wm_blend_rgba(canvas, static_cast<std::uint64_t>(cx), static_cast<std::uint64_t>(cy), colour, a);
  });
}

void draw_watermark_deep(pipeline::output::DeepImage& image, const Watermark& mark) {
  const std::uint64_t W = image.width;
  const std::uint64_t H = image.height;
  if (auto* u16 = std::get_if<pipeline::output::DeepImage::U16>(&image.samples)) {
    wm_draw(mark, W, H, 1.0f, [&](std::uint64_t x, std::uint64_t y, WmRgb colour, float a) {
      const std::uint64_t base = (y * W + x) * 3;
      if (base + 3 > u16->size()) return;
      for (int c = 0; c < 3; ++c) {
        const float stored = (*u16)[base + c];
        const float v = static_cast<float>(colour[c]) * 257.0f;
        (*u16)[base + c] = static_cast<std::uint16_t>(wm_clamp(wm_round((v - stored) * a + stored), 0.0f, 65535.0f));
      }
    });
    return;
  }
  auto& f32 = std::get<pipeline::output::DeepImage::F32>(image.samples);
  const auto curve = pipeline::output::trc(image.space);
  wm_draw(mark, W, H, 1.0f, [&](std::uint64_t x, std::uint64_t y, WmRgb colour, float a) {
    const std::uint64_t base = (y * W + x) * 3;
    if (base + 3 > f32.size()) return;
    for (int c = 0; c < 3; ++c) {
      const float d = curve.decode(static_cast<float>(colour[c]) / 255.0f);
      const float stored = f32[base + c];
      f32[base + c] = stored + (d - stored) * a;
    }
  });
}

std::expected<raster::Image<raster::Rgba8>, std::string> read_graphic(std::string_view path) {
  const std::string p(path);
  auto file = io::MappedFile::open(p);
  if (!file) return std::unexpected("can't read " + p + ": " + file.error());
  auto decoded = codecs::decode(file->bytes(), codecs::DecodeOptions{});
  if (!decoded) return std::unexpected("can't decode " + p + ": " + decoded.error().message());
  return decoded->to_srgb8();
}

std::shared_ptr<const raster::Image<raster::Rgba8>> watermark_logo(std::string_view path) {
  namespace fs = std::filesystem;
  const std::string key(path);
  std::error_code error;
  const auto status = fs::status(key, error);
  if (error || !fs::exists(status)) return nullptr;
  const auto modified = fs::last_write_time(key, error);
  if (error) return nullptr;

  using Entry = std::pair<fs::file_time_type, std::shared_ptr<const raster::Image<raster::Rgba8>>>;
  static std::mutex mutex;
  static std::map<std::string, Entry, std::less<>>* cache = nullptr;
  std::lock_guard lock(mutex);
  if (cache == nullptr) cache = new std::map<std::string, Entry, std::less<>>();  // lives for the process
  if (auto it = cache->find(key); it != cache->end() && it->second.first == modified) return it->second.second;
  auto image = read_graphic(key);
  if (!image) return nullptr;
  auto shared = std::make_shared<const raster::Image<raster::Rgba8>>(std::move(*image));
  (*cache)[key] = Entry{modified, shared};
  return shared;
}

raster::Image<raster::Rgba> logo_coverage(const raster::Image<raster::Rgba8>& logo) {
  raster::Image<raster::Rgba> out;
  out.width = logo.width;
  out.height = logo.height;
  out.pixels = raster::PixelList<raster::Rgba>(logo.pixels.size());
  for (std::size_t i = 0; i < logo.pixels.size(); ++i) {
    const auto& p = logo.pixels[i];
    const float a = static_cast<float>(p[3]) / 255.0f;
    out.pixels[i] = {static_cast<float>(p[0]) * a, static_cast<float>(p[1]) * a, static_cast<float>(p[2]) * a, a};
  }
  return out;
}

}  // namespace osprane::engine::exporting
