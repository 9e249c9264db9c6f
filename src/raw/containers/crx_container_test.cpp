#include "raw/containers/crx_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/parallel.h"
#include "raw/codecs/testing/crx_encode.h"

namespace osprane::raw::vendor::crx {
namespace {

using crx_testing::ByteList;
using crx_testing::Picture;

std::vector<std::uint16_t> random_mosaic(std::mt19937& rng, std::size_t w, std::size_t h, unsigned bits) {
  // A smooth picture with noise, so that runs and large steps both occur.
  std::normal_distribution<double> noise(0, 30);
  std::vector<std::uint16_t> m(w * h);
  const double top = (1 << bits) - 1;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double v = (x < w / 3) ? 64 : top * 0.5 * (1 + std::sin(0.05 * x + 0.03 * y)) + noise(rng);
      m[y * w + x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, top));
    }
  }
  return m;
}

void put_be16(ByteList& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put_be32(ByteList& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t get_be32(const ByteList& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Positions in the header area of a lossless picture: 12-byte records, a
// tile header followed by four plane headers each with one band header.
constexpr std::size_t kTileRecords = 12 + 4 * (12 + 12);
std::size_t tile_at(std::size_t i) { return kTileRecords * i; }
std::size_t plane_at(std::size_t i, std::size_t k) { return tile_at(i) + 12 + 24 * k; }
std::size_t band_at(std::size_t i, std::size_t k) { return plane_at(i, k) + 12; }

TEST(CrxDecode, LosslessTilesBitExact) {
  std::mt19937 rng(1);
  // Three tile columns (the last narrower) and two tile rows.
  const std::uint32_t w = 60, h = 36, tw = 24, th = 20;
  for (unsigned bits : {10u, 14u}) {
    const auto mosaic = random_mosaic(rng, w, h, bits);
    const Picture picture = crx_testing::lossless_picture(mosaic, w, h, tw, th, bits);
    const auto decoded = decode(picture.bytes, picture.compression);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(std::equal(mosaic.begin(), mosaic.end(), decoded->begin(), decoded->end())) << bits;
    EXPECT_TRUE(validate(picture.bytes, picture.compression));
    const auto ranges = header_ranges(picture.bytes, picture.compression);
    ASSERT_TRUE(ranges);
    EXPECT_EQ(*ranges, (std::vector<ByteRange>{{0, picture.compression.header_size}}));
  }
}

TEST(CrxDecode, SameResultForAnyThreadCount) {
  std::mt19937 rng(2);
  const auto mosaic = random_mosaic(rng, 96, 40, 12);
  const Picture picture = crx_testing::lossless_picture(mosaic, 96, 40, 32, 40, 12);
  Picture broken = picture;
  // Damage two planes of the second tile: the lower one is reported.
  const auto tiles = layout(picture.bytes, picture.compression);
  ASSERT_TRUE(tiles);
  for (unsigned p : {1u, 3u}) broken.bytes[(*tiles)[1].planes[p].subbands[0].start] ^= 0xFF;
  std::optional<RawResult<U16Samples>> first, first_error;
  for (std::size_t threads : {1, 8}) {
    base::PoolThreadLimit limit(threads);
    auto good = decode(picture.bytes, picture.compression);
    auto bad = decode(broken.bytes, broken.compression);
    ASSERT_TRUE(good);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("Canon CRX tile (32, 0), plane 1: corrupt raw data: Canon CRX"))
        << bad.error();
    if (!first) {
      first = std::move(good);
      first_error = std::move(bad);
    } else {
      EXPECT_EQ(*first, good);
      EXPECT_EQ(*first_error, bad);
    }
  }
}

TEST(CrxDecode, SamplesOutsideTheBitDepth) {
  // A lossless plane value that lands on 2^bits after the midpoint.
  std::vector<std::uint16_t> mosaic(4 * 2, 100);
  Picture picture = crx_testing::lossless_picture(mosaic, 4, 2, 4, 2, 10);
  crx_testing::TileData tile;
  for (int p = 0; p < 4; ++p) {
    tile.planes.push_back({crx_testing::BandData{crx_testing::encode_lossless_plane({p == 2 ? 512 : 0, 0}, 2, 1)}});
  }
  picture = crx_testing::assemble(picture.compression, {tile});
  EXPECT_EQ(decode(picture.bytes, picture.compression).error(), corrupt("decoded sample outside its bit depth"));
  tile.planes[2][0].stream = crx_testing::encode_lossless_plane({511, -512}, 2, 1);
  picture = crx_testing::assemble(picture.compression, {tile});
  const auto decoded = decode(picture.bytes, picture.compression);
  ASSERT_TRUE(decoded) << decoded.error();
  // Plane 2 holds the bottom-left sample of each 2x2 cell.
  EXPECT_EQ((*decoded)[4 + 0], 1023);
  EXPECT_EQ((*decoded)[4 + 2], 0);
  EXPECT_EQ((*decoded)[0], 512);
}

TEST(CrxDecode, WaveletPicturesClampAndAdaptiveTiles) {
  // A flat plane reconstructs to its low value; beyond the bit depth it
  // clamps instead of failing.
  const struct {
    std::int32_t low;
    std::uint16_t sample;
  } cases[] = {{100, 8192 + 100}, {9000, 16383}, {-9000, 0}};
  for (const auto& c : cases) {
    const Picture picture = crx_testing::wavelet_picture(64, 24, 32, 14, c.low, false);
    const auto decoded = decode(picture.bytes, picture.compression);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, U16Samples(64 * 24, c.sample)) << c.low;
  }
  const Picture adaptive = crx_testing::wavelet_picture(64, 24, 64, 14, 7, true);
  const auto decoded = decode(adaptive.bytes, adaptive.compression);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, U16Samples(64 * 24, 8192 + 7));
  const auto ranges = header_ranges(adaptive.bytes, adaptive.compression);
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 2u);
  EXPECT_EQ((*ranges)[1].start, adaptive.compression.header_size);
  EXPECT_TRUE(validate(adaptive.bytes, adaptive.compression));
}

