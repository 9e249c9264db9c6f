// The parsed faces of one layout and the shaping of one vertical cell,
// shared by the layout and its tests.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "text/fonts.h"
#include "text/layout.h"

namespace osprane::text {

struct ParsedFace {
  ParsedFace() = default;
  ParsedFace(const ParsedFace&) = delete;
  ParsedFace& operator=(const ParsedFace&) = delete;
  ~ParsedFace();

  FT_Face face = nullptr;
  BuiltinFont font;
  float ascender = 0;   // font units
  float descender = 0;  // font units, negative
  // The shaper's view of the face (vertical layouts only); null when the
  // shaper cannot read it.
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;

  // 0 when the face has no glyph for c.
  std::uint32_t glyph_for(char32_t c) const;
  // Horizontal advance in font units (0 when there is none).
  float advance(std::uint32_t glyph) const;
  // Pair kerning from the legacy 'kern' table, font units.
  float kerning(std::uint32_t left, std::uint32_t right) const;
};

struct LayoutFaces {
  LayoutFaces() = default;
  LayoutFaces(const LayoutFaces&) = delete;
  LayoutFaces& operator=(const LayoutFaces&) = delete;
  ~LayoutFaces();

  FT_Library library = nullptr;
  std::vector<std::unique_ptr<ParsedFace>> faces;
};

// The primary face, the table's CJK faces (Gothic before Mincho), then the
// other non-Latin faces; faces that do not parse are left out.
std::unique_ptr<LayoutFaces> parse_faces(std::span<const BuiltinFont> fonts);

// The shaper's data for every face it can read.
void build_shaping(LayoutFaces& faces);

// One shaped cell at (x, y): top to bottom when `upright`, else left to
// right; nothing when the face has no shaper data, the shaper returned no
// glyphs, or one of them is missing.
std::optional<std::vector<PlacedGlyph>> cell_glyphs(const ParsedFace& face, std::u32string_view cluster, bool upright,
                                                    float size, float x, float y);

}  // namespace osprane::text
