#include "io/bit_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace osprane::io {
namespace {

// One field of a test stream: n bits of value (n <= 32).
struct Field {
  std::uint32_t value;
  unsigned n;
};

// The reference writers: the stream bits in reading order, then the bytes of
// each policy built from them the slow, obvious way.
std::vector<bool> stream_bits(const std::vector<Field>& fields, bool lsb_first) {
  std::vector<bool> bits;
  for (const Field& f : fields) {
    for (unsigned i = 0; i < f.n; ++i) {
      const unsigned bit = lsb_first ? i : f.n - 1 - i;
      bits.push_back(((f.value >> bit) & 1u) != 0);
    }
  }
  return bits;
}

std::vector<std::uint8_t> pack(const std::vector<bool>& bits, bool lsb_first) {
  std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (!bits[i]) continue;
    const unsigned shift = lsb_first ? i % 8 : 7 - i % 8;
    out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (1u << shift));
  }
  return out;
}

// Reverses the bytes of every group of `word` bytes, padding the last group.
std::vector<std::uint8_t> swap_words(std::vector<std::uint8_t> b, std::size_t word) {
  b.resize((b.size() + word - 1) / word * word, 0);
  for (std::size_t i = 0; i < b.size(); i += word) std::reverse(b.begin() + i, b.begin() + i + word);
  return b;
}

std::vector<std::uint8_t> stuff(const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t x : b) {
    out.push_back(x);
    if (x == 0xFF) out.push_back(0x00);
  }
  return out;
}

template <class Policy>
std::vector<std::uint8_t> encode(const std::vector<bool>& bits) {
  if constexpr (std::is_same_v<Policy, LsbBits>) return pack(bits, true);
  if constexpr (std::is_same_v<Policy, MsbBits>) return pack(bits, false);
  if constexpr (std::is_same_v<Policy, Word16LeBits>) return swap_words(pack(bits, false), 2);
  if constexpr (std::is_same_v<Policy, Word32LeBits>) return swap_words(pack(bits, false), 4);
  if constexpr (std::is_same_v<Policy, JpegBits>) return stuff(pack(bits, false));
}

template <class Policy>
std::vector<std::uint8_t> encode(const std::vector<Field>& fields) {
  return encode<Policy>(stream_bits(fields, Policy::kLsbFirst));
}

std::vector<Field> random_fields(std::mt19937& rng, std::size_t count, unsigned max_n = 32) {
  std::uniform_int_distribution<unsigned> length(0, max_n);
  std::vector<Field> out;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned n = length(rng);
    const std::uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    out.push_back({static_cast<std::uint32_t>(rng()) & mask, n});
  }
  return out;
}

template <class Policy>
class BitReaderTest : public ::testing::Test {};

using Policies = ::testing::Types<MsbBits, LsbBits, Word16LeBits, Word32LeBits, JpegBits>;
TYPED_TEST_SUITE(BitReaderTest, Policies);

TYPED_TEST(BitReaderTest, ReadsBackWhatWasWritten) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const auto fields = random_fields(rng, 400);
    const auto bytes = encode<TypeParam>(fields);
    BitReader<TypeParam> r{Bytes(bytes)};
    std::uint64_t consumed = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      // Alternate the three ways of taking bits.
      if (i % 3 == 0) {
        ASSERT_EQ(r.get(f.n), f.value) << "field " << i << " n=" << f.n;
      } else if (i % 3 == 1) {
        ASSERT_EQ(r.peek(f.n), f.value) << "field " << i << " n=" << f.n;
        ASSERT_EQ(r.peek(f.n), f.value);
        r.skip(f.n);
      } else {
        r.skip(f.n);
      }
      consumed += f.n;
      ASSERT_EQ(r.consumed_bits(), consumed);
    }
    EXPECT_EQ(r.overrun_bits(), 0u);
  }
}

