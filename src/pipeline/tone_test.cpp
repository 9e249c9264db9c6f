#include "pipeline/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/tone_json.h"

namespace osprane::pipeline::tone {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

Knots straight_knots() {
  Knots k;
  for (std::size_t i = 0; i < CAMERA_KNOTS; ++i) {
    const float x = 0.02f * static_cast<float>(i + 1);
    k[i] = {x, 0.9f * x / 0.64f};
  }
  return k;
}

TEST(ToneMapScene, NeutralSlidersAreTheExtendedReinhardCurve) {
  const ToneMap map = ToneMap::sdr(0, 0, 0);
  ASSERT_EQ(map.table.size(), TONE_N);
  const float w = GREY * std::exp2(2.9f);
  for (std::size_t i = 0; i < TONE_N; i += 37) {
    const float l = GREY * std::exp2(entry_ev(i)) * (1.0f + GREY / w);
    EXPECT_EQ(map.table[i], std::min(l * (1.0f + l / (w * w)) / (1.0f + l), 1.0f)) << i;
  }
  EXPECT_EQ(map.table.back(), 1.0f);
  EXPECT_EQ(map.chroma, NEUTRAL_CHROMA);
  EXPECT_EQ(entry_ev(0), -14.0f);
  EXPECT_EQ(entry_ev(TONE_N - 1), 10.0f);
}

TEST(ToneMapScene, HeadroomSanitisingAndRamp) {
  const ToneMap sdr = ToneMap::sdr(20, -30, 10);
  for (float h : {0.5f, NaN, INF, -INF}) EXPECT_EQ(ToneMap::hdr(20, -30, 10, h), sdr);
  const ToneMap hdr = ToneMap::hdr(20, -30, 10, 4.0f);
  const float k = 1.0f + 0.55f * 0.2f;
  for (std::size_t i = 0; i < TONE_N; ++i) {
    if (entry_ev(i) * k <= 1.5f) {
      EXPECT_EQ(hdr.table[i], sdr.table[i]) << i;
    }
    EXPECT_LE(hdr.table[i], 4.0f);
  }
  EXPECT_EQ(hdr.table.back(), 4.0f);
}

TEST(ToneMapScene, SlidersBendTheCurve) {
  const ToneMap base = ToneMap::sdr(0, 0, 0);
  const std::size_t grey = 2388;  // ev ~ 0
  const std::size_t dark = 1500;  // ev ~ -5.2
  EXPECT_GT(ToneMap::sdr(0, 0, 50).table[dark], base.table[dark]);
  EXPECT_LT(ToneMap::sdr(0, 0, -50).table[dark], base.table[dark]);
  EXPECT_GT(ToneMap::sdr(0, 50, 0).table[grey], base.table[grey]);
  EXPECT_LT(ToneMap::sdr(50, 0, 0).table[dark], base.table[dark]);
  // Crushed blacks keep 0 and 1 in place and stay monotone (up to the
  // single-precision noise of the soft maximum near black).
  const ToneMap crushed = ToneMap::sdr(0, 0, -100);
  EXPECT_NEAR(crushed.table.back(), 1.0f, 1e-6);
  EXPECT_GE(crushed.table.front(), 0.0f);
  for (std::size_t i = 1; i < TONE_N; ++i) ASSERT_GE(crushed.table[i], crushed.table[i - 1] - 1e-7f) << i;
}

TEST(ToneMapDisplay, NeutralIsTheIdentityWithAShoulder) {
  const ToneMap map = ToneMap::display_hdr(0, 0, 0, 1.0f);
  for (std::size_t i = 0; i < TONE_N; ++i) {
    const float l = entry_luminance(i);
    if (l <= 0.95f) {
      EXPECT_NEAR(map.table[i], l, 4e-6f * std::max(l, 1e-3f)) << i;
    }
    if (l >= 1.06f) {
      EXPECT_EQ(map.table[i], 0.99999994f) << i;
    }
    ASSERT_LE(map.table[i], 1.0f);
  }
  const ToneMap hdr = ToneMap::display_hdr(0, 0, 0, 8.0f);
  EXPECT_GT(hdr.table.back(), 7.0f);
  EXPECT_LE(hdr.table.back(), 8.0f);
  EXPECT_EQ(ToneMap::display_hdr(0, 0, 0, NaN), map);
}

TEST(ToneMapCamera, NeutralSlidersHoldTheCameraCurve) {
  const auto camera = CameraTone::from_knots(straight_knots());
  ASSERT_TRUE(camera);
  const ToneMap map = ToneMap::camera(*camera, -0.0, 0, 0);
  for (std::size_t i = 0; i < TONE_N; ++i) ASSERT_EQ(map.table[i], camera->apply(entry_luminance(i))) << i;
  const auto tinted = camera->with_chroma({1, 1.1f, 1.2f, 1, 1, 0.9f, 0.8f, 0.5f});
  ASSERT_TRUE(tinted);
  EXPECT_EQ(ToneMap::camera(*tinted, 10, 0, 0).chroma, tinted->chroma());
  // Sliders run the display curve after the camera curve.
  const ToneMap bent = ToneMap::camera(*camera, 40, 0, 0);
  const ToneMap display = ToneMap::display_hdr(40, 0, 0, 1.0f);
  EXPECT_EQ(bent.table[3000], display.apply(camera->apply(entry_luminance(3000))));
  const ToneMap hdr = ToneMap::camera_hdr(*camera, 0, 0, 0, 4.0f);
  EXPECT_EQ(hdr.table.back(), 4.0f);
  EXPECT_EQ(hdr.table[0], map.table[0]);
}

TEST(ToneMapLookup, BelowTheTableAndChroma) {
  const ToneMap map = ToneMap::sdr(0, 0, 0);
  EXPECT_EQ(map.apply(0.0f), 0.0f);
  EXPECT_EQ(map.apply(-1.0f), 0.0f);
  EXPECT_EQ(map.apply(GREY * std::exp2(-15.0f)), map.table[0] / 2);
  EXPECT_EQ(map.apply(GREY * TONE_MIN_GAIN), map.table[0]);
  EXPECT_EQ(map.apply(1e9f), map.table.back());
  EXPECT_NEAR(map.apply(entry_luminance(1000)), map.table[1000], 1e-6f * map.table[1000]);

  ToneMap c = map;
  c.chroma = {1, 1, 2, 2, 0.5f, 1, 1, 3};
  EXPECT_EQ(c.chroma_scale(2.5f / 7.0f), 2.0f);  // equal neighbours, exactly
  EXPECT_NEAR(c.chroma_scale(1.5f / 7.0f), 1.5f, 1e-6);
  EXPECT_EQ(c.chroma_scale(5.0f), 3.0f);
  EXPECT_EQ(c.chroma_scale(-1.0f), 1.0f);
}

TEST(CameraToneBuild, KnotRules) {
  EXPECT_TRUE(CameraTone::from_knots(straight_knots()));
  Knots k = straight_knots();
  k[0][0] = 0.0f;
  EXPECT_FALSE(CameraTone::from_knots(k)) << "first x 0";
  k = straight_knots();
  k[5][0] = k[4][0];
  EXPECT_FALSE(CameraTone::from_knots(k)) << "equal x";
  k = straight_knots();
  k[5][1] = k[4][1] - 0.001f;
  EXPECT_FALSE(CameraTone::from_knots(k)) << "falling y";
  k = straight_knots();
  k[31][1] = 1.0f;
  EXPECT_FALSE(CameraTone::from_knots(k)) << "y of 1";
  k = straight_knots();
  k[10][1] = NaN;
  EXPECT_FALSE(CameraTone::from_knots(k));
  k = straight_knots();
  k[5][1] = k[4][1];
  EXPECT_TRUE(CameraTone::from_knots(k)) << "equal y";
  const auto tone = CameraTone::from_knots(straight_knots());
  Chroma ok = NEUTRAL_CHROMA;
  ok[0] = 4.0f;
  ok[1] = -0.0f;
  EXPECT_TRUE(tone->with_chroma(ok));
  for (float bad : {4.0001f, -0.001f, NaN}) {
    Chroma c = NEUTRAL_CHROMA;
    c[3] = bad;
    EXPECT_FALSE(tone->with_chroma(c)) << bad;
  }
}

TEST(CameraToneApply, SegmentsAndShoulder) {
  const auto tone = CameraTone::from_knots(straight_knots());
  for (float x : {0.0f, -1.0f, NaN, INF}) EXPECT_EQ(tone->apply(x), 0.0f);
  for (const Knot& k : tone->knots()) EXPECT_FLOAT_EQ(tone->apply(k[0]), k[1]);
  EXPECT_FLOAT_EQ(tone->apply(0.01f), tone->knots()[0][1] / 2);
  float prev = tone->apply(0.64f);
  for (float x = 0.7f; x < 50.0f; x *= 1.5f) {
    const float y = tone->apply(x);
    EXPECT_GE(y, prev);
    // Far out the shoulder rounds to 1 in single precision.
    if (x < 2.0f) {
      EXPECT_LT(y, 1.0f);
    }
    EXPECT_LE(y, 1.0f);
    prev = y;
  }
  // A steep last segment leaves with slope 16, a flat one with 0.1.
  Knots steep = straight_knots();
  steep[31] = {steep[30][0] + 0.001f, steep[30][1] + 0.05f};
  const auto s = CameraTone::from_knots(steep);
  ASSERT_TRUE(s);
  const float x31 = steep[31][0], y31 = steep[31][1];
  EXPECT_NEAR((s->apply(x31 + 1e-4f) - y31) / 1e-4f, 16.0f, 0.2f);
  Knots flat = straight_knots();
  flat[31][1] = flat[30][1] + 1e-6f;
  const auto f = CameraTone::from_knots(flat);
  EXPECT_NEAR((f->apply(flat[31][0] + 1e-3f) - flat[31][1]) / 1e-3f, 0.1f, 0.01f);
}

TEST(CameraToneBuiltIn, ReadsTheEmbeddedDocument) {
  const auto& tone = sony_dro_off_tone();
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->knots()[0], (Knot{0.01655f, 0.01799f}));
  EXPECT_EQ(tone->knots()[31], (Knot{0.52622f, 0.80307f}));
  EXPECT_EQ(tone->chroma(), NEUTRAL_CHROMA);
  EXPECT_NEAR(tone->apply(0.18f), 0.44101f + (0.49407f - 0.44101f) * (0.18f - 0.17949f) / (0.20330f - 0.17949f),
              1e-6);
  EXPECT_EQ(&sony_dro_off_tone(), &tone);
}

