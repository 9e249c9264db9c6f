#include "ljpeg/ljpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ljpeg/ljpeg_encode.h"
#include "ljpeg/ljpeg_predict.h"
#include "ljpeg/testing/ljpeg_stream.h"

namespace osprane::ljpeg {
namespace {

using testing::StreamBuilder;
using testing::StreamSpec;
using Bytes = std::vector<std::uint8_t>;

using testing::lj_corrupt;

std::vector<std::uint16_t> samples_of(const Frame& f) { return f.samples.to_vector(); }

// A minimal stream: SOI, the given segments (marker, payload), SOS at the end
// unless a segment list says otherwise.
Bytes segments(std::initializer_list<std::pair<std::uint8_t, Bytes>> list) {
  Bytes out{0xFF, 0xD8};
  for (const auto& [marker, payload] : list) {
    out.push_back(0xFF);
    out.push_back(marker);
    const std::size_t len = payload.size() + 2;
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

const Bytes kSof3{12, 0, 1, 0, 1, 1, 1, 0x11, 0};  // 12 bits, 1×1, one component
Bytes dht_table(std::uint8_t tc_th) {
  Bytes t{tc_th};
  const auto counts = testing::flat_counts();
  t.insert(t.end(), counts.begin(), counts.end());
  const auto symbols = testing::flat_symbols();
  t.insert(t.end(), symbols.begin(), symbols.end());
  return t;
}
const Bytes kSos{1, 1, 0x00, 1, 0, 0};

TEST(LjpegHeader, Refusals) {
  struct Case {
    const char* name;
    Bytes stream;
    LjpegError error;
  };
  const Bytes dht = dht_table(0x00);
  const std::vector<Case> cases = {
      {"three bytes", {0xFF, 0xD8, 0xFF}, lj_corrupt("missing SOI")},
      {"starts with EOI", {0xFF, 0xD9, 0xFF, 0xD8}, lj_corrupt("missing SOI")},
      {"EOI first", {0xFF, 0xD8, 0xFF, 0xD9}, lj_corrupt("EOI before scan")},
      {"ends without scan", segments({{0xC3, kSof3}}), lj_corrupt("no scan")},
      {"length cut", {0xFF, 0xD8, 0xFF, 0xC3, 0x00}, lj_corrupt("truncated header")},
      {"length 1", {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x01, 0, 0}, lj_corrupt("truncated segment")},
      {"segment past end", {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x09, 0, 0}, lj_corrupt("truncated segment")},
      {"baseline", segments({{0xC0, kSof3}}),
       LjpegError::unsupported("JPEG process SOF0 (not lossless Huffman)")},
      {"SOF11", segments({{0xCB, kSof3}}), LjpegError::unsupported("JPEG process SOFB (not lossless Huffman)")},
      {"short SOF3", segments({{0xC3, {12, 0, 1, 0, 1}}}), lj_corrupt("short SOF3")},
      {"five components", segments({{0xC3, {12, 0, 1, 0, 1, 5}}}), lj_corrupt("bad component count")},
      {"components cut", segments({{0xC3, {12, 0, 1, 0, 1, 2, 1, 0x11, 0}}}), lj_corrupt("bad component count")},
      {"sampling 5", segments({{0xC3, {12, 0, 1, 0, 1, 1, 1, 0x51, 0}}}), lj_corrupt("invalid sampling factors")},
      {"precision 17", segments({{0xC3, {17, 0, 1, 0, 1, 1, 1, 0x11, 0}}}), lj_corrupt("bad precision")},
      {"precision 1", segments({{0xC3, {1, 0, 1, 0, 1, 1, 1, 0x11, 0}}}), lj_corrupt("bad precision")},
      {"DHT cut", segments({{0xC4, Bytes(dht.begin(), dht.end() - 1)}}), lj_corrupt("truncated DHT")},
      {"SOS first", segments({{0xDA, kSos}}), lj_corrupt("SOS before SOF3")},
      {"empty SOS", segments({{0xC3, kSof3}, {0xDA, {}}}), lj_corrupt("short SOS")},
      {"two-scan", segments({{0xC3, kSof3}, {0xC4, dht}, {0xDA, {2, 1, 0, 2, 0, 1, 0, 0}}}),
       LjpegError::unsupported("lossless JPEG with multiple scans")},
      {"unknown component", segments({{0xC3, kSof3}, {0xC4, dht}, {0xDA, {1, 7, 0x00, 1, 0, 0}}}),
       lj_corrupt("unknown scan component")},
      {"class-1 table only", segments({{0xC3, kSof3}, {0xC4, dht_table(0x10)}, {0xDA, kSos}}),
       lj_corrupt("missing Huffman table")},
      {"table id 4", segments({{0xC3, kSof3}, {0xC4, dht}, {0xDA, {1, 1, 0x40, 1, 0, 0}}}),
       lj_corrupt("missing Huffman table")},
      {"selection 9", segments({{0xC3, kSof3}, {0xC4, dht}, {0xDA, {1, 1, 0x00, 9, 0, 0}}}),
       LjpegError::unsupported(
           "lossless JPEG scan with predictor selection value 9 (T.81 defines 0 to 7, Hasselblad uses 8)")},
      {"point transform", segments({{0xC3, kSof3}, {0xC4, dht}, {0xDA, {1, 1, 0x00, 1, 0, 12}}}),
       lj_corrupt("bad point transform")},
      {"no codes", segments({{0xC4, Bytes(17 + 1, 0)}}), lj_corrupt("bad Huffman table")},
  };
  for (const Case& c : cases) {
    const auto header = parse_header(c.stream);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error(), c.error) << c.name << ": " << header.error();
  }
}

TEST(LjpegHeader, ScanComponentOrder) {
  const Bytes sof{12, 0, 1, 0, 1, 2, 1, 0x11, 0, 2, 0x11, 0};
  const auto header = parse_header(segments({{0xC3, sof}, {0xC4, dht_table(0)}, {0xDA, {2, 2, 0, 1, 0, 1, 0, 0}}}));
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), lj_corrupt("scan component order"));
}

TEST(LjpegHeader, SkipsMarkersAndSegmentsItDoesNotUse) {
  Bytes stream{0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xFF, 0xD3};               // SOI again, fill bytes, RST3
  const Bytes app = segments({{0xE1, {1, 2, 3}}, {0xDB, Bytes(65, 0)}});  // APP1, DQT
  stream.insert(stream.end(), app.begin() + 2, app.end());
  const Bytes rest = segments({{0xC3, kSof3}, {0xC4, dht_table(0x02)}, {0xDD, {0, 7}}, {0xDA, {1, 1, 0x20, 1, 0, 0}}});
  stream.insert(stream.end(), rest.begin() + 2, rest.end());
  const auto header = parse_header(stream);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->restart_interval, 7u);
  EXPECT_EQ(header->table_selectors, Bytes{2});
  EXPECT_TRUE(header->tables[2]);
  EXPECT_FALSE(header->tables[0]);
  EXPECT_EQ(header->data_start, stream.size());
  EXPECT_EQ(header->precision, 12);
}

