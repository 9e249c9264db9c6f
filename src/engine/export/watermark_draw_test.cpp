#include "engine/export/watermark_draw.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "codecs/encode.h"
#include "codecs/encode_png.h"
#include "text/fonts.h"
#include "text/layout.h"

namespace osprane::engine::exporting {
namespace {

namespace fs = std::filesystem;
using raster::Image;
using raster::Rgba8;

#define REQUIRE_FONT()                                                                       \
  if (text::primary_font().data.empty()) GTEST_SKIP() << "the Inter font (fonts-inter) is not installed"

Image<Rgba8> grey(std::size_t w, std::size_t h, std::uint8_t alpha = 200) {
  Image<Rgba8> img;
  img.width = w;
  img.height = h;
  img.pixels = raster::PixelList<Rgba8>(w * h, Rgba8{100, 110, 120, alpha});
  // A gradient, so a wrong blend cannot hide behind a flat colour.
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) img.pixels[y * w + x][0] = static_cast<std::uint8_t>((x + y) % 256);
  }
  return img;
}

// The box of pixels that differ between two images: x0, y0, x1, y1 (exclusive); none when equal.
std::optional<std::array<std::size_t, 4>> changed_box(const Image<Rgba8>& a, const Image<Rgba8>& b) {
  std::optional<std::array<std::size_t, 4>> box;
  for (std::size_t y = 0; y < a.height; ++y) {
    for (std::size_t x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      if (!box) box = std::array<std::size_t, 4>{x, y, x + 1, y + 1};
      auto& r = *box;
      r[0] = std::min(r[0], x);
      r[1] = std::min(r[1], y);
      r[2] = std::max(r[2], x + 1);
      r[3] = std::max(r[3], y + 1);
    }
  }
  return box;
}

Watermark text_mark(std::string text) {
  Watermark m;
  m.text = std::move(text);
  return m;
}

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("osprane-wm-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code e;
    fs::remove_all(path, e);
  }
};

void write_png(const fs::path& path, const Image<Rgba8>& img) {
  auto bytes = codecs::encode::encode_png(codecs::EncodeImage::rgba8(img), {});
  ASSERT_TRUE(bytes);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<std::streamsize>(bytes->size()));
}

Image<Rgba8> solid(std::size_t w, std::size_t h, Rgba8 colour) {
  Image<Rgba8> img;
  img.width = w;
  img.height = h;
  img.pixels = raster::PixelList<Rgba8>(w * h, colour);
  return img;
}