TEST(CameraToneJson, WireFormAndRefusals) {
  const auto tone = *CameraTone::from_knots(straight_knots());
  const std::string text = json::to_text(tone);
  EXPECT_EQ(text.rfind("{\"knots\":[[0.02,", 0), 0u) << text;
  EXPECT_NE(text.find("],\"chroma\":[1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0]}"), std::string::npos) << text;
  EXPECT_EQ(json::from_text<CameraTone>(text).value(), tone);
  EXPECT_EQ(json::from_value<CameraTone>(json::to_value(tone)).value(), tone);

  const std::string knots = json::to_text(tone.knots());
  EXPECT_EQ(json::from_text<CameraTone>("{\"other\":[1,{}],\"knots\":" + knots + "}").value(), tone);
  EXPECT_EQ(json::from_text<CameraTone>("[" + knots + "]").value(), tone);
  EXPECT_EQ(json::from_text<CameraTone>("[" + knots + ",[1,1,1,1,1,1,1,2]]").value().chroma()[7], 2.0f);

  auto error = [](const std::string& t) {
    const auto r = json::from_text<CameraTone>(t);
    return r ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(error("{\"knots\":" + knots + ",\"chroma\":[1,1,1,1,1,1,1,5]}"), "invalid camera chroma curve");
  std::string bad = knots;
  bad.replace(bad.find("[0.02,"), 6, "[0.0,");
  EXPECT_EQ(error("{\"knots\":" + bad + "}"), "invalid camera tone curve");
  EXPECT_NE(error("{\"knots\":" + knots.substr(0, knots.rfind(",[")) + "]}"), "ok") << "31 pairs";
  EXPECT_NE(error("{\"knots\":" + knots + ",\"knots\":" + knots + "}"), "ok");
  EXPECT_NE(error("{\"chroma\":[1,1,1,1,1,1,1,1]}"), "ok");
  EXPECT_NE(error("[" + knots + ",[1,1,1,1,1,1,1,1],3]"), "ok");
  EXPECT_NE(error("{\"knots\":" + knots + ",\"chroma\":[1,1,1]}"), "ok");
  EXPECT_NE(error("7").find("struct Wire"), std::string::npos) << error("7");
  EXPECT_EQ(json::debug_text(tone).rfind("CameraTone { knots: [[", 0), 0u);
}

}  // namespace
}  // namespace osprane::pipeline::tone