TYPED_TEST(BitReaderTest, BoundaryLengthsAtEveryAlignment) {
  for (unsigned lead = 0; lead < 40; ++lead) {
    std::vector<Field> fields = {{0, lead % 33},        {0, 0}, {1, 1},        {0xABCDEF, 24}, {0, 0},
                                 {0xFFFFFFFF, 32},      {0, 1}, {0x80000001, 32}, {0x7FFFFF, 24}, {0, 32}};
    if (lead > 32) fields.insert(fields.begin(), Field{1, lead - 32});
    const auto bytes = encode<TypeParam>(fields);
    BitReader<TypeParam> r{Bytes(bytes)};
    for (const Field& f : fields) ASSERT_EQ(r.get(f.n), f.value) << "lead " << lead << " n=" << f.n;
    EXPECT_EQ(r.peek(0), 0u);
    EXPECT_EQ(r.get(0), 0u);
  }
}

// Short inputs exercise the refill one unit at a time near the end of the
// data, long ones the eight-byte refill; both must give the same bits.
TYPED_TEST(BitReaderTest, EveryLengthBitByBitAndInChunks) {
  std::mt19937 rng(11);
  for (std::size_t length = 0; length <= 40; ++length) {
    std::vector<bool> bits(length * 8);
    for (auto&& b : bits) b = (rng() & 1u) != 0;
    const auto bytes = encode<TypeParam>(bits);
    // The bits the reader must give: the data (with any padding of a last
    // word), then zeros.
    std::vector<bool> expected = bits;
    expected.resize(bits.size() + 300, false);

    BitReader<TypeParam> one{Bytes(bytes)};
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(one.get(1), expected[i] ? 1u : 0u) << length;

    BitReader<TypeParam> chunks{Bytes(bytes)};
    std::size_t at = 0;
    for (unsigned n : {13u, 32u, 7u, 24u, 1u, 31u, 16u, 29u, 32u, 3u, 32u, 32u}) {
      std::uint32_t want = 0;
      for (unsigned i = 0; i < n; ++i) {
        const bool bit = expected[at + i];
        if (TypeParam::kLsbFirst) {
          want |= static_cast<std::uint32_t>(bit) << i;
        } else {
          want = (want << 1) | static_cast<std::uint32_t>(bit);
        }
      }
      ASSERT_EQ(chunks.get(n), want) << "length " << length << " at " << at;
      at += n;
    }
  }
}

TYPED_TEST(BitReaderTest, ReadingPastTheEndGivesCountedZeros) {
  for (std::size_t length : {0u, 1u, 3u, 8u, 9u, 16u, 21u}) {
    std::vector<bool> bits(length * 8, true);
    const auto bytes = encode<TypeParam>(bits);
    const std::uint64_t data_bits = length * 8;  // all lengths are whole words here except for 1, 3, 9, 21
    // An exactly sized heap block: the sanitizer catches any read beyond it.
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    BitReader<TypeParam> r{Bytes(exact)};
    r.skip_bits(data_bits);
    EXPECT_EQ(r.overrun_bits(), 0u) << length;
    // A last partial word reads its missing bytes as zeros before the end.
    while (!r.at_end()) ASSERT_EQ(r.get(1), 0u) << length;
    const std::uint64_t data_end = r.consumed_bits();
    EXPECT_EQ(r.overrun_bits(), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.get(32), 0u);
    EXPECT_EQ(r.peek(32), 0u);
    EXPECT_EQ(r.overrun_bits(), 320u) << length;
    EXPECT_EQ(r.consumed_bits(), data_end + 320);
    EXPECT_GE(r.padded_bits(), r.overrun_bits());
    EXPECT_TRUE(r.at_end());
  }
}

TYPED_TEST(BitReaderTest, StaysInsideASubRange) {
  std::mt19937 rng(3);
  const auto fields = random_fields(rng, 50, 16);
  const auto inner = encode<TypeParam>(fields);
  std::vector<std::uint8_t> buffer(7, 0xA5);
  buffer.insert(buffer.end(), inner.begin(), inner.end());
  buffer.insert(buffer.end(), 64, 0xA5);

  ByteCursor cursor(buffer);
  auto sub = cursor.sub(7, inner.size());
  ASSERT_TRUE(sub);
  BitReader<TypeParam> r(*sub);
  for (const Field& f : fields) ASSERT_EQ(r.get(f.n), f.value);
  while (!r.at_end()) r.skip(1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.get(32), 0u) << "read a byte beyond the sub-range";
}

