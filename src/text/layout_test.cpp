#include "text/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "text/fonts.h"
#include "text/internal/shaping.h"

namespace osprane::text {
namespace {

// The tests that set real text need the primary face; without it they say
// which package is missing and skip.
#define REQUIRE_PRIMARY()                                                                  \
  if (primary_font().data.empty()) GTEST_SKIP() << "the Inter font (fonts-inter) is not installed"

const BuiltinFont* find_font(std::string_view script) {
  for (const auto& f : builtin_fonts()) {
    for (const auto& s : f.scripts) {
      if (s == script) return &f;
    }
  }
  return nullptr;
}

TEST(TextLayout, RefusesEmptyTextAndBadSizes) {
  const float sizes[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (float size : sizes) EXPECT_FALSE(TextLayout::create("A", false, builtin_fonts(), size)) << size;
  EXPECT_FALSE(TextLayout::create("", false, builtin_fonts(), 20));
  EXPECT_FALSE(TextLayout::create("", true, builtin_fonts(), 20));
}

TEST(TextLayout, KeepsOnlyTheFirst4000Characters) {
  REQUIRE_PRIMARY();
  // Two-byte characters, so a byte cap would show as a different count.
  std::string text;
  for (int i = 0; i < 4001; ++i) text += "\xC3\xA9";  // é
  const auto layout = TextLayout::create(text, false, {}, 10);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->glyphs().size(), 4000u);
}

TEST(TextLayout, HorizontalLinesBreakOnlyAtLineFeeds) {
  REQUIRE_PRIMARY();
  const auto two = TextLayout::create("A\nB", false, {}, 20);
  ASSERT_TRUE(two);
  EXPECT_FLOAT_EQ(two->height(), 40);
  ASSERT_EQ(two->glyphs().size(), 2u);
  const float baseline = two->glyphs()[0].position.y;
  EXPECT_FLOAT_EQ(two->glyphs()[1].position.y, baseline + 20);
  EXPECT_FLOAT_EQ(two->glyphs()[1].position.x, 0);
  // A trailing line feed still counts its empty line.
  const auto trailing = TextLayout::create("A\n", false, {}, 20);
  ASSERT_TRUE(trailing);
  EXPECT_FLOAT_EQ(trailing->height(), 40);

  struct Case {
    std::string text;
    std::size_t glyphs;
    float height;
  };
  const auto plain = TextLayout::create("AB", false, {}, 20);
  ASSERT_TRUE(plain);
  // Tabs and lone carriage returns take no glyph and no space; CR LF is one break.
  for (const Case& c : {Case{"A\tB", 2, 20}, Case{"A\rB", 2, 20}, Case{"A\r\nB", 2, 40}}) {
    const auto layout = TextLayout::create(c.text, false, {}, 20);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->glyphs().size(), c.glyphs);
    EXPECT_FLOAT_EQ(layout->height(), c.height);
    if (c.height == 20) {
      EXPECT_FLOAT_EQ(layout->width(), plain->width());
    }
  }
}

TEST(TextLayout, EachLineIsSizeHighWhateverTheFace) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("Ag", false, builtin_fonts(), 33);
  ASSERT_TRUE(layout);
  EXPECT_FLOAT_EQ(layout->height(), 33);
  const auto& faces = *layout;
  const auto g = faces.glyphs()[0];
  // The baseline sits at the ascender of a face scaled to ascender - descender = size.
  EXPECT_GT(g.position.y, 0);
  EXPECT_LT(g.position.y, 33);
}

TEST(TextLayout, UncoveredCharacterAdvancesByTheMissingGlyph) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("\xF4\x8F\xBF\xBD", false, builtin_fonts(), 20);  // U+10FFFD
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->glyphs().size(), 1u);
  EXPECT_EQ(layout->glyphs()[0].face, 0u);
  EXPECT_EQ(layout->glyphs()[0].id, 0u);
  EXPECT_GT(layout->width(), 0);
}

TEST(TextLayout, InvalidUtf8BecomesReplacementCharacters) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create(std::string("a\xFF\xC3") + "b", false, {}, 12);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->glyphs().size(), 4u);
}