TEST(WatermarkColour, SrgbInOutputSpaces) {
  using pipeline::output::OutputSpace;
  EXPECT_EQ(srgb8_in(OutputSpace::DisplayP3, std::array<std::uint8_t, 3>{255, 0, 0}),
            (std::array<std::uint8_t, 3>{234, 51, 35}));
  EXPECT_EQ(srgb8_in(OutputSpace::DisplayP3, 0x0000FFu), 0x2333EAu);
  EXPECT_EQ(srgb8_in(OutputSpace::Srgb, std::array<std::uint8_t, 3>{1, 2, 3}), (std::array<std::uint8_t, 3>{1, 2, 3}));
  for (auto space : pipeline::output::ALL_OUTPUT_SPACES) {
    // White and black stay white and black in every space.
    EXPECT_EQ(srgb8_in(space, std::array<std::uint8_t, 3>{255, 255, 255}), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(srgb8_in(space, std::array<std::uint8_t, 3>{0, 0, 0}), (std::array<std::uint8_t, 3>{0, 0, 0}));
  }
}

TEST(WatermarkText, ChangesOnlyInsideTheMarksBox) {
  REQUIRE_FONT();
  const auto plain = grey(600, 400);
  for (Anchor anchor : {Anchor::BottomRight, Anchor::TopLeft, Anchor::Center, Anchor::Top}) {
    auto marked = plain;
    Watermark m = text_mark("  Osprane 2026  ");
    m.anchor = anchor;
    m.size = 0.08f;
    blend_watermark(marked, m, 1.0f);
    const auto box = changed_box(plain, marked);
    ASSERT_TRUE(box);
    // Where the mark should sit: the layout of the trimmed text at the pixel size.
    const float px = 0.08f * 400;
    const auto layout = text::TextLayout::create("Osprane 2026", false, text::builtin_fonts(), px);
    ASSERT_TRUE(layout);
    const float inset = 0.025f * 400;
    const float shadow = std::max(px * 0.05f, 1.0f);
    float x = 0;
    float y = 0;
    switch (anchor) {
      case Anchor::BottomRight: x = 600 - inset - layout->width(); y = 400 - inset - layout->height(); break;
      case Anchor::TopLeft: x = inset; y = inset; break;
      case Anchor::Center: x = (600 - layout->width()) / 2; y = (400 - layout->height()) / 2; break;
      default: x = (600 - layout->width()) / 2; y = inset; break;
    }
    const auto& r = *box;
    EXPECT_GE(static_cast<float>(r[0]), std::floor(x) - 1);
    EXPECT_GE(static_cast<float>(r[1]), std::floor(y) - 1);
    EXPECT_LE(static_cast<float>(r[2]), x + layout->width() + shadow + 2);
    EXPECT_LE(static_cast<float>(r[3]), y + layout->height() + shadow + 2);
    // It is really there, not a speck.
    EXPECT_GT(r[2] - r[0], static_cast<std::size_t>(layout->width() * 0.8f));
    for (std::size_t i = 0; i < plain.pixels.size(); ++i) ASSERT_EQ(marked.pixels[i][3], plain.pixels[i][3]);
  }
}

TEST(WatermarkText, OpacityZeroAndBlankTextDrawNothing) {
  REQUIRE_FONT();
  const auto plain = grey(200, 100);
  auto img = plain;
  Watermark m = text_mark("Hello");
  m.opacity = 0;
  blend_watermark(img, m);
  EXPECT_EQ(img, plain);
  blend_watermark(img, text_mark("   "));
  EXPECT_EQ(img, plain);
  Image<Rgba8> empty;
  blend_watermark(empty, text_mark("Hello"));  // a zero-sized target is left alone
}

TEST(WatermarkText, FullOpacityWritesTheColourExactly) {
  REQUIRE_FONT();
  auto img = grey(400, 200);
  Watermark m = text_mark("IIIIIIII");
  m.opacity = 1;
  m.shadow = false;
  m.size = 0.4f;
  m.color = {10, 200, 30};
  blend_watermark(img, m);
  std::size_t exact = 0;
  for (const auto& p : img.pixels) exact += (p[0] == 10 && p[1] == 200 && p[2] == 30);
  EXPECT_GT(exact, 200u);
}

TEST(WatermarkText, EquivalentRecordsDrawAlike) {
  REQUIRE_FONT();
  const auto plain = grey(300, 200);
  struct Pair {
    const char* what;
    Watermark a;
    Watermark b;
  };
  std::vector<Pair> pairs;
  {
    Watermark a = text_mark("Mark"), b = a;
    a.rotation = 45;
    pairs.push_back({"rotation 45 draws unturned", a, b});
  }
  {
    Watermark a = text_mark("Mark"), b = a;
    a.rotation = 360;
    pairs.push_back({"rotation 360 draws unturned", a, b});
  }
  {
    Watermark a = text_mark("Mark"), b = a;
    a.inset_x = 0.9f;
    b.inset_x = 0.4f;
    pairs.push_back({"insetX beyond 0.4 behaves as 0.4", a, b});
  }
  {
    Watermark a = text_mark("Mark"), b = a;
    a.anchor = b.anchor = Anchor::Center;
    a.inset_x = a.inset_y = 0;
    b.inset_x = b.inset_y = 0.3f;
    pairs.push_back({"center ignores the insets", a, b});
  }
  {
    Watermark a = text_mark("Mark"), b = a;
    a.anchor = b.anchor = Anchor::Top;
    a.inset_x = 0;
    b.inset_x = 0.3f;
    pairs.push_back({"top ignores insetX", a, b});
  }
  {
    Watermark a = text_mark("Mark"), b = a;
    a.image = "   ";
    pairs.push_back({"an image of spaces is no logo", a, b});
  }
  {
    Watermark a = text_mark("Mark"), b = a;
    a.size = 0;
    b.size = 0.005f;
    pairs.push_back({"size 0 is clamped", a, b});
  }
  for (const auto& p : pairs) {
    auto x = plain;
    auto y = plain;
    blend_watermark(x, p.a);
    blend_watermark(y, p.b);
    EXPECT_EQ(x, y) << p.what;
    EXPECT_NE(x, plain) << p.what;
  }
}

TEST(WatermarkText, SmallSizesKeepASixPixelMinimum) {
  REQUIRE_FONT();
  // size 0 on 1000 x 800 gives 6 px text: the same as 6 / 800 exactly.
  const auto plain = grey(1000, 800);
  auto a = plain;
  auto b = plain;
  Watermark m = text_mark("Tiny");
  m.size = 0;
  blend_watermark(a, m);
  m.size = 6.0f / 800.0f;
  blend_watermark(b, m);
  EXPECT_EQ(a, b);
  const auto box = changed_box(plain, a);
  ASSERT_TRUE(box);
  EXPECT_LE((*box)[3] - (*box)[1], 9u);
}

TEST(WatermarkText, QuarterTurnReadsTopToBottom) {
  REQUIRE_FONT();
  const auto plain = grey(400, 400);
  // The row carrying the most ink, as a fraction of the changed box's height:
  // the tall I leads the text, so after a clockwise quarter turn its stem
  // lies across the top of the box, and after three quarters at the bottom.
  auto heaviest_row = [&](std::uint16_t rotation) {
    auto img = plain;
    Watermark m = text_mark("I.........");
    m.rotation = rotation;
    m.anchor = Anchor::Center;
    m.shadow = false;
    m.size = 0.1f;
    blend_watermark(img, m);
    const auto box = changed_box(plain, img);
    EXPECT_TRUE(box);
    if (!box) return -1.0;
    EXPECT_GT((*box)[3] - (*box)[1], 2 * ((*box)[2] - (*box)[0])) << rotation;
    std::size_t best_row = 0;
    std::size_t best = 0;
    for (std::size_t y = (*box)[1]; y < (*box)[3]; ++y) {
      std::size_t n = 0;
      for (std::size_t x = (*box)[0]; x < (*box)[2]; ++x) n += img.at(x, y) != plain.at(x, y);
      if (n > best) {
        best = n;
        best_row = y;
      }
    }
    return static_cast<double>(best_row - (*box)[1]) / static_cast<double>((*box)[3] - (*box)[1]);
  };
  EXPECT_LT(heaviest_row(90), 0.25);
  EXPECT_GT(heaviest_row(270), 0.75);
}

TEST(WatermarkText, ShadowDrawsBlackBeforeTheText) {
  REQUIRE_FONT();
  const auto plain = solid(300, 100, {128, 128, 128, 255});
  auto with = plain;
  auto without = plain;
  Watermark m = text_mark("Shadow");
  m.opacity = 1;
  m.size = 0.3f;
  blend_watermark(with, m);
  m.shadow = false;
  blend_watermark(without, m);
  std::size_t darker = 0;
  for (std::size_t i = 0; i < plain.pixels.size(); ++i) darker += with.pixels[i][0] < 128;
  EXPECT_GT(darker, 20u);
  for (const auto& p : without.pixels) EXPECT_GE(p[0], 128);
}

TEST(WatermarkText, PreviewScalesTheMinimums) {
  REQUIRE_FONT();
  const auto plain = grey(250, 200);
  auto a = plain;
  auto b = plain;
  Watermark m = text_mark("Preview");
  draw_watermark_preview(a, m, 800);  // k = 200 / 800
  blend_watermark(b, m, 0.25f);
  EXPECT_EQ(a, b);
  auto c = plain;
  auto d = plain;
  draw_watermark_preview(c, m, 0);
  blend_watermark(d, m, 1.0f);
  EXPECT_EQ(c, d);
}

TEST(WatermarkText, DrawInStaysInsideItsRectangle) {
  REQUIRE_FONT();
  const auto plain = grey(300, 300);
  auto canvas = plain;
  Watermark m = text_mark("Slide text that runs long");
  m.size = 0.3f;
  draw_watermark_in(canvas, m, 50, 60, 120, 100);
  const auto box = changed_box(plain, canvas);
  ASSERT_TRUE(box);
  EXPECT_GE((*box)[0], 50u);
  EXPECT_GE((*box)[1], 60u);
  EXPECT_LE((*box)[2], 170u);
  EXPECT_LE((*box)[3], 160u);
  // A rectangle hanging off the canvas is clipped to it.
  auto edge = plain;
  draw_watermark_in(edge, m, 250, -40, 200, 100);
  draw_watermark_in(edge, m, std::numeric_limits<std::int64_t>::max() - 5, 0, 200, 100);
}

TEST(WatermarkDeep, SixteenBitAndFloatBlends) {
  TempDir dir;
  const auto logo = dir.path / "red.png";
  write_png(logo, solid(8, 8, {255, 0, 0, 255}));
  Watermark m;
  m.image = logo.string();
  m.image_width = 1;
  m.opacity = 1;
  m.anchor = Anchor::TopLeft;

  pipeline::output::DeepImage u16;
  u16.width = 8;
  u16.height = 8;
  u16.samples = pipeline::output::DeepImage::U16(8 * 8 * 3, 1000);
  draw_watermark_deep(u16, m);
  const auto& s = std::get<pipeline::output::DeepImage::U16>(u16.samples);
  EXPECT_EQ(s[0], 65535);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 0);

  pipeline::output::DeepImage f32;
  f32.width = 8;
  f32.height = 8;
  f32.space = pipeline::output::OutputSpace::Srgb;
  f32.samples = pipeline::output::DeepImage::F32(8 * 8 * 3, 0.5f);
  m.opacity = 0.5f;
  draw_watermark_deep(f32, m);
  const auto& f = std::get<pipeline::output::DeepImage::F32>(f32.samples);
  EXPECT_FLOAT_EQ(f[0], 0.75f);
  EXPECT_FLOAT_EQ(f[1], 0.25f);

  // Short sample lists are never written past.
  pipeline::output::DeepImage short_list;
  short_list.width = 8;
  short_list.height = 8;
  short_list.samples = pipeline::output::DeepImage::U16(10, 0);
  draw_watermark_deep(short_list, m);
}

