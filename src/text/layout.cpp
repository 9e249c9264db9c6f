#include "text/layout.h"

#include "base/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "text/internal/shaping.h"

namespace osprane::text {

namespace {

// Coordinates beyond this many pixels cannot be drawn into any image we
// make; a glyph placed there is skipped rather than handed to the
// rasteriser, whose fixed-point range it would overflow.
constexpr double MAX_PIXEL_COORDINATE = 1 << 24;
// The largest glyph box rasterised, in pixels.
constexpr std::uint64_t MAX_GLYPH_BOX_PIXELS = 1ull << 26;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_cjk_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF60);
}

// Punctuation whose shaped vertical cell only counts when the shaper
// actually substituted a vertical form.
bool needs_vertical_form(char32_t c) {
  switch (c) {
    case 0x3001: case 0x3002: case 0x300C: case 0x300D: case 0x300E: case 0x300F:
    case 0x3010: case 0x3011: case 0xFF08: case 0xFF09: case 0x30FC:
      return true;
    default:
      return false;
  }
}

// Vertical presentation forms used when no face shapes one.
char32_t vertical_form(char32_t c) {
  switch (c) {
    case 0x3001: return 0xFE11;
    case 0x3002: return 0xFE12;
    case 0x300C: return 0xFE41;
    case 0x300D: return 0xFE42;
    case 0x300E: return 0xFE43;
    case 0x300F: return 0xFE44;
    case 0x3010: return 0xFE3B;
    case 0x3011: return 0xFE3C;
    case 0xFF08: return 0xFE35;
    case 0xFF09: return 0xFE36;
    case 0x2026: return 0xFE19;
    default: return 0;
  }
}

bool turns_in_vertical(char32_t c) { return c == 0x2013 || c == 0x2014 || c == 0x30FC; }

// Decodes UTF-8, each byte of an invalid sequence becoming U+FFFD, and
// keeps at most `limit` characters.
std::u32string decode_utf8(std::string_view text, std::size_t limit) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    auto cont = [&](std::size_t k) {
      return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
    if (b0 < 0x80) {
      c = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
      c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
      len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
      const char32_t v = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        c = v;
        len = 3;
      }
    } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
      const char32_t v =
          (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        c = v;
        len = 4;
      }
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

// Extended grapheme clusters (UAX #29) as ranges of `chars`.
std::vector<std::pair<std::size_t, std::size_t>> grapheme_clusters(const std::u32string& chars) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::u16string utf16;
  std::vector<std::size_t> char_at;  // UTF-16 offset -> character index
  utf16.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    char_at.push_back(i);
    if (c >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      char_at.push_back(i);
    } else {
      utf16.push_back(static_cast<char16_t>(c));
    }
  }
  char_at.push_back(chars.size());
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(utf16.data()),
                                 static_cast<std::int32_t>(utf16.size()), &status);
  if (U_FAILURE(status) || it == nullptr) {
    // Without the segmenter every character stands alone.
    for (std::size_t i = 0; i < chars.size(); ++i) out.emplace_back(i, i + 1);
    if (it != nullptr) ubrk_close(it);
    return out;
  }
  std::int32_t start = ubrk_first(it);
  for (std::int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it)) {
    out.emplace_back(char_at[static_cast<std::size_t>(start)], char_at[static_cast<std::size_t>(end)]);
  }
  ubrk_close(it);
  return out;
}

// Float to int32 truncating towards zero; saturating; NaN gives 0.
std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// ---- Faces ----

ParsedFace::~ParsedFace() {
  if (hb_font != nullptr) hb_font_destroy(hb_font);
  if (hb_face != nullptr) hb_face_destroy(hb_face);
  if (face != nullptr) FT_Done_Face(face);
}

LayoutFaces::~LayoutFaces() {
  faces.clear();
  if (library != nullptr) FT_Done_FreeType(library);
}

std::uint32_t ParsedFace::glyph_for(char32_t c) const {
  return face != nullptr ? FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) : 0;
}

float ParsedFace::advance(std::uint32_t glyph) const {
  FT_Fixed adv = 0;
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
  return static_cast<float>(adv);
}

