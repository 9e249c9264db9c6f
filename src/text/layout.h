// Text set in the built-in fonts at a pixel size, as positioned glyphs
// with the pixel extent of the block, then rasterised pixel by pixel into
// a caller's function that does the blending. Lines break only at line
// feeds; there is no wrapping, alignment or bidirectional reordering.
//
// Horizontal text runs left to right, one character after another, each in
// the first face that has a glyph for it, with the face's pair kerning.
// Vertical text is set in square cells top to bottom in columns that run
// right to left; CJK cells are shaped top to bottom so the faces' vertical
// alternates are used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "text/fonts.h"

namespace osprane::text {

// Texts longer than this many characters are cut before any work.
inline constexpr std::size_t MAX_TEXT_CHARS = 4000;

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PlacedGlyph {
  std::uint32_t face = 0;  // index into the layout's faces
  std::uint16_t id = 0;    // glyph id in that face
  Point scale;             // both equal the layout size, in pixels
  Point position;          // the glyph's origin on its baseline
  // When present, the glyph is drawn turned a quarter turn clockwise about
  // this point (dashes and the long-vowel mark in vertical text).
  std::optional<Point> rotate_about;
  friend bool operator==(const PlacedGlyph&, const PlacedGlyph&) = default;
};

// Parsed faces of one layout; owned by it.
struct LayoutFaces;

class TextLayout {
 public:
  // Nothing for an empty text, a size that is not a finite number above 0,
  // or when no face parses. Only the first MAX_TEXT_CHARS characters count.
  static std::optional<TextLayout> create(std::string_view text, bool vertical, std::span<const BuiltinFont> fonts,
                                          float size);

  TextLayout(TextLayout&&) noexcept;
  TextLayout& operator=(TextLayout&&) noexcept;
  ~TextLayout();

  float width() const { return width_; }
  float height() const { return height_; }
  const std::vector<PlacedGlyph>& glyphs() const { return glyphs_; }
  // The layout's faces: the primary face first, then the table's faces in
  // the order they are tried.
  std::size_t face_count() const;
  const BuiltinFont& face_font(std::size_t face) const;

  // f(x, y, coverage) for every pixel of every drawn glyph's pixel box, in
  // layout space (coverage may be 0; about 0..1).
  void draw_points(base::FunctionRef<void(float, float, float)> f) const;

  // f(x, y, coverage) with the layout pixel moved by (dx, dy) and truncated
  // to integers. Glyphs that cannot reach (0, 0)..(clip_width, clip_height)
  // are skipped; the pixels of drawn glyphs are not clipped.
  void draw_in(base::FunctionRef<void(std::int32_t, std::int32_t, float)> f, float dx, float dy, float clip_width,
               float clip_height) const;

 private:
  TextLayout();
  std::unique_ptr<LayoutFaces> faces_;
  std::vector<PlacedGlyph> glyphs_;
  float width_ = 0;
  float height_ = 0;
};

// The text (UTF-8, each byte of an invalid sequence read as U+FFFD) cut
// into extended grapheme clusters, each as UTF-8.
std::vector<std::string> grapheme_split(std::string_view text);

}  // namespace osprane::text
