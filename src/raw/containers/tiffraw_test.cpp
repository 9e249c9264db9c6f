#include "raw/containers/tiffraw.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/codecs/testing/raw_tiff.h"
#include "raw/testing/tiff_files.h"

namespace osprane::raw::tiffraw {
namespace {

using testing::ByteList;
using testing::RawTiff;
using Samples = std::vector<std::uint16_t>;

RawResult<RawData> read(const ByteList& file, Packing packing = Packing::Msb, bool big_endian = false) {
  return read_image(file, testing::info_of(file), big_endian, packing);
}
Samples u16_of(const RawResult<RawData>& data) {
  EXPECT_TRUE(data) << data.error();
  if (!data || !data->u16()) return {};
  return data->u16()->to_vector();
}
std::vector<float> f32_of(const RawResult<RawData>& data) {
  EXPECT_TRUE(data) << data.error();
  if (!data || !data->f32()) return {};
  return data->f32()->to_vector();
}

TEST(TiffRawCheck, LayoutRefusals) {
  struct Case {
    const char* name;
    RawTiff tiff;
    RawError error;
  };
  RawTiff big{.width = 32769, .height = 32768, .bits = 8, .chunks = {ByteList(600000, 0)}};
  RawTiff float20{.width = 4, .height = 4, .bits = 20, .sample_format = 3, .chunks = {ByteList(64, 0)}};
  RawTiff int17{.width = 4, .height = 4, .bits = 17, .chunks = {ByteList(64, 0)}};
  RawTiff few{.width = 4, .height = 4, .bits = 8, .rows_per_strip = 1, .chunks = {ByteList(4), ByteList(4)}};
  RawTiff thin{.width = 4096, .height = 1024, .bits = 8, .chunks = {ByteList(2047, 0)}};
  const std::vector<Case> cases = {
      {"too large", big, RawError::limit("image too large")},
      {"float 20", float20, RawError::unsupported("20-bit floating point samples")},
      {"integer 17", int17, RawError::unsupported("17-bit integer samples")},
      {"two of four strips", few, RawError::corrupt("2 image data chunks, expected 4")},
      {"thin", thin, RawError::corrupt("2047 bytes of image data cannot hold 4194304 samples")},
  };
  for (const Case& c : cases) {
    const ByteList file = c.tiff.write();
    const auto count = check_image(file, testing::info_of(file));
    ASSERT_FALSE(count) << c.name;
    EXPECT_EQ(count.error(), c.error) << c.name;
  }
  // A byte per 2048 samples passes the whole-image check (deflated: an
  // uncompressed chunk must hold more).
  const ByteList ok =
      RawTiff{.width = 4096, .height = 1024, .bits = 8, .compression = 8, .chunks = {ByteList(2048, 0)}}.write();
  EXPECT_EQ(check_image(ok, testing::info_of(ok)).value(), 4194304u);
}

TEST(TiffRawRead, StripsWithAShortLastStrip) {
  const Samples image{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 2 × 5, strips of 2 rows
  RawTiff t{.width = 2, .height = 5, .bits = 16, .rows_per_strip = 2};
  for (std::size_t y = 0; y < 5; y += 2) {
    t.chunks.push_back(testing::words16(Samples(image.begin() + y * 2, image.begin() + std::min<std::size_t>(10, y * 2 + 4)), false));
  }
  EXPECT_EQ(u16_of(read(t.write())), image);
  t.big_endian = true;
  for (auto& c : t.chunks) {
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) std::swap(c[i], c[i + 1]);
  }
  EXPECT_EQ(u16_of(read(t.write(), Packing::Msb, true)), image);
}

TEST(TiffRawRead, TwelveBitPackings) {
  const ByteList bytes{0xAB, 0xCD, 0xEF};
  struct Case {
    Packing packing;
    ByteList data;
    Samples expect;
  };
  const std::vector<Case> cases = {
      {Packing::Msb, bytes, {0xABC, 0xDEF}},
      {Packing::Lsb, bytes, {0xDAB, 0xEFC}},
      {Packing::Word16, {0xFF, 0xFF, 0x34, 0x12}, {0xFFFF, 0x1234}},
      // Little-endian 32-bit words: the word 0x00EFCDAB read most significant bit first.
      {Packing::Words32Msb, {0xAB, 0xCD, 0xEF, 0x00}, {0x00E, 0xFCD}},
  };
  for (const Case& c : cases) {
    const ByteList file = RawTiff{.width = 2, .height = 1, .bits = 12, .chunks = {c.data}}.write();
    EXPECT_EQ(u16_of(read(file, c.packing)), c.expect) << static_cast<int>(c.packing);
  }
}

TEST(TiffRawRead, PackedRowsStartOnByteBoundaries) {
  // 3 samples of 12 bits per row take 5 bytes (4.5 rounded up).
  const Samples image{0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x012};
  ByteList data = testing::pack_msb(Samples(image.begin(), image.begin() + 3), 12);
  const ByteList row2 = testing::pack_msb(Samples(image.begin() + 3, image.end()), 12);
  data.insert(data.end(), row2.begin(), row2.end());
  EXPECT_EQ(u16_of(read(RawTiff{.width = 3, .height = 2, .bits = 12, .chunks = {data}}.write())), image);
}

TEST(TiffRawRead, EdgeTilesAreClippedFromTheFullTileStride) {
  // 5 × 3 image in 4 × 2 tiles: the right and bottom tiles reach past it.
  const Samples image{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  RawTiff t{.width = 5, .height = 3, .bits = 16, .tile = std::pair{4u, 2u}};
  for (std::size_t ty = 0; ty < 3; ty += 2) {
    for (std::size_t tx = 0; tx < 5; tx += 4) {
      Samples tile = testing::region(image, 5, tx, ty, 4, 2, 3);
      for (std::size_t i = 0; i < tile.size(); ++i) {
        if (tx + i % 4 >= 5 || ty + i / 4 >= 3) tile[i] = 999;  // outside the image
      }
      t.chunks.push_back(testing::words16(tile, false));
    }
  }
  EXPECT_EQ(u16_of(read(t.write())), image);
}

TEST(TiffRawRead, TruncatedData) {
  RawTiff t{.width = 4, .height = 2, .bits = 16, .chunks = {testing::words16({1, 2, 3, 4, 5, 6, 7, 8}, false)}};
  ByteList file = t.write();
  const auto info = testing::info_of(file);
  // Cut inside the chunk: the missing samples read 0.
  const std::uint64_t offset = info.offsets[0];
  const ByteList cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(offset + 11));
  const auto data = read_image(cut, info, false, Packing::Msb);
  EXPECT_EQ(u16_of(data), (Samples{1, 2, 3, 4, 5, 0x0006, 0, 0}));
  // A second strip starting exactly at the end of the file.
  tiff::image::ImageInfo two = info;
  two.layout = tiff::image::StripLayout{1};
  two.offsets = {offset, file.size()};
  two.byte_counts = {8, 8};
  EXPECT_EQ(read_image(file, two, false, Packing::Msb).error(), RawError::corrupt("chunk offset past end of file"));
}

TEST(TiffRawRead, HorizontalDifferencing) {
  const ByteList eight = RawTiff{.width = 2, .height = 1, .bits = 8, .compression = 8, .predictor = 2,
                                 .chunks = {testing::deflate({200, 100})}}.write();
  EXPECT_EQ(u16_of(read(eight)), (Samples{200, 44}));
  // Factor 2 over 16-bit samples: differences two samples apart, wrapping at 65536.
  const ByteList wide = RawTiff{.width = 4, .height = 1, .bits = 16, .compression = 8, .predictor = 34892,
                                .chunks = {testing::deflate(testing::words16({10, 20, 65535, 1}, false))}}.write();
  EXPECT_EQ(u16_of(read(wide)), (Samples{10, 20, 9, 21}));
}

TEST(TiffRawRead, OneLargeStripUnpacksInBandsLikeRowStrips) {
  // 1200 x 1000 samples of 12 bits: one strip is unpacked and placed in
  // bands of rows on the pool; strips of one row each go one by one.
  const std::uint32_t w = 1200, h = 1000;
  Samples image(std::size_t{w} * h);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) & 0xFFF);
  const ByteList whole = testing::pack_msb(image, 12);
  RawTiff one{.width = w, .height = h, .bits = 12, .chunks = {whole}};
  RawTiff rows{.width = w, .height = h, .bits = 12, .rows_per_strip = 1};
  for (std::uint32_t y = 0; y < h; ++y)
    rows.chunks.push_back(testing::pack_msb(Samples(image.begin() + y * w, image.begin() + (y + 1) * w), 12));
  base::PoolThreadLimit limit(8);
  EXPECT_EQ(u16_of(read(one.write())), image);
  EXPECT_EQ(u16_of(read(rows.write())), image);
  // Cut inside row 700: the rest reads 0 in both.
  const ByteList file = one.write();
  const auto info = testing::info_of(file);
  const std::size_t keep = info.offsets[0] + 700 * 1800 + 37;
  const Samples cut = u16_of(
      read_image(ByteList(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)), info, false, Packing::Msb));
  ASSERT_EQ(cut.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 700 * w + 24, cut.begin()));
  EXPECT_TRUE(std::all_of(cut.begin() + 701 * w, cut.end(), [](std::uint16_t v) { return v == 0; }));
}