float ParsedFace::kerning(std::uint32_t left, std::uint32_t right) const {
  if (!FT_HAS_KERNING(face)) return 0;
  FT_Vector delta{0, 0};
  if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &delta) != 0) return 0;
  return static_cast<float>(delta.x);
}

std::unique_ptr<LayoutFaces> parse_faces(std::span<const BuiltinFont> fonts) {
  auto out = std::make_unique<LayoutFaces>();
  if (FT_Init_FreeType(&out->library) != 0) {
    out->library = nullptr;
    return out;
  }
  std::vector<const BuiltinFont*> order;
  order.push_back(&primary_font());
  auto cjk = fonts::cjk(fonts);
  std::ranges::stable_sort(cjk, [](const BuiltinFont* a, const BuiltinFont* b) {
    return (a->name.find("Mincho") != std::string::npos) < (b->name.find("Mincho") != std::string::npos);
  });
  order.insert(order.end(), cjk.begin(), cjk.end());
  // The faces of other non-Latin scripts come last, so that a text in one
  // of them draws its letters rather than missing-glyph boxes; they never
  // take a character an earlier face covers.
  for (const auto& font : fonts) {
    if (fonts::is_cjk(font)) continue;
    if (std::ranges::any_of(font.scripts, [](const std::string& s) { return s != "Latn"; })) order.push_back(&font);
  }
  for (const BuiltinFont* font : order) {
    if (font->data.empty()) continue;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(out->library, font->data.data(), static_cast<FT_Long>(font->data.size()),
                           static_cast<FT_Long>(font->face_index), &face) != 0) {
      continue;
    }
    auto parsed = std::make_unique<ParsedFace>();
    parsed->face = face;
    parsed->font = *font;
    parsed->ascender = static_cast<float>(face->ascender);
    parsed->descender = static_cast<float>(face->descender);
    // A face without a usable vertical extent cannot be scaled.
    if (!(parsed->ascender - parsed->descender > 0)) continue;
    out->faces.push_back(std::move(parsed));
  }
  return out;
}

void build_shaping(LayoutFaces& faces) {
  for (auto& f : faces.faces) {
    const auto& data = f->font.data;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, f->font.face_index);
    hb_blob_destroy(blob);
    if (hb_face_get_glyph_count(face) == 0) {
      hb_face_destroy(face);
      continue;
    }
    f->hb_face = face;
    f->hb_font = hb_font_create(face);
  }
}