TYPED_TEST(BitReaderTest, StartsAtTheCursorPositionAndResets) {
  std::mt19937 rng(5);
  const auto fields = random_fields(rng, 60, 20);
  const auto body = encode<TypeParam>(fields);
  std::vector<std::uint8_t> buffer = {1, 2, 3, 4};  // a header of one whole word of any policy
  buffer.insert(buffer.end(), body.begin(), body.end());
  ByteCursor cursor(buffer);
  ASSERT_TRUE(cursor.skip(4));
  BitReader<TypeParam> r(cursor);
  for (const Field& f : fields) ASSERT_EQ(r.get(f.n), f.value);

  r.reset(0);
  EXPECT_EQ(r.consumed_bits(), 0u);
  EXPECT_EQ(r.padded_bits(), 0u);
  for (const Field& f : fields) ASSERT_EQ(r.get(f.n), f.value);
  EXPECT_THROW(r.reset(body.size() + 1), base::ContractFailure);
}

// The refill fetches the same bytes whichever way it runs, so codecs that
// count fetched bytes or padding behave the same at the end of the data.
TYPED_TEST(BitReaderTest, RefillFetchesTheSameBytesNearTheEnd) {
  for (std::size_t length = 12; length <= 16; ++length) {
    std::vector<bool> bits(length * 8, false);
    for (std::size_t i = 0; i < bits.size(); i += 3) bits[i] = true;
    const auto bytes = encode<TypeParam>(bits);
    BitReader<TypeParam> r{Bytes(bytes)};
    r.skip(1);
    EXPECT_EQ(r.byte_position(), 8u);
    EXPECT_EQ(r.pending_bits(), 63u);
    r.skip(32);
    r.skip(32);  // refills: 4 more bytes, from the eight-byte load or one unit at a time
    EXPECT_EQ(r.byte_position(), 12u) << length;
    EXPECT_EQ(r.pending_bits(), 31u) << length;
    EXPECT_EQ(r.padded_bits(), 0u) << length;
  }
}

TEST(BitReader, FixedBytesOfEachPolicy) {
  const std::vector<std::uint8_t> b = {0xB4, 0x5A, 0x34, 0x12};
  MsbBitReader msb{Bytes(b)};
  EXPECT_EQ(msb.get(3), 0b101u);
  EXPECT_EQ(msb.get(5), 0b10100u);
  EXPECT_EQ(msb.get(12), 0x5A3u);
  EXPECT_EQ(msb.get(12), 0x412u);

  LsbBitReader lsb{Bytes(b)};
  EXPECT_EQ(lsb.get(3), 0b100u);
  EXPECT_EQ(lsb.get(5), 0b10110u);
  EXPECT_EQ(lsb.get(12), 0x45Au);
  EXPECT_EQ(lsb.get(12), 0x123u);

  Word16LeBitReader w16{Bytes(b)};
  EXPECT_EQ(w16.get(4), 0x5u);
  EXPECT_EQ(w16.get(12), 0xAB4u);
  EXPECT_EQ(w16.get(16), 0x1234u);

  Word32LeBitReader w32{Bytes(b)};
  EXPECT_EQ(w32.get(32), 0x12345AB4u);
}

TEST(BitReader, LastPartialWordReadsAsZeroPaddedWord) {
  const std::vector<std::uint8_t> three = {0x34, 0x12, 0x56};
  Word16LeBitReader w16{Bytes(three)};
  EXPECT_EQ(w16.get(16), 0x1234u);
  EXPECT_EQ(w16.get(16), 0x0056u);
  EXPECT_TRUE(w16.at_end());
  EXPECT_EQ(w16.overrun_bits(), 8u);  // one byte of the word was not in the data

  const std::vector<std::uint8_t> six = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
  Word32LeBitReader w32{Bytes(six)};
  EXPECT_EQ(w32.get(32), 0x12345678u);
  EXPECT_EQ(w32.get(32), 0x0000ABCDu);
  // Reading only whole words: the caller cuts the span.
  Word32LeBitReader whole{Bytes(six).first(4)};
  EXPECT_EQ(whole.get(32), 0x12345678u);
  EXPECT_EQ(whole.get(32), 0u);
  EXPECT_EQ(whole.overrun_bits(), 32u);
}