TEST(TiffRawRead, FloatingPoint) {
  // Half floats: 1.0, -2.0, the smallest subnormal, infinity.
  const ByteList halves = testing::words16({0x3C00, 0xC000, 0x0001, 0x7C00}, false);
  const auto h = f32_of(read(RawTiff{.width = 4, .height = 1, .bits = 16, .sample_format = 3, .chunks = {halves}}.write()));
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0], 1.0f);
  EXPECT_EQ(h[1], -2.0f);
  EXPECT_EQ(h[2], std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(h[3]));
  // 24-bit floats, big-endian file: 1.5, +infinity, 2^-78.
  const ByteList fp24{0x3F, 0x80, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01};
  const auto f = f32_of(read(RawTiff{.width = 3, .height = 1, .bits = 24, .sample_format = 3, .big_endian = true,
                                     .chunks = {fp24}}.write(), Packing::Msb, true));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_TRUE(std::isinf(f[1]) && f[1] > 0);
  EXPECT_EQ(f[2], std::ldexp(1.0f, -78));
  // 24-bit floats little-endian: mantissa low, mantissa high, sign and exponent.
  const auto le = f32_of(read(RawTiff{.width = 1, .height = 1, .bits = 24, .sample_format = 3,
                                      .chunks = {{0x00, 0x80, 0x3F}}}.write()));
  EXPECT_EQ(le, std::vector<float>{1.5f});
}