std::optional<std::vector<PlacedGlyph>> cell_glyphs(const ParsedFace& face, std::u32string_view cluster, bool upright,
                                                    float size, float x, float y) {
  if (face.hb_font == nullptr) return std::nullopt;
  hb_buffer_t* buffer = hb_buffer_create();
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    hb_buffer_add(buffer, static_cast<hb_codepoint_t>(cluster[i]), static_cast<unsigned>(i));
  }
  hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
  hb_buffer_set_direction(buffer, upright ? HB_DIRECTION_TTB : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(face.hb_font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  std::optional<std::vector<PlacedGlyph>> out;
  if (count > 0) {
    const float s = size / (face.ascender - face.descender);
    double sum_x = 0;
    double sum_y = 0;
    for (unsigned i = 0; i < count; ++i) {
      sum_x += pos[i].x_advance;
      sum_y += pos[i].y_advance;
    }
    const float h = static_cast<float>(sum_x) * s;
    const float v = -static_cast<float>(sum_y) * s;
    float pen_x = x + (upright ? size / 2 : (size - h) / 2);
    float pen_y = y + (upright ? (size - v) / 2 : face.ascender * s);
    std::vector<PlacedGlyph> glyphs;
    bool whole = true;
    for (unsigned i = 0; i < count; ++i) {
      const auto id = info[i].codepoint;
      if (id == 0 || id > 0xFFFF) {
        whole = false;
        break;
      }
      PlacedGlyph g;
      g.id = static_cast<std::uint16_t>(id);
      g.scale = {size, size};
      g.position = {pen_x + static_cast<float>(pos[i].x_offset) * s, pen_y - static_cast<float>(pos[i].y_offset) * s};
      glyphs.push_back(g);
      pen_x += static_cast<float>(pos[i].x_advance) * s;
      pen_y -= static_cast<float>(pos[i].y_advance) * s;
    }
    if (whole) out = std::move(glyphs);
  }
  hb_buffer_destroy(buffer);
  return out;
}

// ---- Layout ----

TextLayout::TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;
TextLayout::~TextLayout() = default;

std::size_t TextLayout::face_count() const { return faces_->faces.size(); }

const BuiltinFont& TextLayout::face_font(std::size_t face) const { return faces_->faces.at(face)->font; }

std::optional<TextLayout> TextLayout::create(std::string_view text, bool vertical, std::span<const BuiltinFont> fonts,
                                             float size) {
  if (text.empty() || !std::isfinite(size) || !(size > 0)) return std::nullopt;
  const std::u32string chars = decode_utf8(text, MAX_TEXT_CHARS);
  TextLayout layout;
  layout.faces_ = parse_faces(fonts);
  auto& faces = layout.faces_->faces;
  if (faces.empty()) return std::nullopt;
  if (vertical) build_shaping(*layout.faces_);

  const std::size_t lines = static_cast<std::size_t>(std::ranges::count(chars, U'\n')) + 1;
  auto scale_of = [&](const ParsedFace& f) { return size / (f.ascender - f.descender); };
  // The first face with a glyph for c, else face 0 with glyph 0.
  auto face_for = [&](char32_t c) -> std::pair<std::uint32_t, std::uint32_t> {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (auto g = faces[i]->glyph_for(c); g != 0) return {static_cast<std::uint32_t>(i), g};
    }
    return {0, 0};
  };
  auto& glyphs = layout.glyphs_;

  if (!vertical) {
    float pen_x = 0;
    float line_top = 0;
    float widest = 0;
    // The glyph before, for kerning: its face and id. Plain values rather than
    // an optional pair, which GCC's flow analysis takes for uninitialised.
    bool has_previous = false;
    std::uint32_t previous_face = 0;
    std::uint32_t previous_glyph = 0;
    for (char32_t c : chars) {
      if (c == U'\n') {
        widest = std::max(widest, pen_x);
        line_top += size;
        pen_x = 0;
        has_previous = false;
        continue;
      }
      if (is_control(c)) continue;
      const auto [face, glyph] = face_for(c);
      const ParsedFace& f = *faces[face];
      const float s = scale_of(f);
      if (has_previous && previous_face == face) pen_x += f.kerning(previous_glyph, glyph) * s;
      PlacedGlyph g;
      g.face = face;
      g.id = static_cast<std::uint16_t>(std::min<std::uint32_t>(glyph, 0xFFFF));
      g.scale = {size, size};
      g.position = {pen_x, line_top + f.ascender * s};
      glyphs.push_back(g);
      pen_x += f.advance(glyph) * s;
      has_previous = true;
      previous_face = face;
      previous_glyph = glyph;
    }
    layout.width_ = std::max(widest, pen_x);
    layout.height_ = line_top + size;
    return layout;
  }

  std::size_t column = 0;
  float cell_top = 0;
  float tallest = 0;
  auto column_x = [&] {
    const double x = (static_cast<double>(lines) - static_cast<double>(column) - 1) * size;
    return x < 0 ? 0.0f : static_cast<float>(x);
  };
  for (const auto& [begin, end] : grapheme_clusters(chars)) {
    const std::u32string_view item(chars.data() + begin, end - begin);
    if (item.empty()) continue;
    if (item == U"\n" || item == U"\r\n") {
      tallest = std::max(tallest, cell_top);
      ++column;
      cell_top = 0;
      continue;
    }
    const char32_t c = item.front();
    if (is_control(c)) continue;
    const float x = column_x();
    bool placed = false;
    if (is_cjk_char(c)) {
      for (std::size_t i = 0; i < faces.size() && !placed; ++i) {
        if (faces[i]->hb_font == nullptr) continue;
        auto cell = cell_glyphs(*faces[i], item, true, size, x, cell_top);
        if (!cell || cell->empty()) continue;
        const bool substituted = cell->size() > 1 || cell->front().id != faces[i]->glyph_for(c);
        if (!substituted && needs_vertical_form(c)) continue;
        for (auto& g : *cell) {
          g.face = static_cast<std::uint32_t>(i);
          glyphs.push_back(g);
        }
        placed = true;
      }
    } else if (item.size() >= 2) {
      for (std::size_t i = 0; i < faces.size() && !placed; ++i) {
        if (faces[i]->hb_font == nullptr) continue;
        auto cell = cell_glyphs(*faces[i], item, false, size, x, cell_top);
        if (!cell || cell->empty()) continue;
        for (auto& g : *cell) {
          g.face = static_cast<std::uint32_t>(i);
          glyphs.push_back(g);
        }
        placed = true;
      }
    }
    if (!placed) {
      char32_t shown = c;
      if (const char32_t form = vertical_form(c); form != 0) {
        for (std::size_t i = 1; i < faces.size(); ++i) {
          if (faces[i]->glyph_for(form) != 0) {
            shown = form;
            break;
          }
        }
      }
      const auto [face, glyph] = face_for(shown);
      const ParsedFace& f = *faces[face];
      const float s = scale_of(f);
      PlacedGlyph g;
      g.face = face;
      g.id = static_cast<std::uint16_t>(std::min<std::uint32_t>(glyph, 0xFFFF));
      g.scale = {size, size};
      g.position = {x + (size - f.advance(glyph) * s) / 2, cell_top + f.ascender * s};
      if (turns_in_vertical(c)) g.rotate_about = Point{x + size / 2, cell_top + size / 2};
      glyphs.push_back(g);
    }
    cell_top += size;
  }
  layout.width_ = static_cast<float>(static_cast<double>(size) * static_cast<double>(lines));
  layout.height_ = std::max(tallest, cell_top);
  return layout;
}

