// What every section record shares: its compact default text, agreement of
// all writer targets, write-read-write cycles on all three reader paths, and
// stored documents that stay readable when a number is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "develop/sections/bw_mix_json.h"
#include "develop/sections/calibration_json.h"
#include "develop/sections/color_adj_json.h"
#include "develop/sections/color_grading_json.h"
#include "develop/sections/crop_json.h"
#include "develop/sections/detail_json.h"
#include "develop/sections/effects_json.h"
#include "develop/sections/enhance_json.h"
#include "develop/sections/geometry_json.h"
#include "develop/sections/grain_json.h"
#include "develop/sections/hdr_json.h"
#include "develop/sections/testing/record_checks.h"
#include "develop/sections/lens_blur_json.h"
#include "develop/sections/light_json.h"
#include "develop/sections/mixer_json.h"
#include "develop/sections/optics_json.h"
#include "develop/sections/point_color_json.h"
#include "develop/sections/profile_json.h"
#include "develop/sections/stored_json.h"
#include "develop/sections/tone_curve_json.h"
#include "develop/sections/vignette_json.h"
#include "develop/sections/white_balance_json.h"

namespace osprane::develop::settings {
namespace {

using testing::read_everywhere;
using testing::text_of_every_target;

template <class T>
struct DefaultText;

#define OSPRANE_DEFAULT_TEXT(Type, literal) \
  template <>                               \
  struct DefaultText<Type> {                \
    static constexpr std::string_view text = literal; \
  }

OSPRANE_DEFAULT_TEXT(Profile, R"({"id":"qv.color","amount":100.0})");
OSPRANE_DEFAULT_TEXT(WhiteBalance, R"({"mode":"asShot","temp":6500.0,"tint":0.0})");
OSPRANE_DEFAULT_TEXT(Light,
                     R"({"exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0})");
OSPRANE_DEFAULT_TEXT(ToneCurve,
                     R"({"highlights":0.0,"lights":0.0,"darks":0.0,"shadows":0.0,"split_shadows":25.0,)"
                     R"("split_mid":50.0,"split_highlights":75.0,"master":[],"red":[],"green":[],"blue":[],)"
                     R"("refine_saturation":100.0})");
OSPRANE_DEFAULT_TEXT(ColorAdj, R"({"vibrance":0.0,"saturation":0.0})");
OSPRANE_DEFAULT_TEXT(Mixer,
                     R"({"red":{"hue":0.0,"sat":0.0,"lum":0.0},"orange":{"hue":0.0,"sat":0.0,"lum":0.0},)"
                     R"("yellow":{"hue":0.0,"sat":0.0,"lum":0.0},"green":{"hue":0.0,"sat":0.0,"lum":0.0},)"
                     R"("aqua":{"hue":0.0,"sat":0.0,"lum":0.0},"blue":{"hue":0.0,"sat":0.0,"lum":0.0},)"
                     R"("purple":{"hue":0.0,"sat":0.0,"lum":0.0},"magenta":{"hue":0.0,"sat":0.0,"lum":0.0}})");
OSPRANE_DEFAULT_TEXT(PointColor,
                     R"({"lum":0.5,"chroma":0.1,"hue":0.0,"hue_shift":0.0,"sat_shift":0.0,"lum_shift":0.0,)"
                     R"("variance":0.0,"range":50.0,"hue_range":50.0,"sat_range":50.0,"lum_range":50.0})");
OSPRANE_DEFAULT_TEXT(BwMix,
                     R"({"red":0.0,"orange":0.0,"yellow":0.0,"green":0.0,"aqua":0.0,"blue":0.0,)"
                     R"("purple":0.0,"magenta":0.0})");
OSPRANE_DEFAULT_TEXT(ColorGrading,
                     R"({"shadows":{"hue":0.0,"sat":0.0,"lum":0.0},"midtones":{"hue":0.0,"sat":0.0,"lum":0.0},)"
                     R"("highlights":{"hue":0.0,"sat":0.0,"lum":0.0},"global":{"hue":0.0,"sat":0.0,"lum":0.0},)"
                     R"("blending":50.0,"balance":0.0})");
OSPRANE_DEFAULT_TEXT(Calibration,
                     R"({"shadows_tint":0.0,"red_hue":0.0,"red_sat":0.0,"green_hue":0.0,"green_sat":0.0,)"
                     R"("blue_hue":0.0,"blue_sat":0.0})");
OSPRANE_DEFAULT_TEXT(Crop,
                     R"({"geometry":{"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":0.0},)"
                     R"("aspect":null,"flip_h":false,"flip_v":false})");
OSPRANE_DEFAULT_TEXT(Geometry,
                     R"({"upright":"off","guides":[],"upright_transform":null,"vertical":0.0,)"
                     R"("horizontal":0.0,"rotate":0.0,"aspect":0.0,"scale":100.0,"offset_x":0.0,)"
                     R"("offset_y":0.0,"constrain_crop":false})");
OSPRANE_DEFAULT_TEXT(Detail,
                     R"({"sharpen_amount":0.0,"sharpen_radius":1.0,"sharpen_detail":25.0,)"
                     R"("sharpen_masking":0.0,"nr_luminance":0.0,"nr_detail":50.0,"nr_contrast":0.0,)"
                     R"("nr_color":0.0,"nr_color_detail":50.0,"nr_color_smoothness":50.0})");
OSPRANE_DEFAULT_TEXT(Optics,
                     R"({"remove_ca":false,"lens_profile":false,"profile_distortion":100.0,)"
                     R"("profile_vignetting":100.0,"defringe_purple_amount":0.0,"defringe_purple_hue_lo":30.0,)"
                     R"("defringe_purple_hue_hi":70.0,"defringe_green_amount":0.0,"defringe_green_hue_lo":40.0,)"
                     R"("defringe_green_hue_hi":60.0,"distortion":0.0,"vignetting":0.0,)"
                     R"("vignetting_midpoint":50.0,"ca_red":0.0,"ca_blue":0.0})");
OSPRANE_DEFAULT_TEXT(Hdr,
                     R"({"enabled":false,"max_ev":3.0,"sdr_brightness":0.0,"sdr_contrast":0.0,)"
                     R"("sdr_highlights":0.0,"sdr_shadows":0.0,"sdr_whites":0.0,"sdr_clarity":0.0})");
OSPRANE_DEFAULT_TEXT(Enhance, R"({"denoise":0.0,"raw_details":false,"super_resolution":false})");
OSPRANE_DEFAULT_TEXT(Effects, R"({"texture":0.0,"clarity":0.0,"dehaze":0.0})");
OSPRANE_DEFAULT_TEXT(Vignette,
                     R"({"amount":0.0,"midpoint":50.0,"roundness":0.0,"feather":50.0,"highlights":0.0,)"
                     R"("style":"highlightPriority"})");
OSPRANE_DEFAULT_TEXT(Grain, R"({"amount":0.0,"size":25.0,"roughness":50.0,"seed":0})");
OSPRANE_DEFAULT_TEXT(LensBlur, R"({"enabled":false,"amount":0.0,"focal_distance":0.0,"focal_range":0.0})");

#undef OSPRANE_DEFAULT_TEXT

template <class T>
class SectionRecord : public ::testing::Test {};

using SectionRecords =
    ::testing::Types<Profile, WhiteBalance, Light, ToneCurve, ColorAdj, Mixer, PointColor, BwMix, ColorGrading,
                     Calibration, Crop, Geometry, Detail, Optics, Hdr, Enhance, Effects, Vignette, Grain, LensBlur>;
TYPED_TEST_SUITE(SectionRecord, SectionRecords);

TYPED_TEST(SectionRecord, DefaultTextIsTheFixedLiteral) {
  const TypeParam record{};
  EXPECT_EQ(text_of_every_target(record), DefaultText<TypeParam>::text);
  // The empty object, the empty array and the default's own text all read
  // as the default record.
  for (std::string_view document : {std::string_view("{}"), std::string_view("[]"), DefaultText<TypeParam>::text}) {
    EXPECT_EQ(read_everywhere<TypeParam>(document), record) << document;
  }
  // Any other JSON kind in place of the record names the record.
  const std::string expected = "invalid type: null, expected struct " + std::string(json::Describe<TypeParam>::name);
  testing::ErrorCase null_case{"null", expected};
  testing::expect_errors<TypeParam>({null_case});
}

TYPED_TEST(SectionRecord, WriteReadWriteIsByteIdentical) {
  std::mt19937_64 rng(0x5ec710u + json::internal::field_count<TypeParam>());
  for (int i = 0; i < 300; ++i) {
    const TypeParam record = testing::random_record<TypeParam>(rng);
    const std::string text = text_of_every_target(record);
    auto paths = testing::read_three_paths<TypeParam>(text);
    for (const auto* read : {&paths.text, &paths.tree, &paths.buffered}) {
      ASSERT_TRUE(read->has_value()) << text << "\n" << read->error().display();
      EXPECT_EQ(**read, record) << text;
      EXPECT_EQ(json::to_text(**read), text);
    }
  }
}

TYPED_TEST(SectionRecord, StoredFormOfNonFiniteNumbersReadsBack) {
  std::mt19937_64 rng(0xbad0u + json::internal::field_count<TypeParam>());
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    for (int i = 0; i < 20; ++i) {
      TypeParam record = testing::random_record<TypeParam>(rng);
      testing::set_every_f64(record, bad);
      // The plain form writes null, which the readers refuse: that form is
      // for hashing only.
      const std::string plain = json::to_text(record);
      EXPECT_FALSE(json::from_text<TypeParam>(plain).has_value()) << plain;

      const std::string stored = to_stored_text(record);
      auto paths = testing::read_three_paths<TypeParam>(stored);
      for (const auto* read : {&paths.text, &paths.tree, &paths.buffered}) {
        ASSERT_TRUE(read->has_value()) << stored << "\n" << read->error().display();
        EXPECT_EQ(to_stored_text(**read), stored);
      }
    }
  }
  // Finite records have the same stored and plain bytes, so hashes of
  // stored documents do not move.
  for (int i = 0; i < 50; ++i) {
    const TypeParam record = testing::random_record<TypeParam>(rng);
    EXPECT_EQ(to_stored_text(record), json::to_text(record));
  }
}

TEST(StoredForm, NonFiniteFieldsTakeTheRecordDefault) {
  Detail detail;
  detail.sharpen_radius = std::numeric_limits<double>::infinity();
  detail.nr_detail = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> reported;
  const std::string text = to_stored_text(detail, [&](std::string_view key) { reported.emplace_back(key); });
  EXPECT_EQ(json::from_text<Detail>(text).value(), Detail{});
  EXPECT_EQ(reported, (std::vector<std::string>{"sharpen_radius", "nr_detail"}));

  // List elements (curve points, guides, a stored correction) become 0.
  ToneCurve curve;
  curve.master = {{0.25, std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(json::from_text<ToneCurve>(to_stored_text(curve)).value().master,
            (std::vector<geom::Point>{{0.25, 0.0}}));
  Geometry geometry;
  geometry.upright_transform = geom::Homography{};
  geometry.upright_transform->m[4] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::from_text<Geometry>(to_stored_text(geometry)).value().upright_transform->m[4], 0.0);
}

}  // namespace
}  // namespace osprane::develop::settings