// The floating-point predictor written the way TIFF writers do: samples as
// big-endian byte planes, then byte differences.
ByteList float_predicted(const std::vector<float>& row, unsigned channels) {
  const std::size_t n = row.size();
  ByteList planes(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &row[i], 4);
    for (unsigned j = 0; j < 4; ++j) planes[i + n * j] = static_cast<std::uint8_t>(bits >> (24 - 8 * j));
  }
  for (std::size_t i = planes.size(); i-- > channels;) planes[i] = static_cast<std::uint8_t>(planes[i] - planes[i - channels]);
  return planes;
}

TEST(TiffRawRead, FloatPredictorOverDeflate) {
  const std::vector<float> row{0.25f, 1.0f, -3.5f, 1e-3f, 65504.0f, 0.0f};
  const ByteList file = RawTiff{.width = 2, .height = 1, .samples_per_pixel = 3, .bits = 32, .compression = 8,
                                .predictor = 3, .sample_format = 3, .photometric = 34892,
                                .chunks = {testing::deflate(float_predicted(row, 3))}}.write();
  EXPECT_EQ(f32_of(read(file)), row);
}

TEST(TiffRawRead, PlanarChunksFillTheirChannel) {
  RawTiff t{.width = 2, .height = 1, .samples_per_pixel = 3, .bits = 8, .planar = 2, .photometric = 34892,
            .chunks = {{1, 2}, {3, 4}, {5, 6}}};
  EXPECT_EQ(u16_of(read(t.write())), (Samples{1, 3, 5, 2, 4, 6}));
}