TEST(CrxSupports, Variants) {
  const auto base = crx_testing::compression(6000, 4000, 6000, 4000, 14, 3);
  struct Case {
    const char* name;
    std::function<void(Compression&)> change;
    std::optional<RawError> error;
  };
  const Case cases[] = {
      {"C-RAW", [](Compression&) {}, std::nullopt},
      {"lossless", [](Compression& c) { c.image_levels = 0; }, std::nullopt},
      {"version", [](Compression& c) { c.version = 0x300; },
       RawError::unsupported("Canon CRX version 0x300, encoding 0, 4 planes, 3 wavelet levels")},
      {"encoding", [](Compression& c) { c.encoding = 3; },
       RawError::unsupported("Canon CRX version 0x100, encoding 3, 4 planes, 3 wavelet levels")},
      {"planes", [](Compression& c) { c.planes = 2; },
       RawError::unsupported("Canon CRX version 0x100, encoding 0, 2 planes, 3 wavelet levels")},
      {"cfa", [](Compression& c) { c.cfa_layout = 4; },
       RawError::unsupported("Canon CRX version 0x100, encoding 0, 4 planes, 3 wavelet levels")},
      {"levels", [](Compression& c) { c.image_levels = 2; },
       RawError::unsupported("Canon CRX version 0x100, encoding 0, 4 planes, 2 wavelet levels")},
      {"bits", [](Compression& c) { c.bits = 7; }, RawError::unsupported("Canon CRX 7-bit samples")},
      {"vertical tiles", [](Compression& c) { c.tile_height = 2000; },
       RawError::unsupported("Canon CRX C-RAW with vertical tiles")},
      {"0x200 two tiles", [](Compression& c) { c.version = 0x200; c.tile_width = 3000; },
       RawError::unsupported("Canon CRX version 0x200 requires a single-tile 14-bit Bayer C-RAW image")},
      {"0x200 12-bit", [](Compression& c) { c.version = 0x200; c.bits = 12; },
       RawError::unsupported("Canon CRX version 0x200 requires a single-tile 14-bit Bayer C-RAW image")},
      {"0x200 lossless", [](Compression& c) { c.version = 0x200; c.image_levels = 0; },
       RawError::unsupported("Canon CRX version 0x200 requires a single-tile 14-bit Bayer C-RAW image")},
      {"median bits", [](Compression& c) { c.median_bits = 12; },
       RawError::unsupported("Canon CRX extended median-bit-depth header")},
  };
  for (const Case& c : cases) {
    Compression record = base;
    c.change(record);
    const auto result = supports(record);
    if (!c.error) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    }
  }
}

