#include "raw/codecs/raf_stripes.h"

#include <gtest/gtest.h>

#include <string>

#include "base/parallel.h"
#include "raw/codecs/testing/raf_stripe_encode.h"
#include "raw/decoders/testing/vendor_files.h"

namespace osprane::raw::vendor::rafc {
namespace {

using testing::ByteList;

std::vector<std::uint16_t> picture(std::size_t width, std::size_t height, std::uint32_t bits, bool xtrans) {
  return testing::picture_mosaic(width, height, bits, xtrans ? Cfa::xtrans() : Cfa::bayer_static("RGGB"));
}

std::string refusal(const ByteList& stream, std::size_t width, std::size_t height, std::uint32_t bits, bool xtrans,
                    bool header_only = false) {
  const auto out = decode(stream, width, height, bits, xtrans, header_only);
  return out ? std::string("decoded") : out.error().message();
}

TEST(RafStripes, LevelNumbers) {
  struct Case {
    std::int32_t q;
    std::uint32_t bits;
    Level want;
  };
  const Case cases[] = {
      {0, 14, {0, 16384, 14, 41, 1, 18, 67, 276, 256}},
      {0, 12, {0, 4096, 12, 35, 1, 18, 67, 276, 64}},
      {0, 16, {0, 65536, 16, 47, 1, 18, 67, 276, 1024}},
      {1, 12, {1, 1366, 11, 36, 3, 21, 72, 283, 21}},
      {2, 14, {2, 3278, 12, 43, 5, 24, 77, 290, 51}},
      {255, 12, {255, 10, 4, 43, 511, 783, 1342, 2061, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(level(c.q, c.bits), c.want) << "q " << c.q << " bits " << c.bits;
}

TEST(RafStripes, GolombParameterAndStatisticUpdate) {
  using model::Statistic;
  const struct {
    Statistic s;
    unsigned k;
  } ks[] = {{{256, 1}, 8}, {{257, 1}, 9}, {{1, 1}, 0}, {{0, 1}, 0}, {{65, 1}, 7}, {{100, 33}, 2}, {{64, 64}, 0}};
  for (const auto& c : ks) EXPECT_EQ(model::golomb_k(c.s), c.k) << c.s.sum << "/" << c.s.count;
  Statistic s{100, 63};
  model::update(s, 9);  // (9 + 1) / 2 added
  EXPECT_EQ(s.sum, 105u);
  EXPECT_EQ(s.count, 64u);
  model::update(s, 10);  // 110, then halved at a count of 64
  EXPECT_EQ(s.sum, 55u);
  EXPECT_EQ(s.count, 33u);
}

TEST(RafStripes, ResidualsBecomeSamples) {
  const Level lossless = level(0, 12);
  const Level lossy = level(2, 12);
  const struct {
    std::int32_t prediction;
    std::uint32_t code;
    bool negative;
    const Level* lv;
    std::int32_t value;
  } cases[] = {
      {100, 0, false, &lossless, 100}, {100, 1, false, &lossless, 99},   {100, 2, false, &lossless, 101},
      {100, 3, true, &lossless, 102},  {4000, 200, false, &lossless, 4000 + 100 - 4096},
      {10, 41, false, &lossless, 10 - 21 + 4096},  // wraps back from below zero
      {100, 4, false, &lossy, 110},    {100, 3, false, &lossy, 90},      {3, 1, false, &lossy, 0},  // -2 is within q of the range: clamped
      {0, 1, false, &lossy, 4095},  // -5 wraps by 5 x 820
      {4090, 2, false, &lossy, 4095},  // above the top by less than q: clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::reconstruct(c.prediction, c.code, c.negative, *c.lv, 4095), c.value)
        << c.prediction << " code " << c.code;
  }
}

TEST(RafStripes, StreamHeaderRefusals) {
  const auto good = testing::raf_compress(picture(60, 12, 12, false), 60, 12, 12, false);
  const auto with = [&](std::size_t at, std::uint8_t value) {
    ByteList s = good.bytes;
    s[at] = value;
    return s;
  };
  const std::string prefix = "corrupt raw data: Fujifilm compressed RAF: ";
  EXPECT_EQ(refusal(ByteList(good.bytes.begin(), good.bytes.begin() + 15), 60, 12, 12, false),
            prefix + "truncated header");
  EXPECT_EQ(refusal(with(0, 'J'), 60, 12, 12, false), prefix + "missing compression signature");
  EXPECT_EQ(refusal(with(2, 2), 60, 12, 12, false), prefix + "invalid compression flag");
  EXPECT_EQ(refusal(good.bytes, 60, 12, 12, true), prefix + "compression sensor type disagrees with CFA");
  EXPECT_EQ(refusal(with(4, 10), 60, 12, 12, false), "unsupported raw variant: Fujifilm compressed RAF at 10 bits");
  EXPECT_EQ(refusal(good.bytes, 60, 12, 14, false), prefix + "inconsistent compression dimensions");
  EXPECT_EQ(refusal(good.bytes, 61, 12, 12, false), prefix + "inconsistent compression dimensions");
  EXPECT_EQ(refusal(with(16 + 3, 0), 60, 12, 12, false).substr(0, 24), "corrupt raw data: Fujifi");
  {
    ByteList zero = good.bytes;
    std::fill(zero.begin() + 16, zero.begin() + 20, 0);
    EXPECT_EQ(refusal(zero, 60, 12, 12, false), prefix + "stripe outside file");
    ByteList cut(good.bytes.begin(), good.bytes.end() - 1);
    EXPECT_EQ(refusal(cut, 60, 12, 12, false), prefix + "stripe outside file");
  }
  {
    const auto lossy = testing::raf_compress(picture(60, 12, 12, false), 60, 12, 12, false, {1, 2});
    ByteList cut(lossy.bytes.begin(), lossy.bytes.begin() + 40);
    EXPECT_EQ(refusal(cut, 60, 12, 12, false), prefix + "truncated quantizer tables");
  }
}

// A header for width x height with `count` stripes of `size` bytes each.
ByteList bare_header(std::size_t width, std::size_t height, std::size_t count, std::uint32_t size) {
  ByteList s = {'I', 'S', 1, 0, 14};
  testing::rafc_encode::put_be(s, height, 2);
  testing::rafc_encode::put_be(s, count * 768, 2);
  testing::rafc_encode::put_be(s, width, 2);
  testing::rafc_encode::put_be(s, 768, 2);
  testing::rafc_encode::put_be(s, count, 1);
  testing::rafc_encode::put_be(s, height / 6, 2);
  for (std::size_t k = 0; k < count; ++k) testing::rafc_encode::put_be(s, size, 4);
  s.resize(16 + (count * 4 + 15) / 16 * 16, 0);
  s.resize(s.size() + count * size, 0x5A);  // garbage stripe data
  return s;
}

TEST(RafStripes, StripeTableAndHeaderOnly) {
  // 6000 samples wide: seven full stripes and one of 624, rounded to 6144.
  const ByteList wide = bare_header(6000, 24, 8, 32);
  const auto list = stripes(wide, 6000, 24, 14, false);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 8u);
  EXPECT_EQ(list->back().width, 624u);
  EXPECT_EQ(list->front().width, 768u);
  EXPECT_EQ(list->back().data.data(), wide.data() + wide.size() - 32);
  // Header-only mode checks the tables but never reads the garbage.
  const auto header_only = decode(wide, 6000, 24, 14, false, true);
  ASSERT_TRUE(header_only) << header_only.error();
  EXPECT_TRUE(header_only->empty());
  EXPECT_NE(refusal(wide, 6000, 24, 14, false), "decoded");
  EXPECT_EQ(refusal(bare_header(6000, 24, 7, 32), 6000, 24, 14, false),
            "corrupt raw data: Fujifilm compressed RAF: inconsistent compression dimensions");
  EXPECT_EQ(refusal(bare_header(6000, 4000, 8, 32), 6000, 4000, 14, false, true),
            "corrupt raw data: Fujifilm compressed RAF: inconsistent compression dimensions");
}

TEST(RafStripes, RoundTripsBayerAndXTransLosslessAndLossy) {
  struct Case {
    std::size_t width, height;
    std::uint32_t bits;
    bool xtrans;
    std::vector<std::uint8_t> quantisers;  // empty: lossless
  };
  const Case cases[] = {
      {1000, 24, 14, false, {}},          {1000, 24, 12, true, {}},
      {300, 18, 16, false, {}},           {900, 30, 14, true, {}},
      {1000, 24, 14, false, {2, 2, 5, 1}},  // a repeated quantiser keeps the statistics, a change resets them
      {800, 24, 12, true, {1, 3, 3, 0}},  {500, 12, 16, false, {7, 40}},
  };
  for (const Case& c : cases) {
    const auto pic = picture(c.width, c.height, c.bits, c.xtrans);
    const auto stream = testing::raf_compress(pic, c.width, c.height, c.bits, c.xtrans, c.quantisers);
    const auto out = decode(stream.bytes, c.width, c.height, c.bits, c.xtrans, false);
    ASSERT_TRUE(out) << out.error() << " width " << c.width;
    EXPECT_TRUE(out->to_vector() == stream.decoded) << "width " << c.width << " bits " << c.bits;
    if (c.quantisers.empty()) {
      EXPECT_TRUE(stream.decoded == pic) << "lossless streams give back the picture, width " << c.width;
    } else {
      std::size_t close = 0;  // the lossy reconstruction follows the picture
      for (std::size_t i = 0; i < pic.size(); ++i) close += std::abs(int(pic[i]) - int(stream.decoded[i])) <= 81;
      EXPECT_GT(close, pic.size() * 99 / 100);
    }
    base::PoolThreadLimit one(1);
    const auto single = decode(stream.bytes, c.width, c.height, c.bits, c.xtrans, false);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->to_vector() == out->to_vector());
  }
}

// One 384-entry Bayer stripe of one group, its first code given as bits
// (a string of '0' and '1'), the rest of the stripe all one bits (every
// later code is then within range).
ByteList first_code_then_ones(const std::string& code_bits, std::size_t fill_bytes) {
  testing::BitSink sink;
  for (char c : code_bits) sink.put(c == '1', 1);
  while (fill_bytes--) sink.put(0xFF, 8);
  return sink.finish();
}

TEST(RafStripes, ResidualLimitsEscapesAndTruncation) {
  // The first sample of a 12-bit lossless stripe: prediction 0, class 0,
  // statistic (64, 1), so k = 6; total 4096, escape 35, raw 12. The second
  // (first green) sample uses the same statistic.
  const auto run = [](const ByteList& data) {
    Stripe s{data, std::nullopt, 1, 8};
    const auto out = decode_stripe(s, 6, 12, false);
    return out ? std::string("decoded") : out.error().message();
  };
  const std::string prefix = "corrupt raw data: Fujifilm compressed RAF: ";
  // Escaped code 4095 + 1 = total: accepted. The statistic becomes
  // (64 + 2048, 2), so the next k is 11.
  const std::string total = std::string(35, '0') + "1" + "111111111111";
  EXPECT_EQ(run(first_code_then_ones(total, 8000)), "decoded");
  EXPECT_EQ(run(first_code_then_ones(total + "001" + "00000000000", 8000)), "decoded");  // 2 << 11 = 4096
  EXPECT_EQ(run(first_code_then_ones(total + "001" + "00000000001", 8000)),
            prefix + "residual 4097 outside sample range 4096 (k=11, prefix=2, bits=12, position=48)");
  EXPECT_EQ(run(first_code_then_ones(std::string(64, '0') + "1" + "000001", 8000)),
            prefix + "invalid residual escape");
  EXPECT_EQ(run(ByteList(5, 0)), prefix + "invalid residual escape");    // 36 zeros, no one bit yet
  EXPECT_EQ(run(ByteList(4, 0)), prefix + "truncated entropy stream");   // 32 zeros, then the end
  EXPECT_EQ(run(first_code_then_ones("1", 10)), prefix + "truncated entropy stream");
}

}  // namespace
}  // namespace osprane::raw::vendor::rafc