TEST(TiffRawRead, PredictorAndCompressionRefusals) {
  struct Case {
    const char* name;
    RawTiff tiff;
    RawError error;
  };
  const std::vector<Case> cases = {
      {"compression 5", RawTiff{.width = 2, .height = 1, .bits = 8, .compression = 5, .chunks = {{1, 2}}},
       RawError::unsupported("TIFF compression 5")},
      {"predictor 7", RawTiff{.width = 2, .height = 1, .bits = 8, .compression = 8, .predictor = 7,
                              .chunks = {testing::deflate({1, 2})}},
       RawError::unsupported("predictor 7")},
      {"float predictor on integers", RawTiff{.width = 2, .height = 1, .bits = 8, .compression = 8, .predictor = 3,
                                              .chunks = {testing::deflate({1, 2})}},
       RawError::unsupported("floating-point predictor on integer data")},
      {"integer predictor on floats", RawTiff{.width = 1, .height = 1, .bits = 32, .compression = 8, .predictor = 2,
                                              .sample_format = 3, .chunks = {testing::deflate({0, 0, 0, 0})}},
       RawError::unsupported("integer predictor on float data")},
      {"damaged deflate", RawTiff{.width = 2, .height = 1, .bits = 8, .compression = 8, .chunks = {{0x78, 0x9C, 0xFF, 0xFF}}},
       RawError::corrupt("deflate: invalid block type")},
      {"overlong deflate", RawTiff{.width = 2, .height = 1, .bits = 8, .compression = 8,
                                   .chunks = {testing::deflate({1, 2, 3})}},
       RawError::corrupt("deflate: the stream holds more data than the chunk")},
      {"uncompressed too short", RawTiff{.width = 256, .height = 8, .bits = 16, .chunks = {ByteList(63, 0)}},
       RawError::corrupt("an uncompressed chunk of 2048 samples has only 63 bytes")},
  };
  for (const Case& c : cases) {
    const auto data = read(c.tiff.write());
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(data.error(), c.error) << c.name;
  }
}

TEST(TiffRawRead, TheFirstFailingChunkDecides) {
  RawTiff t{.width = 2, .height = 3, .bits = 8, .compression = 8, .rows_per_strip = 1,
            .chunks = {testing::deflate({1, 2}), {0x78, 0x9C, 0xFF}, testing::deflate({1, 2, 3, 4, 5})}};
  for (std::size_t threads : {1u, 8u}) {
    base::PoolThreadLimit limit(threads);
    const auto data = read(t.write());
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind(), RawError::Kind::Corrupt);
    EXPECT_NE(data.error().text().find("deflate: "), std::string_view::npos);
    EXPECT_EQ(data.error().text().find("more data"), std::string_view::npos);
  }
}

TEST(TiffRawRead, LosslessJpegTilesAndStrips) {
  const Samples image = testing::mosaic(40, 20, 14);
  RawTiff tiled{.width = 40, .height = 20, .bits = 14, .compression = 7, .tile = std::pair{16u, 16u}};
  for (std::size_t ty = 0; ty < 20; ty += 16) {
    for (std::size_t tx = 0; tx < 40; tx += 16) {
      tiled.chunks.push_back(testing::ljpeg_cfa(testing::region(image, 40, tx, ty, 16, 16, 20), 16, 16, 14));
    }
  }
  EXPECT_EQ(u16_of(read(tiled.write())), image);
  RawTiff strips{.width = 40, .height = 20, .bits = 14, .compression = 7, .rows_per_strip = 8};
  for (std::size_t y = 0; y < 20; y += 8) {
    const std::size_t rows = std::min<std::size_t>(8, 20 - y);
    strips.chunks.push_back(testing::ljpeg_cfa(testing::region(image, 40, 0, y, 40, rows, 20), 40, rows, 14, 4));
  }
  EXPECT_EQ(u16_of(read(strips.write())), image);
}

