#include "gpu/params.h"

#include <bit>

#include <gtest/gtest.h>

#include "gpu/kernels.h"

namespace osprane::gpu::params {
namespace {

using pipeline::finish::FinishParams;

float f_at(const FinishBlock& b, std::string_view name, std::size_t k = 0) {
  return std::bit_cast<float>(b.block[offset(name) + k]);
}
std::uint32_t u_at(const FinishBlock& b, std::string_view name) { return b.block[offset(name)]; }

FinishParams plain() {
  FinishParams p;
  p.tone.table.assign(pipeline::tone::TONE_N, 0.5f);
  return p;
}

TEST(FinishBlock, FieldTableIsRunningLengths) {
  EXPECT_EQ(fields().size(), 63u);
  const std::pair<std::string_view, std::uint32_t> known[] = {
      {"W", 0},     {"GAIN", 7},       {"MIX_HUE", 26}, {"NPC", 50},       {"PC", 51},
      {"BW", 131},  {"WHEELS", 141},   {"BANDH", 156},  {"VIG_VIEW", 172}, {"GRAIN_AFF", 181},
      {"CALIB_M", 189}, {"OUT_M", 199}, {"OUT_Y", 208}, {"OUT_GAMMA", 212}, {"Y0", 213}};
  for (const auto& [name, at] : known) EXPECT_EQ(offset(name), at) << name;
  // The kernels read the same offsets.
  EXPECT_NE(kernels::prelude().find("const uint F_Y0 = 213u;"), std::string::npos);
  EXPECT_THROW(offset("NOPE"), base::ContractFailure);
}

TEST(FinishBlock, PlainParametersAndOffsets) {
  const FinishBlock b = finish_block(plain(), 30, 20, {}, 0, {});
  EXPECT_EQ(b.aux.size(), 8201u);
  EXPECT_EQ(u_at(b, "SRGB_OFF"), 4104u);
  EXPECT_EQ(u_at(b, "CURVE_OFF"), 8201u);
  EXPECT_EQ(u_at(b, "MASK_OFF"), 8201u);
  EXPECT_EQ(u_at(b, "OPS_IDENTITY"), 1u);
  EXPECT_EQ(u_at(b, "W"), 30u);
  EXPECT_EQ(u_at(b, "H"), 20u);
  EXPECT_EQ(f_at(b, "OUT_GAMMA"), 1.0f);
  EXPECT_EQ(u_at(b, "VIG"), 0u);
  EXPECT_EQ(u_at(b, "Y0"), 0u);
}

TEST(FinishBlock, CurvesAndMasksFollowTheTables) {
  FinishParams p = plain();
  color::Lut1 lut;
  lut.values.assign(pipeline::finish::CURVE_N, 0.25f);
  p.curves.tables = std::array<color::Lut1, 3>{lut, lut, lut};
  std::vector<pipeline::finish::MaskTerms> terms(2);
  terms[1][0] = 3.0f;
  const FinishBlock b = finish_block(p, 4, 4, terms, 2, {true, false, true, true});
  EXPECT_EQ(u_at(b, "CURVES"), 1u);
  EXPECT_EQ(u_at(b, "MASK_OFF"), 11273u);
  EXPECT_EQ(b.aux.size(), 11273u + 42u);
  EXPECT_EQ(b.aux[11273 + 21], 3.0f);
  EXPECT_EQ(u_at(b, "NMASK"), 2u);
  EXPECT_EQ(u_at(b, "HAS_CLAR"), 1u);
  EXPECT_EQ(u_at(b, "HAS_TEX"), 0u);
  EXPECT_EQ(u_at(b, "HAS_DARK"), 1u);
  EXPECT_EQ(u_at(b, "HAS_CHROMA"), 1u);
}

TEST(FinishBlock, ColourOperatorsAndTheirCaps) {
  FinishParams p = plain();
  for (int i = 0; i < 12; ++i) {
    pipeline::colorops::PointColorSample s;
    s.sample_l = static_cast<float>(i);
    p.color_ops.points.push_back(s);
  }
  p.color_ops.grading = std::nullopt;
  const FinishBlock b = finish_block(p, 1, 1, {}, 0, {});
  EXPECT_EQ(u_at(b, "NPC"), 8u);
  EXPECT_EQ(f_at(b, "PC", 70), 7.0f);  // the eighth sample's lightness
  EXPECT_EQ(u_at(b, "OPS_IDENTITY"), 0u);
  // Grading off leaves its words at zero.
  EXPECT_EQ(u_at(b, "GRADING"), 0u);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(b.block[offset("WHEELS") + k], 0u);
  FinishParams nan = plain();
  nan.color_ops.vibrance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(u_at(finish_block(nan, 1, 1, {}, 0, {}), "OPS_IDENTITY"), 0u);
}

TEST(FinishBlock, VignetteStylesAndOutputCurves) {
  const std::pair<std::uint8_t, std::uint32_t> styles[] = {{0, 1}, {1, 0}, {2, 2}};
  for (const auto& [style, code] : styles) {
    FinishParams p = plain();
    p.vignette.style = style;
    p.vignette.amount = -0.5f;
    const FinishBlock b = finish_block(p, 1, 1, {}, 0, {});
    EXPECT_EQ(u_at(b, "VIG"), 1u);
    EXPECT_EQ(u_at(b, "VIG_STYLE"), code) << int(style);
  }
  FinishParams g = plain();
  g.output.trc = pipeline::output::OutputTrc::gamma(1.8f);
  EXPECT_EQ(f_at(finish_block(g, 1, 1, {}, 0, {}), "OUT_GAMMA"), 1.8f);
  g.output.trc = pipeline::output::OutputTrc::rec709();
  EXPECT_EQ(f_at(finish_block(g, 1, 1, {}, 0, {}), "OUT_GAMMA"), 1.0f);
  EXPECT_EQ(u_at(finish_block(g, 1, 1, {}, 0, {}), "OUT_TRC"), 2u);
}

TEST(FinishBlock, GrainInFrameLongEdgeUnits) {
  FinishParams p = plain();
  p.grain = pipeline::finish::GrainStep{0.1f, 2.0f, 0.5f, 77};
  p.grain_anchor.to_frame = geom::Affine{0.01, 0.0, 0.0, 0.02, 0.0, 0.0};
  p.grain_anchor.frame_size = {400.0, 200.0};
  p.grain_anchor.scale = 400.0;
  const FinishBlock b = finish_block(p, 100, 50, {}, 0, {});
  EXPECT_EQ(u_at(b, "GRAIN"), 1u);
  EXPECT_EQ(u_at(b, "GRAIN_SEED"), 77u);
  EXPECT_EQ(f_at(b, "GRAIN_SC"), 200.0f);
  EXPECT_FLOAT_EQ(f_at(b, "GRAIN_AFF", 0), 0.01f);
  EXPECT_FLOAT_EQ(f_at(b, "GRAIN_AFF", 3), 0.01f);  // 0.02 × 200 / 400
}

}  // namespace
}  // namespace osprane::gpu::params
