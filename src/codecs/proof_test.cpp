#include "codecs/proof.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/icc.h"
#include "codecs/testing/profiles.h"

namespace osprane::codecs {
namespace {

using codecs::testing::read_file;

TEST(ProofIntent, Parse) {
  struct Case {
    const char* name;
    std::optional<ProofIntent> want;
  };
  const Case cases[] = {{"Perceptual", ProofIntent::Perceptual},  {"RELATIVE", ProofIntent::Relative},
                        {"RelativeColorimetric", ProofIntent::Relative}, {"relative colorimetric", std::nullopt},
                        {"absolute", std::nullopt},                 {"saturation", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_proof_intent(c.name), c.want) << c.name;
}

std::string proof_error_of(io::Bytes bytes) {
  const auto t = proof::proof_table(bytes, ProofIntent::Relative, false);
  return t ? std::string("built") : t.error();
}

TEST(ProofTable, RefusedProfiles) {
  std::vector<std::uint8_t> big(32u << 20, 0);
  EXPECT_EQ(proof_error_of(big), "not a valid ICC profile");  // passes the size check
  big.push_back(0);
  EXPECT_EQ(proof_error_of(big), "the profile is too large");
  EXPECT_EQ(proof_error_of({}), "not a valid ICC profile");
}

TEST(ProofTable, SrgbOutput) {
  const auto t = proof::proof_table(icc::write_named(NamedSpace::Srgb), ProofIntent::Relative, true);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->size, 33u);
  ASSERT_EQ(t->entries.size(), 35937u);
  EXPECT_EQ(t->description, "sRGB");
  // Black and white come back; a grey well inside the gamut has no error.
  for (float v : {t->entries[0][0], t->entries[0][1], t->entries[0][2]}) EXPECT_NEAR(v, 0.0f, 1e-3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(t->entries.back()[c], 1.0f, 2e-3);
  const std::size_t mid = (16 * 33 + 16) * 33 + 16;
  EXPECT_LT(t->entries[mid][3], 0.01f);
  EXPECT_NEAR(t->entries[mid][1], Trc::srgb().to_linear(0.5f), 2e-3);
  // Rec.2020 pure green lies far outside sRGB.
  const std::size_t green = (0 * 33 + 32) * 33 + 0;
  EXPECT_GT(t->entries[green][3], 0.2f);
}

TEST(ProofTable, SharedProfiles) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  EXPECT_EQ(proof_error_of(read_file(data / "icc/ghostscript_lab.icc")),
            "only RGB, CMYK and grey output profiles can be proofed");
  const auto cmyk = read_file(data / "icc/ghostscript_default_cmyk.icc");
  for (ProofIntent intent : {ProofIntent::Perceptual, ProofIntent::Relative}) {
    const auto t = proof::proof_table(cmyk, intent, false);
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->entries.size(), 35937u);
    for (const auto& e : t->entries)
      for (float v : e) ASSERT_TRUE(std::isfinite(v));
    // Paper black is lighter than working black.
    EXPECT_GT(t->entries[0][1], 0.0f);
  }
  const auto gray = proof::proof_table(read_file(data / "icc/ghostscript_default_gray.icc"), ProofIntent::Relative, false);
  ASSERT_TRUE(gray) << gray.error();
  // A grey device gives back grey.
  const auto& e = gray->entries[(20 * 33 + 5) * 33 + 30];
  EXPECT_NEAR(e[0], e[1], 1e-3);
  EXPECT_NEAR(e[1], e[2], 1e-3);
}

TEST(ProofTable, PaperWhite) {
  EXPECT_EQ(proof::paper_white(std::nullopt), (std::array<float, 3>{1, 1, 1}));
  for (float v : proof::paper_white(std::array<double, 3>{0.9642, 1.0, 0.8249})) EXPECT_NEAR(v, 1.0f, 1e-3);
  // A darker, warmer paper darkens and tints.
  const auto warm = proof::paper_white(std::array<double, 3>{0.85, 0.88, 0.65});
  EXPECT_LT(warm[2], warm[0]);
  EXPECT_LT(warm[1], 1.0f);
  // Implausible whites are ignored; a bright one is capped at 1.
  EXPECT_EQ(proof::paper_white(std::array<double, 3>{0.01, 0.01, 0.01}), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(proof::paper_white(std::array<double, 3>{2.0, 2.0, 2.0}), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(proof::paper_white(std::array<double, 3>{1.1 * 0.9642, 1.1, 1.1 * 0.8249}), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(proof::paper_white(std::array<double, 3>{NAN, 1, 1}), (std::array<float, 3>{1, 1, 1}));
}

}  // namespace
}  // namespace osprane::codecs