TEST(TiffRawRead, LosslessJpegTileWithOnlyTheRowsInsideTheImage) {
  // A 4 × 4 tile over a 4 × 3 image coded with 3 rows: accepted; with 2: not.
  const Samples image{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  RawTiff t{.width = 4, .height = 3, .bits = 12, .compression = 7, .tile = std::pair{4u, 4u},
            .chunks = {ljpeg::encode(image, 4, 3, 1, 12, 1, 0)}};
  EXPECT_EQ(u16_of(read(t.write())), image);
  t.chunks = {ljpeg::encode(Samples(image.begin(), image.begin() + 8), 4, 2, 1, 12, 1, 0)};
  EXPECT_EQ(read(t.write()).error(), RawError::corrupt("lossless JPEG tile has 8 samples, expected 16"));
}

TEST(TiffRawRead, HeaderOnly) {
  RawTiff t{.width = 4, .height = 2, .bits = 12, .compression = 7,
            .chunks = {ljpeg::encode(Samples(8, 5), 4, 2, 1, 12, 1, 0)}};
  ByteList file = t.write();
  const auto info = testing::info_of(file);
  const auto empty = read_image_in(true, file, info, false, Packing::Msb);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_u16() && empty->empty());
  // Damage in the entropy data goes unseen; a broken frame header does not.
  file[info.offsets[0] + 2] = 0x00;
  EXPECT_EQ(read_image_in(true, file, info, false, Packing::Msb).error(),
            RawError::corrupt("lossless JPEG: SOS before SOF3"));
  const ByteList floats = RawTiff{.width = 1, .height = 1, .bits = 32, .sample_format = 3, .chunks = {ByteList(4)}}.write();
  const auto f = read_image_in(true, floats, testing::info_of(floats), false, Packing::Msb);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->is_f32());
}

ByteList jpeg_of(int width, int height, int components, int quality = 95) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * components));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 37) / 7);
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(h, pixels.data(), width, 0, height, components == 1 ? TJPF_GRAY : TJPF_RGB, &out,
                                 &size, components == 1 ? TJSAMP_GRAY : TJSAMP_444, quality, 0);
  base::require(status == 0, "test JPEG cannot be written");
  ByteList bytes(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

TEST(TiffRawLossy, TilesDecodeIntoTheirChunk) {
  const ByteList jpeg = jpeg_of(16, 16, 3);
  const auto tile = lossy_jpeg(jpeg, 3);
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->components, 3u);
  RawTiff t{.width = 20, .height = 10, .samples_per_pixel = 3, .bits = 8, .compression = 34892,
            .photometric = 34892, .tile = std::pair{16u, 16u}, .chunks = {jpeg, jpeg}};
  const Samples s = u16_of(read(t.write()));
  ASSERT_EQ(s.size(), 20u * 10 * 3);
  for (std::size_t r = 0; r < 10; ++r) {
    for (std::size_t c = 0; c < 20; ++c) {
      for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(s[(r * 20 + c) * 3 + k], tile->pixels[(r * 16 + c % 16) * 3 + k]) << r << "," << c;
      }
    }
  }
  const auto grey = lossy_jpeg(jpeg, 1);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels.size(), 256u);
}