TEST(LjpegHuffman, Tables) {
  std::array<std::uint8_t, 16> counts{};
  const Bytes values{5, 6, 7};
  counts[0] = 3;
  EXPECT_EQ(Huffman::make(counts, values).error(), lj_corrupt("over-subscribed Huffman table"));
  counts[0] = 2;
  const auto two = Huffman::make(counts, values);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->lookup[0].length, 1);
  EXPECT_EQ(two->lookup[0].symbol, 5);
  EXPECT_EQ(two->lookup[1023].symbol, 6);
  EXPECT_EQ(two->values, (Bytes{5, 6}));
  counts[0] = 0;
  EXPECT_EQ(Huffman::make(counts, values).error(), lj_corrupt("bad Huffman table"));
  counts[1] = 4;  // four 2-bit codes for three values
  EXPECT_EQ(Huffman::make(counts, values).error(), lj_corrupt("bad Huffman table"));
}

TEST(LjpegHuffman, LongCodesDecode) {
  // Category 0 has a 1-bit code, the others 15 or 16 bits: the long codes go
  // through the MAXCODE path.
  std::array<std::uint8_t, 16> counts{};
  counts[0] = 1;
  counts[14] = 1;
  counts[15] = 2;
  const Bytes symbols{0, 1, 2, 3};
  const auto table = canonical_codes(counts, symbols);
  Bytes stream = segments({{0xC3, {8, 0, 1, 0, 4, 1, 1, 0x11, 0}}});
  Bytes dht{0x00};
  dht.insert(dht.end(), counts.begin(), counts.end());
  dht.insert(dht.end(), symbols.begin(), symbols.end());
  const Bytes rest = segments({{0xC4, dht}, {0xDA, kSos}});
  stream.insert(stream.end(), rest.begin() + 2, rest.end());
  BitWriter w(stream);
  w.put(table[0].code, table[0].length);                   // 128
  w.put(table[1].code, table[1].length), w.put(1, 1);      // +1
  w.put(table[3].code, table[3].length), w.put(0, 3);      // -7
  w.put(table[2].code, table[2].length), w.put(2, 2);      // +2
  w.flush();
  const auto frame = decode(stream, 100);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(samples_of(*frame), (std::vector<std::uint16_t>{128, 129, 122, 124}));
}