TEST(JpegBitReader, StuffedZeroAfterFfIsDropped) {
  const std::vector<std::uint8_t> b = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x00};
  JpegBitReader r{Bytes(b)};
  EXPECT_EQ(r.get(8), 0x12u);
  EXPECT_EQ(r.get(16), 0xFF34u);
  EXPECT_EQ(r.get(8), 0xFFu);
  EXPECT_EQ(r.consumed_bits(), 32u);
  EXPECT_FALSE(r.marker_hit());
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.byte_position(), 6u);
}

TEST(JpegBitReader, MarkerEndsTheData) {
  const std::vector<std::uint8_t> b = {0x12, 0xFF, 0xD9, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  JpegBitReader r{Bytes(b)};
  EXPECT_EQ(r.get(8), 0x12u);
  EXPECT_TRUE(r.marker_hit());  // the first refill met it
  EXPECT_EQ(r.marker(), std::optional<std::uint8_t>(0xD9));
  EXPECT_EQ(r.byte_position(), 1u);  // on the FF
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.get(32), 0u);
  EXPECT_EQ(r.overrun_bits(), 32u);
  // Zero bits are supplied a byte at a time: seven bytes at the first
  // refill, which left enough bits for both reads.
  EXPECT_EQ(r.padded_bits(), 56u);
  r.skip(32);  // 24 pending: five more bytes top the cache up to 64 bits
  EXPECT_EQ(r.padded_bits(), 56u + 40u);
}

TEST(JpegBitReader, DataThatStartsWithAMarkerIsEmpty) {
  const std::vector<std::uint8_t> b = {0xFF, 0xD9, 0x12};
  JpegBitReader r{Bytes(b)};
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.get(8), 0u);
  EXPECT_EQ(r.overrun_bits(), 8u);
}

TEST(JpegBitReader, FfAsTheLastByteIsData) {
  const std::vector<std::uint8_t> b = {0x12, 0xFF};
  JpegBitReader r{Bytes(b)};
  EXPECT_EQ(r.get(16), 0x12FFu);
  EXPECT_FALSE(r.marker_hit());
  EXPECT_EQ(r.overrun_bits(), 0u);
  EXPECT_EQ(r.padded_bits(), 48u);
}

TEST(JpegBitReader, RestartSkipsToTheNextRestartMarker) {
  const std::vector<std::uint8_t> b = {0xAB, 0xCD, 0xFF, 0xD3, 0x5A, 0xFF, 0x00, 0xFF, 0xD4, 0x77};
  JpegBitReader r{Bytes(b)};
  EXPECT_EQ(r.get(4), 0xAu);  // an interval that ends mid-byte
  EXPECT_EQ(r.peek(16), 0xBCDu << 4);
  EXPECT_EQ(r.marker(), std::optional<std::uint8_t>(0xD3));
  ASSERT_TRUE(r.restart());
  EXPECT_FALSE(r.marker_hit());
  EXPECT_EQ(r.padded_bits(), 0u);
  EXPECT_EQ(r.get(16), 0x5AFFu);
  ASSERT_TRUE(r.restart());  // any restart number is accepted
  EXPECT_EQ(r.get(8), 0x77u);
  EXPECT_FALSE(r.restart());
  EXPECT_EQ(r.get(8), 0u);

  const std::vector<std::uint8_t> eoi = {0x11, 0xFF, 0xD9};
  JpegBitReader no_restart{Bytes(eoi)};
  no_restart.skip(8);
  EXPECT_FALSE(no_restart.restart());
}

}  // namespace
}  // namespace osprane::io
