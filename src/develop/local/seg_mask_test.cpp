#include "develop/local/seg_mask.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "base/testing/values.h"
#include "develop/local/internal/seg_grid_codec.h"

namespace osprane::develop::settings {
namespace {

using osprane::testing::kInff;
using osprane::testing::kNaNf;

std::string grid_text(const std::vector<std::uint8_t>& bytes) {
  return internal::base64_encode(internal::deflate_raw(bytes));
}

TEST(SegMaskQuantise, StoresLogitTimesEightRoundedAndClamped) {
  struct Case {
    float in;
    int stored;
  } cases[] = {{0.0625f, 1}, {-0.0625f, -1}, {20.0f, 127}, {-20.0f, -127}, {kInff, 127},
               {-kInff, -127}, {kNaNf, 0},     {0.1875f, 2}, {-0.1875f, -2}, {15.875f, 127},
               {-15.875f, -127}, {1.0f, 8},  {0.03f, 0}};
  for (const auto& c : cases) EXPECT_EQ(quantise_logit(c.in), c.stored) << c.in;
}

TEST(SegMask, RoundTripsQuantisedGrid) {
  const std::vector<float> in = {0.0625f, -0.0625f, 20.0f, -kInff, kNaNf, 1.5f, -3.0f, 0.0f, 15.875f};
  const SegMask m = SegMask::from_logits(3, in);
  EXPECT_EQ(m.side, 3u);
  EXPECT_FALSE(m.rect);
  const auto out = m.logits();
  ASSERT_TRUE(out);
  const std::vector<float> want = {0.125f, -0.125f, 15.875f, -15.875f, 0.0f, 1.5f, -3.0f, 0.0f, 15.875f};
  EXPECT_EQ(*out, want);
}

TEST(SegMask, UsesOnlyTheFirstSideSquaredValues) {
  std::vector<float> ten(10);
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<float>(i);
  const auto out = SegMask::from_logits(3, ten).logits();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 9u);
  EXPECT_EQ((*out)[8], 8.0f);

  // Too few values are stored as given, and then do not decode.
  const std::vector<float> five(5, 1.0f);
  const SegMask short_grid = SegMask::from_logits(3, five);
  const auto packed = internal::base64_decode(short_grid.data);
  ASSERT_TRUE(packed);
  const auto bytes = internal::inflate_raw(*packed, 100);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 5u);
  EXPECT_FALSE(short_grid.logits());
}

TEST(SegMask, SideOutsideOneTo1024NeverDecodes) {
  const SegMask zero = SegMask::from_logits(0, std::vector<float>{});
  EXPECT_EQ(zero.data, internal::base64_encode(internal::deflate_raw({})));
  EXPECT_FALSE(zero.logits());
  const std::vector<std::uint8_t> big(1025 * 1025, 0);
  EXPECT_FALSE((SegMask{1025, grid_text(big), {}}.logits()));
  const std::vector<std::uint8_t> max(1024 * 1024, 3);
  const auto ok = SegMask{1024, grid_text(max), {}}.logits();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1024u * 1024u);
}

TEST(SegMask, Base64IsLenient) {
  const std::vector<float> in = {1, 2, 3, 4};
  const SegMask m = SegMask::from_logits(2, in);
  const auto want = m.logits();
  ASSERT_TRUE(want);

  std::string spaced;
  for (char c : m.data) {
    spaced += c;
    spaced += "\n \t\r\f";
  }
  std::string unpadded = m.data;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  std::string trailing = m.data + "=garbage-_!";
  if (m.data.back() != '=') trailing = m.data + "=-_";

  for (const std::string& text : {spaced, unpadded, trailing}) {
    const auto got = SegMask{2, text, {}}.logits();
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, *want);
  }
  for (const char bad : {'-', '_', '*', '\v'}) {
    std::string text = m.data;
    text.insert(text.begin() + 2, bad);
    EXPECT_FALSE((SegMask{2, text, {}}.logits())) << bad;
  }
}

TEST(SegMask, DamagedOrOverlongStreamsGiveNothing) {
  // A stream that inflates to side * side + 1 bytes.
  const std::vector<std::uint8_t> ten(10, 1);
  EXPECT_FALSE((SegMask{3, grid_text(ten), {}}.logits()));
  // An empty stream, and a truncated one.
  EXPECT_FALSE((SegMask{3, "", {}}.logits()));
  const std::vector<std::uint8_t> nine(9, 1);
  std::string packed = internal::deflate_raw(nine);
  packed.pop_back();
  EXPECT_FALSE((SegMask{3, internal::base64_encode(packed), {}}.logits()));
  // Not deflate at all.
  EXPECT_FALSE((SegMask{3, internal::base64_encode("\xff\xff\xff\xff"), {}}.logits()));
}