TEST(LjpegDecode, FirstSampleAndPointTransform) {
  struct Case {
    unsigned precision, pt;
    std::int32_t diff;
    std::uint16_t expect;
  };
  for (const Case& c : {Case{12, 0, 0, 2048}, Case{14, 2, 0, 8192}, Case{12, 0, -5, 2043}, Case{16, 0, 32768, 0},
                        Case{2, 0, 1, 3}}) {
    const Bytes stream =
        StreamBuilder(StreamSpec{.precision = c.precision, .point_transform = c.pt}).diff(c.diff).finish();
    const auto frame = decode(stream, 1);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(samples_of(*frame), std::vector<std::uint16_t>{c.expect}) << c.precision << "/" << c.pt;
    EXPECT_EQ(frame->point_transform, c.pt);
  }
}

TEST(LjpegDecode, PredictorsFromAboveAndLeft) {
  // 3×2, one component; line 0 from the left, line 1 from above at x = 0 and
  // by the selection value elsewhere.
  for (unsigned predictor = 0; predictor <= 7; ++predictor) {
    const std::vector<std::int32_t> row0{100, 110, 125};
    const std::vector<std::int32_t> row1{90, 0, 0};
    const std::int32_t d[] = {100 - 2048, 10, 15, -10, 3, -4};
    const Bytes stream = [&] {
      StreamBuilder b(StreamSpec{.precision = 12, .width = 3, .height = 2, .predictor = predictor});
      for (std::int32_t v : d) b.diff(v);
      return b.finish();
    }();
    const auto frame = decode(stream, 6);
    ASSERT_TRUE(frame) << frame.error();
    const auto s = samples_of(*frame);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], 100);
    EXPECT_EQ(s[1], 110);
    EXPECT_EQ(s[2], 125);
    const std::int32_t x0 = predictor == 0 ? -10 : 90;
    EXPECT_EQ(s[3], static_cast<std::uint16_t>(x0)) << predictor;
    const std::int32_t ra = static_cast<std::int16_t>(s[3]), rb = 110, rc = 100;
    EXPECT_EQ(s[4], static_cast<std::uint16_t>(predict(static_cast<int>(predictor), ra, rb, rc) + 3)) << predictor;
  }
}

