// Generated records of every kind: written, read back on all three paths and
// written again, the bytes must not change; every writer target must agree.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/local/mask.h"
#include "develop/local/red_eye.h"
#include "develop/local/spot.h"
#include "develop/local/testing/json_paths.h"
#include "json/codec.h"

namespace osprane::develop::settings {
namespace {

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  // Ordinary values most of the time, with signed zeros, whole numbers and
  // extreme magnitudes mixed in.
  double f64() {
    static constexpr double kSpecial[] = {0.0,     -0.0,     1.0,       -1.0,     100.0,   0.1,
                                          1e15,    1e16,     1e21,      -1e21,    1e-5,    1e-6,
                                          1.5e-7,  1e300,    -1e-300,   5e-324,   -5e-324, 2.2250738585072014e-308,
                                          1.7976931348623157e308, -1.7976931348623157e308, 123456789.125, 0.000123};
    switch (below(4)) {
      case 0: return kSpecial[below(std::size(kSpecial))];
      case 1: return static_cast<double>(static_cast<int>(below(401)) - 200);
      case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_),
                                static_cast<int>(below(2000)) - 1000);
      default: return std::uniform_real_distribution<double>(-2, 2)(rng_);
    }
  }
  float f32() {
    static constexpr float kSpecial[] = {0.0f, -0.0f, 1.0f, 0.1f, 0.5f, 1e-45f, -1e-45f, 3.4028235e38f, 1e-7f, 16777217.0f};
    if (coin()) return kSpecial[below(std::size(kSpecial))];
    return std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng_);
  }
  std::uint32_t u32() {
    if (coin()) return static_cast<std::uint32_t>(below(3) == 0 ? 4294967295u : below(10));
    return static_cast<std::uint32_t>(rng_());
  }
  std::string text() {
    static constexpr std::string_view kPieces[] = {"a", "Sky", " ", "\"", "\\", "\t", "\n", "\x01", "\x1f",
                                                   "/", "\x7f", "é", "日本", "Mask 1", ""};
    std::string s;
    const std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) s += kPieces[below(std::size(kPieces))];
    return s;
  }
  geom::Point point() { return {f64(), f64()}; }
  std::vector<geom::Point> points(std::size_t max = 4) {
    std::vector<geom::Point> v(below(max + 1));
    for (auto& p : v) p = point();
    return v;
  }
  std::optional<geom::Point> maybe_point() { return coin() ? std::optional(point()) : std::nullopt; }

  SegMask seg() {
    SegMask m;
    m.side = u32();
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (std::size_t i = below(12); i > 0; --i) m.data += kAlphabet[below(kAlphabet.size())];
    if (coin()) m.rect = std::array<double, 4>{f64(), f64(), f64(), f64()};
    return m;
  }
  std::vector<SegMask> detail() {
    std::vector<SegMask> v(below(SegMask::kMaxDetail + 1));
    for (auto& m : v) m = seg();
    return v;
  }

  BrushStroke stroke() {
    BrushStroke s{points(), f64(), f64(), f64(), f64(), coin(), coin(), {}};
    s.pressure.resize(below(4));
    for (float& p : s.pressure) p = f32();
    return s;
  }

  MaskShape shape(std::size_t kind) {
    using S = MaskShape;
    switch (kind) {
      case 0: {
        S::Brush b;
        for (std::size_t i = below(3); i > 0; --i) b.strokes.push_back(stroke());
        return b;
      }
      case 1: return S::Linear{point(), point()};
      case 2: return S::Radial{point(), f64(), f64(), f64(), f64(), coin()};
      case 3: {
        S::ColorRange c;
        c.samples.resize(below(7));
        for (auto& s : c.samples) s = {f64(), f64(), f64()};
        c.refine = f64();
        return c;
      }
      case 4: return S::LuminanceRange{f64(), f64(), f64(), f64()};
      case 5: return S::DepthRange{f64(), f64(), f64()};
      case 6: return S::Subject{};
      case 7: return S::Sky{};
      case 8: return S::Background{};
      case 9: {
        S::Object o{points(), points(), std::nullopt, detail(), coin() ? 0.0 : f64()};
        if (coin()) o.seg = seg();
        return o;
      }
      case 10: {
        S::Prompt p{text(), std::nullopt, detail(), coin() ? -0.0 : f64()};
        if (coin()) p.seg = seg();
        return p;
      }
      case 11: {
        S::People p{u32(), {}};
        for (std::size_t i = below(4); i > 0; --i) p.parts.push_back(text());
        return p;
      }
      default: return S::Landscape{text()};
    }
  }
  MaskShape shape() { return shape(below(MaskShape::kTags.size())); }

  MaskComponent component() {
    MaskComponent c;
    if (coin()) c.name = text();
    c.op = static_cast<MaskOp>(below(3));
    c.invert = coin();
    c.shape = shape();
    return c;
  }

  LocalAdjustments adjust() {
    LocalAdjustments a;
    for (double* f : {&a.temp, &a.tint, &a.exposure, &a.contrast, &a.highlights, &a.shadows, &a.whites, &a.blacks,
                      &a.texture, &a.clarity, &a.dehaze, &a.hue, &a.saturation, &a.sharpness, &a.noise, &a.moire,
                      &a.defringe, &a.color_hue, &a.color_sat, &a.amount}) {
      if (coin()) *f = f64();
    }
    return a;
  }

  Mask mask() {
    Mask m;
    m.id = u32();
    m.name = text();
    m.visible = coin();
    m.invert = coin();
    for (std::size_t i = below(4); i > 0; --i) m.components.push_back(component());
    m.adjust = adjust();
    m.refine = coin() ? 0.0 : f64();
    return m;
  }

  Spot spot() {
    return Spot{static_cast<SpotMode>(below(4)), points(), f64(), f64(), f64(), maybe_point()};
  }

  RedEye red_eye() { return RedEye{point(), f64(), f64(), f64(), f64(), coin(), maybe_point()}; }

 private:
  std::mt19937_64 rng_;
};

