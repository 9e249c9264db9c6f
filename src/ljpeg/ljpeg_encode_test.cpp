#include "ljpeg/ljpeg_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/contract.h"
#include "ljpeg/ljpeg.h"

namespace osprane::ljpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The entropy-coded bytes between the end of the SOS segment and EOI.
Bytes entropy_of(const Bytes& stream) {
  const auto header = parse_header(stream);
  EXPECT_TRUE(header);
  return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(header->data_start), stream.end() - 2);
}

TEST(LjpegEncode, OneSampleAtTheMidpointCodesZero) {
  const Bytes s = encode(std::vector<std::uint16_t>{32768}, 1, 1, 1, 16, 1, 0);
  const auto header = parse_header(s);
  ASSERT_TRUE(header);
  const Huffman& table = *header->tables[0];
  EXPECT_EQ(table.values, Bytes{0});
  EXPECT_EQ(table.maxcode[1], 0);  // one code of length 1
  EXPECT_EQ(entropy_of(s), Bytes{0x7F});  // code 0, then 1-bit fill
  EXPECT_EQ(Bytes(s.end() - 2, s.end()), (Bytes{0xFF, 0xD9}));
}

TEST(LjpegEncode, ZeroAtSixteenBitsIsCategorySixteen) {
  const Bytes s = encode(std::vector<std::uint16_t>{0, 0}, 2, 1, 1, 16, 1, 0);
  const auto header = parse_header(s);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->tables[0]->values, (Bytes{0, 16}));
  const auto frame = decode(s, 2);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->samples.to_vector(), (std::vector<std::uint16_t>{0, 0}));
}

TEST(LjpegEncode, EachComponentGetsItsOwnTable) {
  // Component 0 is constant (one category), component 1 varies.
  std::vector<std::uint16_t> s;
  for (int i = 0; i < 16; ++i) {
    s.push_back(512);
    s.push_back(static_cast<std::uint16_t>(i * i * 3));
  }
  const Bytes stream = encode(s, 16, 1, 2, 10, 1, 0);
  const auto header = parse_header(stream);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->tables[0]->values, Bytes{0});
  EXPECT_GT(header->tables[1]->values.size(), 3u);
  EXPECT_EQ(header->table_selectors, (Bytes{0, 1}));
  EXPECT_EQ(decode(stream, s.size())->samples.to_vector(), s);
}

TEST(LjpegEncode, RestartMarkersWrapAfterEight) {
  std::vector<std::uint16_t> s(3 * 7, 100);
  const Bytes stream = encode(s, 3, 7, 1, 8, 1, 2);
  std::vector<std::uint8_t> markers;
  const Bytes data = entropy_of(stream);
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] != 0) markers.push_back(data[i + 1]);
  }
  EXPECT_EQ(markers, (Bytes{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0, 0xD1}));
  const auto header = parse_header(stream);
  EXPECT_EQ(header->restart_interval, 2u);
  EXPECT_EQ(decode(stream, s.size())->samples.to_vector(), s);
}

TEST(LjpegEncode, StuffsFfAndFillsWithOnes) {
  Bytes out;
  BitWriter w(out);
  w.put(0xFF, 8);
  w.put(0x5, 3);
  w.flush();
  EXPECT_EQ(out, (Bytes{0xFF, 0x00, 0xBF}));
}

TEST(LjpegEncode, CanonicalCodes) {
  std::array<std::uint8_t, 16> counts{};
  counts[1] = 2;  // two codes of length 2
  counts[2] = 2;  // two of length 3
  const CodeTable t = canonical_codes(counts, Bytes{3, 0, 17, 5});
  EXPECT_EQ(t[3], (Code{0b00, 2}));
  EXPECT_EQ(t[0], (Code{0b01, 2}));
  EXPECT_EQ(t[5], (Code{0b101, 3}));  // symbol 17 takes 100 but assigns nothing
  EXPECT_EQ(t[1], (Code{}));
  counts[3] = 1;  // runs past the list
  EXPECT_EQ(canonical_codes(counts, Bytes{3, 0, 17, 5})[6], (Code{}));
}

TEST(LjpegEncode, BrokenPreconditionsAreContractFailures) {
  const std::vector<std::uint16_t> s(4, 1);
  EXPECT_THROW(encode(s, 2, 2, 1, 1, 1, 0), base::ContractFailure);
  EXPECT_THROW(encode(s, 2, 2, 1, 12, 8, 0), base::ContractFailure);
  EXPECT_THROW(encode(s, 2, 1, 1, 12, 1, 0), base::ContractFailure);
  EXPECT_THROW(encode(s, 1, 1, 3, 12, 1, 0), base::ContractFailure);
  EXPECT_THROW(encode(s, 1, 1, 5, 12, 1, 0), base::ContractFailure);
  EXPECT_THROW(encode(s, 4, 1, 1, 12, 1, 65536), base::ContractFailure);
}

// Encode then decode gives the samples back for every predictor, precision
// and component count, with and without restarts, on random images: noise,
// smooth ramps and extreme values.
TEST(LjpegRoundTrip, IdentityOverRandomImages) {
  std::mt19937 rng(20240611);
  for (unsigned precision = 2; precision <= 16; ++precision) {
    for (unsigned predictor = 1; predictor <= 7; ++predictor) {
      for (std::size_t components = 1; components <= 4; ++components) {
        for (unsigned restart : {0u, 1u, 5u, 37u}) {
          const std::size_t width = 1 + rng() % 40, height = 1 + rng() % 12;
          const std::uint32_t top = (1u << precision) - 1;
          std::vector<std::uint16_t> s(width * height * components);
          const int kind = static_cast<int>(rng() % 3);
          for (std::size_t i = 0; i < s.size(); ++i) {
            std::uint32_t v;
            if (kind == 0) v = rng() & top;
            else if (kind == 1) v = static_cast<std::uint32_t>((i / components) * 13 + rng() % 5) & top;
            else v = (rng() & 1) ? top : 0;
            s[i] = static_cast<std::uint16_t>(v);
          }
          const Bytes stream = encode(s, width, height, components, precision, predictor, restart);
          const auto frame = decode(stream, s.size());
          ASSERT_TRUE(frame) << frame.error() << " P=" << precision << " pred=" << predictor;
          ASSERT_EQ(frame->samples.to_vector(), s)
              << "P=" << precision << " pred=" << predictor << " C=" << components << " R=" << restart;
        }
      }
    }
  }
}

TEST(LjpegRoundTrip, WiderThanPrecisionStillCodes) {
  const std::vector<std::uint16_t> s{65535, 0, 40000, 12, 65535, 1};
  const auto frame = decode(encode(s, 3, 2, 1, 8, 4, 0), s.size());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->samples.to_vector(), s);
}

}  // namespace
}  // namespace osprane::ljpeg
