// Text layout of any UTF-8 (valid or not) at any size, in both directions,
// with the installed font table: building, measuring and drawing must never
// crash, and every pixel a glyph inks must lie in the layout's box widened
// by the overhang a glyph may have beyond its cell.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "text/fonts.h"
#include "text/layout.h"

using namespace osprane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 16 * 1024) return 0;
  const bool vertical = (data[0] & 1) != 0;
  // Sizes 0.5 to 128 pixels in half-pixel steps; larger sizes only make
  // bigger bitmaps of the same code.
  const float px = static_cast<float>((static_cast<unsigned>(data[1]) | (static_cast<unsigned>(data[2] & 1) << 8)) % 256 + 1) * 0.5f;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  const auto layout = text::TextLayout::create(text, vertical, text::builtin_fonts(), px);
  if (!layout) return 0;
  const float w = layout->width();
  const float h = layout->height();
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) std::abort();
  // A glyph may reach past its advance and its line by part of a cell (an
  // italic overhang, a mark above the ascender); two cells is generous.
  const float margin = 2 * px + 2;
  layout->draw_points([&](float x, float y, float coverage) {
    if (!(coverage >= 0) || coverage > 1.01f) std::abort();
    if (coverage == 0) return;
    if (x < -margin || y < -margin || x > w + margin || y > h + margin) std::abort();
  });
  layout->draw_in([&](std::int32_t, std::int32_t, float coverage) {
    if (!(coverage >= 0)) std::abort();
  }, -w / 2, -h / 2, w, h);
  return 0;
}