TEST(SegMask, OutputLimitHoldsForAStreamThatWouldInflateHugely) {
  // 8 MiB of zeros packs into a few kilobytes; decoding must stop at the
  // grid size, not inflate it all.
  std::vector<std::uint8_t> huge(8u << 20, 0);
  const std::string text = grid_text(huge);
  huge.clear();
  huge.shrink_to_fit();
  EXPECT_FALSE((SegMask{8, text, {}}.logits()));
}

TEST(SegMask, Bounds) {
  struct Case {
    std::optional<std::array<double, 4>> rect;
    std::optional<geom::Rect> want;
  } cases[] = {
      {std::nullopt, geom::Rect{0, 0, 1, 1}},
      {std::array<double, 4>{0.5, 0.2, 0.5, 0.8}, std::nullopt},
      {std::array<double, 4>{0.1, 0.8, 0.5, 0.2}, std::nullopt},
      {std::array<double, 4>{-0.1, 0, 1.2, 1}, geom::Rect{-0.1, 0, 1.2, 1}},
      {std::array<double, 4>{0, 0, std::nan(""), 1}, std::nullopt},
      {std::array<double, 4>{0, 0, 1, HUGE_VAL}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((SegMask{1, "", c.rect}.bounds()), c.want);
  }
}

TEST(SegMask, FromLogitsInKeepsTheRectangleUnchanged) {
  const std::vector<float> in(4, 0.5f);
  const SegMask m = SegMask::from_logits_in(2, in, geom::Rect{-0.25, 0.5, 2.0, 0.25});
  ASSERT_TRUE(m.rect);
  EXPECT_EQ(*m.rect, (std::array<double, 4>{-0.25, 0.5, 2.0, 0.25}));
  EXPECT_EQ(m.data, SegMask::from_logits(2, in).data);
}

TEST(SegMask, EqualityComparesRectPresenceAndIeeeNumbers) {
  const SegMask a{2, "AA==", std::nullopt};
  const SegMask b{2, "AA==", std::array<double, 4>{0, 0, 1, 1}};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.bounds(), b.bounds());
  const SegMask c{2, "AA==", std::array<double, 4>{-0.0, 0, 1, 1}};
  EXPECT_EQ(b, c);
  const SegMask n{2, "AA==", std::array<double, 4>{std::nan(""), 0, 1, 1}};
  EXPECT_NE(n, n);
}

// An independent inflater reads what we store.
TEST(SegMask, StoredGridInflatesWithPythonZlib) {
  OSPRANE_REQUIRE_TOOL("/usr/bin/python3");
  std::vector<float> in(288 * 288);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(static_cast<int>(i % 255) - 127) / 8.0f;
  const SegMask m = SegMask::from_logits(288, in);
  osprane::testing::TempDir dir;
  const auto path = dir.path() / "grid.b64";
  std::ofstream(path) << m.data;
  int status = -1;
  const std::string out = osprane::testing::run_command(
      "/usr/bin/python3 -c \"import base64,zlib,sys,hashlib;"
      "d=zlib.decompress(base64.b64decode(open(sys.argv[1]).read()),-15);"
      "print(len(d), hashlib.sha256(d).hexdigest())\" " + path.string(),
      &status);
  ASSERT_EQ(status, 0) << out;
  std::string expected_bytes(in.size(), '\0');
  for (std::size_t i = 0; i < in.size(); ++i) expected_bytes[i] = static_cast<char>(quantise_logit(in[i]));
  std::ofstream(dir.path() / "want.bin", std::ios::binary) << expected_bytes;
  const std::string want = osprane::testing::run_command(
      "/usr/bin/python3 -c \"import hashlib,sys;d=open(sys.argv[1],'rb').read();"
      "print(len(d), hashlib.sha256(d).hexdigest())\" " + (dir.path() / "want.bin").string(),
      &status);
  EXPECT_EQ(out, want);
}

TEST(SegMaskDetail, CapKeepsTheFirstFour) {
  std::vector<SegMask> detail(6);
  for (std::uint32_t i = 0; i < 6; ++i) detail[i].side = i;
  cap_detail(detail);
  ASSERT_EQ(detail.size(), 4u);
  EXPECT_EQ(detail[3].side, 3u);
}

}  // namespace
}  // namespace osprane::develop::settings