// A lossless picture of two tiles across and one down, and the error that
// damaging it gives.
struct Damage {
  const char* name;
  std::function<void(Picture&)> change;
  RawError error;
};

TEST(CrxLayout, DamagedPictures) {
  std::mt19937 rng(3);
  const auto mosaic = random_mosaic(rng, 40, 8, 12);
  const Picture good = crx_testing::lossless_picture(mosaic, 40, 8, 24, 8, 12);
  ASSERT_TRUE(decode(good.bytes, good.compression));
  const std::size_t header = good.compression.header_size;
  const Damage cases[] = {
      {"edge", [](Picture& p) { p.compression.width = 65538; p.compression.tile_width = 65538; },
       RawError::limit("CRX image edge")},
      {"size", [](Picture& p) { p.compression.width = 20000; p.compression.height = 10002; },
       RawError::limit("CRX image size")},
      {"odd tile", [](Picture& p) { p.compression.tile_width = 23; }, corrupt("invalid Bayer tile dimensions")},
      {"tile wider than image", [](Picture& p) { p.compression.tile_width = 42; },
       corrupt("invalid Bayer tile dimensions")},
      {"zero tile", [](Picture& p) { p.compression.tile_height = 0; }, corrupt("invalid Bayer tile dimensions")},
      {"tile count",
       [](Picture& p) {
         p.compression.width = 33 * 64;
         p.compression.height = 32 * 64;
         p.compression.tile_width = 64;
         p.compression.tile_height = 64;
       },
       RawError::limit("CRX tile count")},
      {"header size", [](Picture& p) { p.compression.header_size = 0x100001; }, RawError::limit("CRX header size")},
      {"picture shorter than header", [](Picture& p) { p.bytes.resize(p.compression.header_size - 1); },
       corrupt("truncated tile headers")},
      {"marker family", [](Picture& p) { put_be16(p.bytes, tile_at(0), 0xFF11); },
       RawError::unsupported("Canon CRX ff11/ff12/ff13 marker family")},
      {"marker", [](Picture& p) { put_be16(p.bytes, plane_at(0, 1), 0xFF05); },
       corrupt("unexpected tile/plane/band marker")},
      {"marker length", [](Picture& p) { put_be16(p.bytes, tile_at(0) + 2, 12); },
       RawError::unsupported("Canon CRX marker 0xff01 header length 12")},
      {"header cut in a marker",
       [header](Picture& p) {
         p.bytes.erase(p.bytes.begin() + static_cast<std::ptrdiff_t>(band_at(1, 3) + 1),
                       p.bytes.begin() + static_cast<std::ptrdiff_t>(header));
         p.compression.header_size = static_cast<std::uint32_t>(band_at(1, 3) + 1);
       },
       corrupt("truncated header field")},
      {"header cut in a body",
       [header](Picture& p) {
         p.bytes.erase(p.bytes.begin() + static_cast<std::ptrdiff_t>(band_at(1, 3) + 6),
                       p.bytes.begin() + static_cast<std::ptrdiff_t>(header));
         p.compression.header_size = static_cast<std::uint32_t>(band_at(1, 3) + 6);
       },
       corrupt("truncated marker header")},
      {"tile index", [](Picture& p) { put_be16(p.bytes, tile_at(1) + 8, 0); }, corrupt("tile index out of sequence")},
      {"tile data", [](Picture& p) { put_be32(p.bytes, tile_at(1) + 4, 1u << 30); },
       corrupt("tile data outside sample")},
      {"plane index", [](Picture& p) { put_be32(p.bytes, plane_at(0, 2) + 8, 3u << 28 | 1u << 27); },
       corrupt("plane index out of sequence")},
      {"plane size", [](Picture& p) { put_be32(p.bytes, plane_at(0, 3) + 4, 1u << 20); },
       corrupt("plane size exceeds tile")},
      {"band index", [](Picture& p) { put_be32(p.bytes, band_at(0, 0) + 8, 1u << 28); },
       corrupt("band index out of sequence")},
      {"band size",
       [](Picture& p) { put_be32(p.bytes, band_at(0, 0) + 4, get_be32(p.bytes, band_at(0, 0) + 4) + 1); },
       corrupt("band size exceeds plane")},
      {"band padding",
       [](Picture& p) { put_be32(p.bytes, band_at(0, 1) + 8, get_be32(p.bytes, band_at(0, 1) + 4) + 1); },
       corrupt("invalid band padding")},
      {"bands short of the plane",
       [](Picture& p) { put_be32(p.bytes, band_at(0, 0) + 4, get_be32(p.bytes, band_at(0, 0) + 4) - 1); },
       corrupt("band sizes do not sum to plane size")},
      {"planes short of the tile",
       [](Picture& p) {
         // Move one byte from plane 3's band to the tile's end.
         put_be32(p.bytes, plane_at(0, 3) + 4, get_be32(p.bytes, plane_at(0, 3) + 4) - 1);
         put_be32(p.bytes, band_at(0, 3) + 4, get_be32(p.bytes, band_at(0, 3) + 4) - 1);
       },
       corrupt("plane sizes do not sum to tile size")},
      {"bytes after the headers",
       [](Picture& p) {
         p.bytes.insert(p.bytes.begin() + p.compression.header_size, 1);
         ++p.compression.header_size;
       },
       corrupt("unexpected bytes after tile headers")},
      {"byte after the last tile", [](Picture& p) { p.bytes.push_back(0); }, corrupt("tile sizes do not cover the sample")},
      {"not coded", [](Picture& p) { put_be32(p.bytes, plane_at(1, 0) + 8, 0); },
       RawError::unsupported("Canon CRX plane coding flags")},
      {"reserved bits", [](Picture& p) { put_be32(p.bytes, plane_at(1, 1) + 8, 1u << 28 | 1u << 27 | 1u << 25); },
       RawError::unsupported("Canon CRX plane coding flags")},
      {"partial band",
       [](Picture& p) { put_be32(p.bytes, band_at(1, 1) + 8, get_be32(p.bytes, band_at(1, 1) + 8) | 1u << 27); },
       RawError::unsupported("Canon CRX partial subband coding")},
  };
  for (const Damage& c : cases) {
    Picture picture = good;
    c.change(picture);
    const auto decoded = decode(picture.bytes, picture.compression);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
    EXPECT_EQ(validate(picture.bytes, picture.compression).error(), c.error) << c.name;
  }
}