TEST(WatermarkLogo, SizeAndPlacement) {
  TempDir dir;
  const auto square = dir.path / "square.png";
  write_png(square, solid(10, 10, {0, 0, 255, 255}));
  const auto tall = dir.path / "tall.png";
  write_png(tall, solid(2, 20, {0, 255, 0, 255}));
  const auto plain = solid(200, 100, {50, 50, 50, 77});

  struct Case {
    const char* what;
    fs::path logo;
    float image_width;
    Anchor anchor;
    float inset_x;
    std::array<std::size_t, 4> box;
  };
  const Case cases[] = {
      {"20 px logo top left", square, 0.1f, Anchor::TopLeft, 0, {0, 0, 20, 20}},
      {"imageWidth 0 is 1 % of the width", square, 0, Anchor::TopLeft, 0, {0, 0, 2, 2}},
      {"as wide as the image at topRight starts at 0", square, 1, Anchor::TopRight, 0.1f, {0, 0, 200, 100}},
      {"a tall logo is squashed to the height", tall, 0.05f, Anchor::BottomRight, 0, {190, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    auto img = plain;
    Watermark m;
    m.image = "  " + c.logo.string() + " ";
    m.text = "ignored";
    m.image_width = c.image_width;
    m.anchor = c.anchor;
    m.inset_x = c.inset_x;
    m.inset_y = 0;
    m.opacity = 1;
    blend_watermark(img, m);
    const auto box = changed_box(plain, img);
    ASSERT_TRUE(box) << c.what;
    EXPECT_EQ(*box, c.box) << c.what;
    for (const auto& p : img.pixels) ASSERT_EQ(p[3], 77) << c.what;
  }
}

TEST(WatermarkLogo, TransparentPixelsAndOutputSpace) {
  TempDir dir;
  auto art = solid(4, 4, {255, 0, 0, 0});
  art.at(1, 1) = {255, 0, 0, 255};
  const auto path = dir.path / "dot.png";
  write_png(path, art);
  const auto plain = solid(4, 4, {9, 9, 9, 255});
  auto img = plain;
  Watermark m;
  m.image = path.string();
  m.image_width = 1;
  m.anchor = Anchor::TopLeft;
  m.inset_x = m.inset_y = 0;
  m.opacity = 1;
  m.output_space = pipeline::output::OutputSpace::DisplayP3;
  blend_watermark(img, m);
  EXPECT_EQ(img.at(1, 1), (Rgba8{234, 51, 35, 255}));
  EXPECT_EQ(img.at(3, 3), (Rgba8{9, 9, 9, 255}));
}

TEST(WatermarkLogo, UnreadableLogoWarnsAndDrawsNothing) {
  REQUIRE_FONT();
  std::vector<std::string> warnings;
  auto previous = base::set_log_sink([&](base::LogLevel, std::string_view target, std::string_view message) {
    if (target == "osprane_engine::export") warnings.emplace_back(message);
  });
  const auto plain = grey(100, 100);
  auto img = plain;
  Watermark m = text_mark("text is not drawn in its place");
  m.image = " /nonexistent/logo.png";
  blend_watermark(img, m);
  base::set_log_sink(previous);
  EXPECT_EQ(img, plain);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "watermark: can't read  /nonexistent/logo.png");

  TempDir dir;
  const auto junk = dir.path / "junk.png";
  std::ofstream(junk) << "not an image";
  EXPECT_FALSE(watermark_logo(junk.string()));
  const auto read = read_graphic(junk.string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("can't decode " + junk.string() + ": ", 0), 0u) << read.error();
  const auto missing = read_graphic((dir.path / "none.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("can't read ", 0), 0u);
}

TEST(WatermarkLogo, CacheFollowsTheModificationTime) {
  TempDir dir;
  const auto path = dir.path / "logo.png";
  write_png(path, solid(3, 3, {1, 2, 3, 255}));
  const auto first = watermark_logo(path.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(watermark_logo(path.string()), first);  // shared, not decoded again
  write_png(path, solid(5, 5, {4, 5, 6, 255}));
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  const auto second = watermark_logo(path.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width, 5u);
}

}  // namespace
}  // namespace osprane::engine::exporting