TEST(TiffRawLossy, AJpegLargerThanItsChunkIsRefusedUnread) {
  const ByteList jpeg = jpeg_of(64, 32, 1);
  RawTiff t{.width = 32, .height = 32, .bits = 8, .compression = 34892, .tile = std::pair{32u, 32u}, .chunks = {jpeg}};
  EXPECT_EQ(read(t.write()).error(),
            RawError::corrupt("lossy JPEG tile of 64\u00D732 pixels is larger than its 32\u00D732 chunk"));
  EXPECT_EQ(lossy_jpeg(ByteList{0xFF, 0xD8, 0xFF, 0xD9}, 1).error(), RawError::corrupt("lossy JPEG tile without a header"));
  ByteList broken = jpeg;
  broken.resize(broken.size() / 3);
  EXPECT_TRUE(lossy_jpeg(broken, 1));  // data ending early still gives a picture
}

TEST(TiffRawHostile, HugeDeclaredTilesOverASmallImage) {
  // A 16 × 16 image in one tile declared 8192 × 8192: refused before any
  // tile buffer is made.
  RawTiff t{.width = 16, .height = 16, .bits = 16, .tile = std::pair{8192u, 8192u}, .chunks = {ByteList(4096, 1)}};
  EXPECT_EQ(read(t.write()).error(),
            RawError::corrupt("a 8192\u00D78192 chunk with only 16\u00D716 inside the image"));
  // An ordinary edge tile far larger than its part inside is fine.
  RawTiff edge{.width = 257, .height = 16, .bits = 16, .tile = std::pair{256u, 256u},
               .chunks = {ByteList(256 * 256 * 2, 1), ByteList(256 * 256 * 2, 2)}};
  const Samples s = u16_of(read(edge.write()));
  ASSERT_EQ(s.size(), 257u * 16);
  EXPECT_EQ(s[256], 0x0202);
}

// Files of well under a megabyte that declare a 32767 x 32767 image: each is
// refused before the image's gigabytes are claimed, within 64 MB plus eight
// times the file's size.
TEST(TiffRawHostile, SmallFilesDeclaringHugeImagesAreRefusedUnallocated) {
  struct Case {
    const char* name;
    RawTiff tiff;
    std::string message;
  };
  const auto chunks = [](std::size_t count, std::size_t size) { return std::vector<ByteList>(count, ByteList(size, 0x55)); };
  const std::vector<Case> cases = {
      {"uncompressed strips",
       RawTiff{.width = 32767, .height = 32767, .bits = 16, .rows_per_strip = 4096, .chunks = chunks(8, 73000)},
       "corrupt raw data: an uncompressed chunk of 134213632 samples has only 73000 bytes"},
      {"12-bit uncompressed strips",
       RawTiff{.width = 32767, .height = 32767, .bits = 12, .rows_per_strip = 4096, .chunks = chunks(8, 73000)},
       "corrupt raw data: an uncompressed chunk of 134213632 samples has only 73000 bytes"},
      {"lossless JPEG strips",
       RawTiff{.width = 32767, .height = 32767, .bits = 14, .compression = 7, .rows_per_strip = 4096,
               .chunks = chunks(8, 73000)},
       "corrupt raw data: a lossless JPEG chunk of 134213632 samples inside the image has only 73000 bytes"},
      {"lossless JPEG tiles",
       RawTiff{.width = 32767, .height = 32767, .bits = 14, .compression = 7, .tile = std::pair{1024u, 1024u},
               .chunks = chunks(1024, 600)},
       "corrupt raw data: a lossless JPEG chunk of 1048576 samples inside the image has only 600 bytes"},
  };
  for (const Case& c : cases) {
    const ByteList file = c.tiff.write();
    ASSERT_LT(file.size(), 700000u) << c.name;
    const std::uint64_t before = testing::peak_memory();
    const auto data = read(file);
    const std::uint64_t grown = testing::peak_memory() - before;
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(data.error().message(), c.message) << c.name;
    EXPECT_LT(grown, (std::uint64_t{64} << 20) + 8 * file.size()) << c.name;
    EXPECT_EQ(check_image(file, testing::info_of(file)).error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace osprane::raw::tiffraw