TEST(LjpegDecode, RestartIntervalEqualToWidthRestartsEveryLine) {
  StreamBuilder b(StreamSpec{.precision = 8, .width = 2, .height = 3, .restart_interval = 2});
  b.diff(0).diff(1);                   // 128, 129
  b.restart(0).diff(2).diff(1);        // 130, 131: P0 again, then left
  b.restart(5).diff(-3).diff(-1);      // any RSTn number is accepted
  const auto frame = decode(b.finish(), 6);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(samples_of(*frame), (std::vector<std::uint16_t>{128, 129, 130, 131, 125, 124}));
}

TEST(LjpegDecode, RestartInsideALine) {
  // Interval 2 over width 3: MCU 2 (last of line 0) and MCU 4 (second of line 1)
  // follow restarts; MCU 4 starts from P0, MCU 5 from the left.
  StreamBuilder b(StreamSpec{.precision = 8, .width = 3, .height = 2, .restart_interval = 2});
  b.diff(0).diff(1).restart(0).diff(2).diff(-1).restart(1).diff(5).diff(1);
  const auto frame = decode(b.finish(), 6);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(samples_of(*frame), (std::vector<std::uint16_t>{128, 129, 130, 127, 133, 134}));
}

TEST(LjpegDecode, MissingRestartMarker) {
  StreamBuilder b(StreamSpec{.precision = 8, .width = 2, .height = 2, .restart_interval = 2});
  b.diff(0).diff(0).diff(0).diff(0);
  const auto frame = decode(b.finish(false), 4);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), lj_corrupt("missing restart marker"));
}

TEST(LjpegDecode, SampleBoundAndSizes) {
  const Bytes stream = StreamBuilder(StreamSpec{.width = 2, .height = 2}).diff(0).diff(0).diff(0).diff(0).finish();
  EXPECT_EQ(decode(stream, 3).error(), LjpegError::limit("lossless JPEG frame larger than expected"));
  EXPECT_TRUE(decode(stream, 4));
  EXPECT_EQ(decode(StreamBuilder(StreamSpec{.width = 0}).finish(), 10).error(), lj_corrupt("zero frame size"));
  // 8 bits per byte of data plus 512 must cover the samples.
  EXPECT_EQ(decode(StreamBuilder(StreamSpec{.width = 600, .height = 1}).finish(false), 1000).error(),
            lj_corrupt("entropy data too short for frame"));
  EXPECT_EQ(decode(StreamBuilder(StreamSpec{.sampling = {0x21, 0x11, 0x11}}).finish(), 10).error(),
            LjpegError::unsupported("lossless JPEG with subsampled components"));
}

TEST(LjpegDecode, TruncatedEntropyData) {
  // 64 lines of 64 samples with 5-bit codes and a few extra bits each: cutting
  // 10 bytes leaves the last samples as zero bits; cutting 100 bytes runs past
  // the 512-bit allowance.
  std::vector<std::uint16_t> image(64 * 64);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>((i * 7919) % 4096);
  const Bytes full = encode(image, 64, 64, 1, 12, 1, 0);
  const auto whole = decode(full, image.size());
  ASSERT_TRUE(whole);
  EXPECT_EQ(samples_of(*whole), image);
  EXPECT_TRUE(decode(Bytes(full.begin(), full.end() - 10), image.size()));
  const auto cut = decode(Bytes(full.begin(), full.end() - 100), image.size());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), lj_corrupt("entropy data exhausted"));
}

TEST(LjpegDecode, InvalidCode) {
  // Code 11111 is not in the flat table (codes 0 to 16).
  const Bytes stream = StreamBuilder(StreamSpec{.width = 2}).diff(0).bits(0x1F, 5).finish();
  EXPECT_EQ(decode(stream, 2).error(), lj_corrupt("invalid Huffman code"));
}

TEST(LjpegDecode, FrameInfo) {
  const Bytes stream =
      StreamBuilder(StreamSpec{.precision = 14, .width = 300, .height = 2, .sampling = {0x11, 0x11}}).finish();
  const auto info = frame_info(stream);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (FrameInfo{300, 2, 2, 14}));
}