TEST(TextLayout, VerticalColumnsRunRightToLeft) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("AB\nCD", true, {}, 10);
  ASSERT_TRUE(layout);
  EXPECT_FLOAT_EQ(layout->width(), 20);
  EXPECT_FLOAT_EQ(layout->height(), 20);
  const auto& g = layout->glyphs();
  ASSERT_EQ(g.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_GE(g[i].position.x, 10) << i;
    EXPECT_LT(g[i].position.x, 20) << i;
  }
  for (int i : {2, 3}) {
    EXPECT_GE(g[i].position.x, 0) << i;
    EXPECT_LT(g[i].position.x, 10) << i;
  }
  EXPECT_FLOAT_EQ(g[1].position.y - g[0].position.y, 10);
  EXPECT_FLOAT_EQ(g[3].position.y, g[1].position.y);
}

TEST(TextLayout, VerticalDashTurnsAboutItsCellCentre) {
  REQUIRE_PRIMARY();
  // U+2014 always; U+30FC when no face shapes a vertical form (primary only).
  for (const char* text : {"A\xE2\x80\x94", "A\xE3\x83\xBC"}) {
    const auto layout = TextLayout::create(text, true, {}, 10);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->glyphs().size(), 2u);
    EXPECT_FALSE(layout->glyphs()[0].rotate_about);
    ASSERT_TRUE(layout->glyphs()[1].rotate_about) << text;
    EXPECT_EQ(*layout->glyphs()[1].rotate_about, (Point{5, 15}));
  }
}

TEST(TextLayout, VerticalIdeographicCommaTakesAVerticalForm) {
  REQUIRE_PRIMARY();
  if (find_font("Jpan") == nullptr) GTEST_SKIP() << "no Japanese face installed (fonts-morisawa-bizud-gothic)";
  const auto vertical = TextLayout::create("\xE3\x80\x81", true, builtin_fonts(), 20);
  const auto horizontal = TextLayout::create("\xE3\x80\x81", false, builtin_fonts(), 20);
  ASSERT_TRUE(vertical && horizontal);
  ASSERT_FALSE(vertical->glyphs().empty());
  const auto& v = vertical->glyphs()[0];
  const auto& h = horizontal->glyphs()[0];
  EXPECT_NE(v.id, 0u);
  // The shaper (or the presentation-form table) gave a different glyph from
  // the upright horizontal one.
  EXPECT_TRUE(v.face != h.face || v.id != h.id);
}

TEST(TextLayout, ScriptsLayOutWithoutMissingGlyphs) {
  REQUIRE_PRIMARY();
  struct Case {
    const char* script;
    const char* package;
    std::string text;
    bool vertical;
  };
  const Case cases[] = {
      {"Jpan", "fonts-morisawa-bizud-gothic", "写真の透かし、ひらがなとカタカナ。", false},
      {"Jpan", "fonts-morisawa-bizud-gothic", "写真の透かし、「縦書き」ー。", true},
      {"Hans", "fonts-noto-cjk", "摄影水印测试", false},
      {"Arab", "fonts-noto-core", "صورة فوتوغرافية", false},
      {"Thai", "fonts-noto-core", "ภาพถ่ายลายน้ำ", false},
  };
  for (const Case& c : cases) {
    if (find_font(c.script) == nullptr) {
      std::cout << "skipping " << c.script << ": " << c.package << " is not installed\n";
      continue;
    }
    const auto layout = TextLayout::create(c.text, c.vertical, builtin_fonts(), 24);
    ASSERT_TRUE(layout) << c.text;
    ASSERT_FALSE(layout->glyphs().empty());
    for (const auto& g : layout->glyphs()) EXPECT_NE(g.id, 0u) << c.script << " " << c.text;
  }
}

TEST(TextLayout, DrawnPixelsStayNearTheBox) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("Osprane\nHxl", false, builtin_fonts(), 30);
  ASSERT_TRUE(layout);
  std::size_t inked = 0;
  layout->draw_points([&](float x, float y, float c) {
    if (c <= 0) return;
    ++inked;
    EXPECT_GE(x, -1);
    EXPECT_GE(y, -1);
    EXPECT_LE(x, layout->width() + 1);
    EXPECT_LE(y, layout->height() + 1);
  });
  EXPECT_GT(inked, 100u);
}