TEST(CrxLayout, DamagedAdaptivePictures) {
  const Picture good = crx_testing::wavelet_picture(64, 24, 64, 14, 3, true);
  ASSERT_TRUE(decode(good.bytes, good.compression));
  // Offsets: a 20-byte tile header, then per plane a 12-byte plane header
  // and ten 20-byte band headers.
  auto plane_at = [](std::size_t k) { return 20 + k * (12 + 10 * 20); };
  auto band_at = [&](std::size_t k, std::size_t l) { return plane_at(k) + 12 + 20 * l; };
  const Damage cases[] = {
      {"tile header version bytes", [](Picture& p) { p.bytes[4 + 6] = 0x41; },
       RawError::unsupported("Canon CRX adaptive quantization tile header")},
      {"no QP data", [](Picture& p) { put_be32(p.bytes, 4 + 8, 0); },
       RawError::unsupported("Canon CRX adaptive quantization tile header")},
      {"QP padding", [](Picture& p) { put_be16(p.bytes, 4 + 12, 8); },
       RawError::unsupported("Canon CRX adaptive quantization tile header")},
      {"QP data", [](Picture& p) { put_be32(p.bytes, 4 + 8, 1u << 24); }, corrupt("QP data outside tile")},
      {"QP padding outside",
       [](Picture& p) { put_be32(p.bytes, 4 + 8, get_be32(p.bytes, 4) - 2); },
       corrupt("QP padding outside tile")},
      {"band padding", [&](Picture& p) { put_be16(p.bytes, band_at(0, 2) + 4 + 12, 8); }, corrupt("invalid band padding")},
      {"reserved", [&](Picture& p) { put_be16(p.bytes, band_at(0, 2) + 4 + 14, 1); },
       RawError::unsupported("Canon CRX adaptive subband reserved field")},
      {"low band multiplier",
       [&](Picture& p) { put_be32(p.bytes, band_at(2, 3) + 4 + 4, 3u << 28 | 1); },
       RawError::unsupported("Canon CRX adaptive quantization subband parameters")},
      {"QP value",
       [](Picture& p) {
         // The QP stream starts at the header size; its first value is a
         // plain 32-bit word.
         put_be32(p.bytes, p.compression.header_size, 2 * 10);
       },
       RawError::unsupported("Canon CRX adaptive QP value 10")},
  };
  for (const Damage& c : cases) {
    Picture picture = good;
    c.change(picture);
    const auto decoded = decode(picture.bytes, picture.compression);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

TEST(CrxLayout, FixedQuantizationAndPlaneWrapping) {
  Picture picture = crx_testing::wavelet_picture(64, 24, 32, 12, 3, false);
  // Subband 4 of plane 0 of tile 0 with q = 45.
  const std::size_t band4 = 12 + 12 + 4 * 12;
  const std::uint32_t flags = get_be32(picture.bytes, band4 + 8);
  Picture bad_q = picture;
  put_be32(bad_q.bytes, band4 + 8, (flags & ~(0xFFu << 19)) | 45u << 19);
  EXPECT_EQ(decode(bad_q.bytes, bad_q.compression).error(), RawError::unsupported("Canon CRX quantization value 45"));

  // The low band of plane 2 of the second tile cut: the error names the
  // tile and the plane and carries the inner error's full message.
  const auto tiles = layout(picture.bytes, picture.compression);
  ASSERT_TRUE(tiles);
  Picture broken = picture;
  const Subband& low = (*tiles)[1].planes[2].subbands[0];
  for (std::uint64_t i = low.start; i < low.end - low.padding; ++i) broken.bytes[i] = 0;
  EXPECT_EQ(decode(broken.bytes, broken.compression).error(),
            RawError::corrupt("Canon CRX tile (32, 0), plane 2: corrupt raw data: Canon CRX: truncated entropy stream"));
}

TEST(CrxDecodePlane, BandChecksAreNotWrapped) {
  const auto c = crx_testing::compression(4, 2, 4, 2, 12, 0);
  Tile tile;
  tile.width = 4;
  tile.height = 2;
  const ByteList picture(8, 0);
  EXPECT_EQ(decode_plane(c, picture, tile, 4, std::nullopt, 0, Plane{}).error(), corrupt("missing lossless band"));
  Plane plane;
  plane.subbands.push_back(Subband{0, 4, 5});
  EXPECT_EQ(decode_plane(c, picture, tile, 4, std::nullopt, 0, plane).error(), corrupt("band padding exceeds its size"));
  plane.subbands[0] = Subband{0, 12, 1};
  EXPECT_EQ(decode_plane(c, picture, tile, 4, std::nullopt, 0, plane).error(), corrupt("band data outside sample"));
}

}  // namespace
}  // namespace osprane::raw::vendor::crx