// write -> read (three paths) -> write gives the same bytes, and the record
// read back equals the one written.
template <class T>
void expect_stable(const T& record) {
  const std::string text = testing::write_all_targets(record);
  const auto back = testing::read_three<T>(text);
  for (const auto* r : {&back.text, &back.tree, &back.buffered}) {
    ASSERT_TRUE(r->has_value()) << text << "\n" << r->error().display();
    EXPECT_EQ(**r, record) << text;
    EXPECT_EQ(json::to_text(**r), text);
  }
}

constexpr int kRounds = 150;

TEST(LocalRoundTrip, ShapesOfEveryKind) {
  Gen gen(1);
  for (std::size_t kind = 0; kind < MaskShape::kTags.size(); ++kind) {
    for (int i = 0; i < kRounds; ++i) {
      const MaskShape shape = gen.shape(kind);
      ASSERT_EQ(shape.index(), kind);
      expect_stable(shape);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LocalRoundTrip, StrokesComponentsAndSegmentations) {
  Gen gen(2);
  for (int i = 0; i < kRounds; ++i) {
    expect_stable(gen.stroke());
    expect_stable(gen.component());
    expect_stable(gen.seg());
    if (HasFatalFailure()) return;
  }
}

TEST(LocalRoundTrip, MasksSpotsAndRedEyes) {
  Gen gen(3);
  for (int i = 0; i < kRounds; ++i) {
    expect_stable(gen.mask());
    expect_stable(gen.adjust());
    expect_stable(gen.spot());
    expect_stable(gen.red_eye());
    if (HasFatalFailure()) return;
  }
  std::vector<Mask> masks;
  for (int i = 0; i < 20; ++i) masks.push_back(gen.mask());
  expect_stable(masks);
}

// A non-finite number anywhere used to make a stored document unreadable:
// it is written as null, which no number field accepts. Stored documents are
// written with the sanitising option, and then always read back.
TEST(LocalRoundTrip, StoredDocumentsWithNonFiniteNumbersStayReadable) {
  constexpr double kBad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  json::WriteOptions stored;
  stored.sanitise_non_finite = true;

  Gen gen(4);
  for (double bad : kBad) {
    Mask mask = gen.mask();
    mask.refine = bad;
    mask.adjust.exposure = bad;
    BrushStroke stroke = gen.stroke();
    stroke.size = bad;
    stroke.points.push_back({bad, 0.5});
    stroke.pressure.push_back(static_cast<float>(bad));
    mask.components.push_back({std::nullopt, MaskOp::Add, false, MaskShape::Brush{{stroke}}});
    mask.components.push_back({std::nullopt, MaskOp::Add, false, MaskShape::Radial{{0.5, bad}, bad, 1, bad, 0, false}});
    mask.components.push_back({std::nullopt, MaskOp::Add, false, MaskShape::ColorRange{{{bad, 0, 0}}, bad}});
    MaskShape::Object object{{{bad, bad}}, {}, SegMask{4, "AA==", std::array<double, 4>{0, bad, 1, 1}}, {}, bad};
    mask.components.push_back({"obj", MaskOp::Add, false, object});

    Spot spot = gen.spot();
    spot.size = bad;
    spot.source_offset = geom::Point{bad, bad};
    RedEye eye = gen.red_eye();
    eye.center.x = bad;
    eye.darken = bad;
    eye.catchlight = geom::Point{0, bad};

    // Without the option the documents are written but do not read back.
    EXPECT_FALSE(json::from_text<Mask>(json::to_text(mask)).has_value());
    EXPECT_FALSE(json::from_text<Spot>(json::to_text(spot)).has_value());
    EXPECT_FALSE(json::from_text<RedEye>(json::to_text(eye)).has_value());

    auto check = [&](const auto& record) {
      using T = std::remove_cvref_t<decltype(record)>;
      const std::string text = json::to_text(record, stored);
      base::Fnv hasher;
      json::write_text(hasher, record, stored);
      EXPECT_EQ(hasher.finish(), base::fnv1a64(text));
      const auto back = testing::read_three<T>(text);
      ASSERT_TRUE(back.text.has_value()) << text << "\n" << back.text.error().display();
      ASSERT_TRUE(back.tree.has_value()) << back.tree.error().display();
      ASSERT_TRUE(back.buffered.has_value()) << back.buffered.error().display();
      // The value tree holds the same record.
      const auto from_tree = json::from_value<T>(json::to_value(record, stored));
      ASSERT_TRUE(from_tree.has_value()) << from_tree.error().display();
      EXPECT_EQ(json::to_text(*from_tree), json::to_text(*back.text));
      // From then on the document is stable.
      const std::string again = json::to_text(*back.text, stored);
      EXPECT_EQ(json::to_text(json::from_text<T>(again).value(), stored), again);
    };
    check(mask);
    eye.catchlight.reset();
    spot.source_offset.reset();
    check(spot);
    check(eye);
  }
}

}  // namespace
}  // namespace osprane::develop::settings