// ---- Drawing ----

namespace {

struct GlyphBitmap {
  // Layout-space pixel box: left column and top row, size.
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> coverage;  // row by row, top first
};

// The glyph's outline placed at its position and scale, as a pixel box
// (before rasterising, so callers can cull it).
struct PlacedOutline {
  FT_Outline* outline = nullptr;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;  // layout-space pixels, y down
};

std::optional<PlacedOutline> place_outline(const ParsedFace& face, const PlacedGlyph& g) {
  if (FT_Load_Glyph(face.face, g.id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  FT_GlyphSlot slot = face.face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return std::nullopt;
  const double f = static_cast<double>(g.scale.y) / (face.ascender - face.descender);
  const double fx = static_cast<double>(g.scale.x) / (face.ascender - face.descender);
  if (std::abs(g.position.x) > MAX_PIXEL_COORDINATE || std::abs(g.position.y) > MAX_PIXEL_COORDINATE ||
      !std::isfinite(g.position.x) || !std::isfinite(g.position.y)) {
    return std::nullopt;
  }
  FT_Outline& outline = slot->outline;
  // Font units (y up) to 26.6 pixels in a y-up frame whose y is minus the
  // layout's.
  for (int i = 0; i < outline.n_points; ++i) {
    const double x = g.position.x + static_cast<double>(outline.points[i].x) * fx;
    const double y = static_cast<double>(outline.points[i].y) * f - g.position.y;
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > MAX_PIXEL_COORDINATE ||
        std::abs(y) > MAX_PIXEL_COORDINATE) {
      return std::nullopt;
    }
    outline.points[i].x = static_cast<FT_Pos>(std::llround(x * 64));
    outline.points[i].y = static_cast<FT_Pos>(std::llround(y * 64));
  }
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  PlacedOutline out;
  out.outline = &outline;
  const auto floor64 = [](FT_Pos v) { return static_cast<std::int64_t>(std::floor(static_cast<double>(v) / 64)); };
  const auto ceil64 = [](FT_Pos v) { return static_cast<std::int64_t>(std::ceil(static_cast<double>(v) / 64)); };
  out.left = floor64(box.xMin);
  out.right = ceil64(box.xMax);
  out.top = -ceil64(box.yMax);
  out.bottom = -floor64(box.yMin);
  if (out.right <= out.left || out.bottom <= out.top) return std::nullopt;
  return out;
}

std::optional<GlyphBitmap> rasterise(FT_Library library, const PlacedOutline& placed) {
  const auto width = static_cast<std::uint64_t>(placed.right - placed.left);
  const auto height = static_cast<std::uint64_t>(placed.bottom - placed.top);
  if (width * height > MAX_GLYPH_BOX_PIXELS || width > 0xFFFF || height > 0xFFFF) return std::nullopt;
  // Move the outline so its box starts at the origin.
  FT_Outline_Translate(placed.outline, static_cast<FT_Pos>(-placed.left * 64), static_cast<FT_Pos>(placed.bottom * 64));
  GlyphBitmap out;
  out.left = placed.left;
  out.top = placed.top;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.coverage.assign(width * height, 0);
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.rows = out.height;
  bitmap.width = out.width;
  bitmap.pitch = static_cast<int>(out.width);
  bitmap.buffer = out.coverage.data();
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  bitmap.num_grays = 256;
  FT_Raster_Params params{};
  params.target = &bitmap;
  params.source = placed.outline;
  params.flags = FT_RASTER_FLAG_AA;
  if (FT_Outline_Render(library, placed.outline, &params) != 0) return std::nullopt;
  return out;
}

}  // namespace

namespace {

template <class Emit>
void for_each_pixel(const GlyphBitmap& bitmap, const PlacedGlyph& g, Emit&& emit) {
  for (std::uint32_t j = 0; j < bitmap.height; ++j) {
    for (std::uint32_t i = 0; i < bitmap.width; ++i) {
      float x = static_cast<float>(bitmap.left + i);
      float y = static_cast<float>(bitmap.top + j);
      if (g.rotate_about) {
        const float cx = g.rotate_about->x;
        const float cy = g.rotate_about->y;
        const float nx = cx - (y - cy);
        const float ny = cy + (x - cx);
        x = nx;
        y = ny;
      }
      emit(x, y, static_cast<float>(bitmap.coverage[static_cast<std::size_t>(j) * bitmap.width + i]) / 255.0f);
    }
  }
}

}  // namespace

void TextLayout::draw_points(base::FunctionRef<void(float, float, float)> f) const {
  for (const auto& g : glyphs_) {
    if (g.face >= faces_->faces.size()) continue;
    const auto placed = place_outline(*faces_->faces[g.face], g);
    if (!placed) continue;
    const auto bitmap = rasterise(faces_->library, *placed);
    if (!bitmap) continue;
    for_each_pixel(*bitmap, g, [&](float x, float y, float c) { f(x, y, c); });
  }
}

void TextLayout::draw_in(base::FunctionRef<void(std::int32_t, std::int32_t, float)> f, float dx, float dy,
                         float clip_width, float clip_height) const {
  for (const auto& g : glyphs_) {
    if (g.face >= faces_->faces.size()) continue;
    if (!g.rotate_about) {
      const float m = std::max(g.scale.x, g.scale.y);
      const float x = g.position.x + dx;
      const float y = g.position.y + dy;
      if (x - m > clip_width || y - 2 * m > clip_height || x + 2 * m < 0 || y + m < 0) continue;
    }
    const auto placed = place_outline(*faces_->faces[g.face], g);
    if (!placed) continue;
    if (!g.rotate_about) {
      if (static_cast<float>(placed->right) + dx < 0 || static_cast<float>(placed->left) + dx > clip_width ||
          static_cast<float>(placed->bottom) + dy < 0 || static_cast<float>(placed->top) + dy > clip_height) {
        continue;
      }
    }
    const auto bitmap = rasterise(faces_->library, *placed);
    if (!bitmap) continue;
    for_each_pixel(*bitmap, g, [&](float x, float y, float c) { f(to_i32(x + dx), to_i32(y + dy), c); });
  }
}

std::vector<std::string> grapheme_split(std::string_view text) {
  const std::u32string chars = decode_utf8(text, text.size());
  std::vector<std::string> out;
  for (const auto& [begin, end] : grapheme_clusters(chars)) {
    std::string cluster;
    for (std::size_t i = begin; i < end; ++i) base::append_utf8(cluster, chars[i]);
    out.push_back(std::move(cluster));
  }
  return out;
}

}  // namespace osprane::text