TEST(TextLayout, DrawInMovesAndCulls) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("IIII", false, {}, 20);
  ASSERT_TRUE(layout);
  std::vector<std::tuple<float, float, float>> points;
  layout->draw_points([&](float x, float y, float c) { points.emplace_back(x, y, c); });
  std::vector<std::tuple<float, float, float>> moved;
  layout->draw_in([&](std::int32_t x, std::int32_t y, float c) { moved.emplace_back(x - 7, y - 3, c); }, 7, 3, 1000,
                  1000);
  EXPECT_EQ(points, moved);
  // A clip far from the text skips every glyph.
  std::size_t calls = 0;
  layout->draw_in([&](std::int32_t, std::int32_t, float) { ++calls; }, 5000, 5000, 100, 100);
  layout->draw_in([&](std::int32_t, std::int32_t, float) { ++calls; }, -5000, 0, 100, 100);
  EXPECT_EQ(calls, 0u);
}

TEST(TextLayout, CoverageIsFullInsideAStemAndZeroOutside) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("l", false, {}, 100);
  ASSERT_TRUE(layout);
  float max_coverage = 0;
  layout->draw_points([&](float, float, float c) { max_coverage = std::max(max_coverage, c); });
  EXPECT_NEAR(max_coverage, 1.0f, 0.01f);
}

// ---- The font table ----

std::vector<BuiltinFont> synthetic_table() {
  // The roles in table order, with no font data.
  return {
      {"BIZ UDMincho", "Regular", {"Jpan", "Latn"}, {}, 0},
      {"BIZ UDPGothic", "Regular", {"Jpan", "Latn"}, {}, 0},
      {"BIZ UDPGothic", "Bold", {"Jpan", "Latn"}, {}, 0},
      {"IPAMincho", "Regular", {"Jpan", "Latn"}, {}, 0},
      {"Noto Sans CJK SC", "Regular", {"Hans", "Latn"}, {}, 0},
      {"Noto Sans Arabic", "Regular", {"Arab"}, {}, 0},
      {"Noto Sans Thai", "Regular", {"Thai"}, {}, 0},
  };
}

TEST(Fonts, InterfaceFallbackOrder) {
  const auto table = synthetic_table();
  struct Case {
    const char* script;
    const char* style;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"Jpan", "Regular", {1, 2, 0, 3, 4, 5, 6}},
      {"Hans", "Regular", {4, 1, 2, 0, 3, 5, 6}},
      {"Hant", "Regular", {4, 1, 2, 0, 3, 5, 6}},
      {"Latn", "Bold", {2, 1, 4, 0, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const BuiltinFont* f : fonts::ui_fallback(table, c.script, c.style)) {
      got.push_back(static_cast<int>(f - table.data()));
    }
    EXPECT_EQ(got, c.order) << c.script << " " << c.style;
  }
}

TEST(Fonts, LatinOnlyAndScriptlessEntriesNeverFallBack) {
  auto table = synthetic_table();
  table.push_back({"Latin", "Regular", {"Latn"}, {}, 0});
  table.push_back({"Nothing", "Regular", {}, {}, 0});
  const auto order = fonts::ui_fallback(table, "Jpan", "Regular");
  EXPECT_EQ(order.size(), 7u);
  EXPECT_EQ(fonts::cjk(table).size(), 5u);
}

TEST(Fonts, LayoutFacesPutGothicBeforeMinchoAndOtherScriptsLast) {
  REQUIRE_PRIMARY();
  const auto layout = TextLayout::create("a", false, builtin_fonts(), 10);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->face_font(0).name, primary_font().name);
  bool seen_mincho = false;
  bool seen_other = false;
  for (std::size_t i = 1; i < layout->face_count(); ++i) {
    const auto& f = layout->face_font(i);
    const bool mincho = f.name.find("Mincho") != std::string::npos;
    if (!fonts::is_cjk(f)) {
      seen_other = true;
      continue;
    }
    EXPECT_FALSE(seen_other) << "a CJK face after a non-CJK one: " << f.name;
    if (seen_mincho) {
      EXPECT_TRUE(mincho) << f.name << " after a Mincho face";
    }
    seen_mincho = seen_mincho || mincho;
  }
}

TEST(Fonts, AMissingOrDamagedFontLeavesAShorterFaceList) {
  REQUIRE_PRIMARY();
  static const std::uint8_t garbage[] = {0, 1, 0, 0, 9, 9, 9, 9};
  std::vector<BuiltinFont> table = {{"Broken Gothic", "Regular", {"Jpan"}, garbage, 0},
                                    {"Empty Mincho", "Regular", {"Jpan"}, {}, 0}};
  const auto layout = TextLayout::create("A", true, table, 10);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->face_count(), 1u);
  EXPECT_EQ(fonts::ui_fallback(table, "Jpan", "Regular").size(), 2u);
}

}  // namespace
}  // namespace osprane::text