// Selection value 8: two categories, then their extra bits, in 32-bit
// little-endian words.
Bytes hasselblad(unsigned width, unsigned height, const std::vector<std::int32_t>& diffs, unsigned components = 1,
                 unsigned precision = 16) {
  StreamSpec spec{.precision = precision, .width = width, .height = height, .predictor = 8};
  spec.sampling.assign(components, 0x11);
  Bytes head = StreamBuilder(spec).finish(false);
  const auto codes = canonical_codes(testing::flat_counts(), testing::flat_symbols());
  Bytes msb;
  BitWriter w(msb);
  auto cat = [](std::int32_t d) {
    unsigned c = 0;
    for (std::int32_t m = d < 0 ? -d : d; m > 0; m >>= 1) ++c;
    return d == -32768 ? 16u : c;
  };
  auto extra = [&](std::int32_t d) {
    const unsigned c = cat(d);
    if (c == 16) w.put(0, 16);
    else if (c > 0) w.put(static_cast<std::uint32_t>(d > 0 ? d : d - 1) & ((1u << c) - 1), c);
  };
  for (std::size_t i = 0; i + 1 < diffs.size(); i += 2) {
    w.put(codes[cat(diffs[i])].code, 5);
    w.put(codes[cat(diffs[i + 1])].code, 5);
    extra(diffs[i]);
    extra(diffs[i + 1]);
  }
  w.flush();
  // Undo the stuffing and reorder into little-endian words.
  Bytes plain;
  for (std::size_t i = 0; i < msb.size(); ++i) {
    plain.push_back(msb[i]);
    if (msb[i] == 0xFF) ++i;
  }
  while (plain.size() % 4) plain.push_back(0);
  for (std::size_t i = 0; i < plain.size(); i += 4) std::reverse(plain.begin() + i, plain.begin() + i + 4);
  for (int i = 0; i < 64; ++i) plain.push_back(0);
  head.insert(head.end(), plain.begin(), plain.end());
  return head;
}

TEST(LjpegHasselblad, PairsRestartEveryLine) {
  const Bytes stream = hasselblad(4, 2, {5, -3, 1, 1, -32768, 0, 100, 2});
  const auto frame = decode(stream, 8);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(samples_of(*frame), (std::vector<std::uint16_t>{32773, 32765, 32774, 32766, 0, 32768, 100, 32770}));
  EXPECT_EQ(frame->predictor, 8);
  EXPECT_EQ(decode(hasselblad(4, 0, {}), 8)->samples.size(), 0u);
}

TEST(LjpegHasselblad, Refusals) {
  EXPECT_EQ(decode(hasselblad(4, 1, {0, 0, 0, 0}, 2), 100).error(),
            LjpegError::unsupported("lossless JPEG with selection value 8 and 2 components, 16 bits, point transform "
                                  "0, restart interval 0, width 4"));
  EXPECT_EQ(frame_info(hasselblad(3, 1, {0, 0})).error(),
            LjpegError::unsupported("lossless JPEG with selection value 8 and 1 components, 16 bits, point transform "
                                  "0, restart interval 0, width 3"));
  EXPECT_EQ(decode(hasselblad(4, 1, {0, 0, 0, 0}), 3).error(),
            LjpegError::limit("lossless JPEG frame larger than expected"));
  // Category 17 after a valid pair.
  Bytes bad = StreamBuilder(StreamSpec{.precision = 16, .width = 2, .predictor = 8}).finish(false);
  Bytes data(64, 0);
  data[3] = 0x88;  // first word, most significant byte: codes 10001 (17) and 0...
  bad.insert(bad.end(), data.begin(), data.end());
  EXPECT_EQ(decode(bad, 2).error(), lj_corrupt("invalid Huffman code"));
}

}  // namespace
}  // namespace osprane::ljpeg
