#include "codecs/avif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "codecs/internal/avif_planes.h"

namespace osprane::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Ycc {
  std::uint16_t y, cb, cr;
  friend bool operator==(const Ycc&, const Ycc&) = default;
};
std::ostream& operator<<(std::ostream& o, const Ycc& v) { return o << v.y << "," << v.cb << "," << v.cr; }

Ycc first_pixel(const avif::Planes10& p) { return {p.y.at(0), p.cb.at(0), p.cr.at(0)}; }

TEST(AvifPlanes, SixteenBitToTenBitBt601) {
  struct Case {
    std::vector<std::uint16_t> pixel;
    Ycc want;
  };
  const Case cases[] = {
      {{65535, 65535, 65535}, {1023, 512, 512}},
      {{0, 0, 0}, {0, 512, 512}},
      {{65535}, {1023, 512, 512}},
      {{0, 65535}, {0, 512, 512}},
      {{65535, 0, 0, 65535}, {306, 339, 1023}},
  };
  for (const Case& c : cases) {
    const EncodeImage image{EncodeSamples{EncodeSamples::U16(c.pixel)}, 1, 1,
                            static_cast<std::uint8_t>(c.pixel.size())};
    const auto planes = avif::ycbcr10_bt601(image);
    EXPECT_EQ(first_pixel(planes), c.want) << c.pixel.size() << " channels";
    EXPECT_FALSE(planes.alpha);
  }
}

TEST(AvifPlanes, AlphaPlaneOnlyWhenSomePixelIsTranslucent) {
  std::vector<std::uint16_t> px = {1000, 2000, 3000, 65535, 1000, 2000, 3000, 65535};
  const EncodeImage opaque{EncodeSamples{EncodeSamples::U16(px)}, 2, 1, 4};
  EXPECT_FALSE(avif::ycbcr10_bt601(opaque).alpha);
  px[7] = 0;
  px[3] = 32768;
  const auto planes = avif::ycbcr10_bt601(opaque);
  ASSERT_TRUE(planes.alpha);
  EXPECT_EQ(*planes.alpha, (std::vector<std::uint16_t>{512, 0}));
}

TEST(AvifPlanes, HdrSignalAndLightLevels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    bool hlg;
    float r, g, b;
    Ycc want;
  };
  const Case cases[] = {
      {false, 1, 1, 1, {594, 512, 512}},
      {false, 0, 0, 0, {0, 512, 512}},
      {false, 100, 100, 100, {1023, 512, 512}},
      {false, -3, -3, -3, {0, 512, 512}},
      {true, 1, 1, 1, {767, 512, 512}},
      {true, 0, 0, 0, {0, 512, 512}},
      {false, nan, 0, 0, {0, 512, 512}},
  };
  for (const Case& c : cases) {
    const float px[3] = {c.r, c.g, c.b};
    avif::LightLevels levels;
    EXPECT_EQ(first_pixel(avif::hdr_ycbcr10(1, 1, px, c.hlg, levels)), c.want) << c.r << (c.hlg ? " HLG" : " PQ");
  }

  // Levels: at least 1 for black; the brightest channel, rounded up and
  // clipped to 10000; a NaN counts as black.
  const std::pair<std::vector<float>, avif::LightLevels> levels_cases[] = {
      {{0, 0, 0, 0, 0, 0}, {1, 1}},
      {{1, 1, 1, 0, 0, 0}, {203, 102}},
      {{nan, 1, 0, 0, 0, 0}, {203, 69}},
      {{10000.2f / 203.0f, 0, 0, 0, 0, 0}, {10000, 1314}},
  };
  for (const auto& [px, want] : levels_cases) {
    avif::LightLevels levels;
    avif::hdr_ycbcr10(2, 1, px, false, levels);
    EXPECT_EQ(levels.max_cll, want.max_cll) << px[0];
    EXPECT_EQ(levels.max_fall, want.max_fall) << px[0];
  }
}

TEST(AvifEncode, RefusesBadInput) {
  const std::vector<float> floats(12, 0.5f);
  const EncodeImage f32{EncodeSamples{EncodeSamples::F32(floats)}, 2, 2, 3};
  auto r = encode_avif(f32, 80, 8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "encode error: AVIF encoder needs 8- or 16-bit samples");

  const std::vector<std::uint16_t> u16(40, 0);
  const EncodeImage five{EncodeSamples{EncodeSamples::U16(u16)}, 2, 2, 5};
  r = encode_avif(five, 80, 8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "encode error: unsupported channel count 5");

  for (auto [w, h, n] : {std::tuple{0u, 4u, 0u}, std::tuple{2u, 2u, 11u}}) {
    auto hdr = encode_avif_hdr(w, h, std::span(floats).first(n), 80, 8, {}, false);
    ASSERT_FALSE(hdr);
    EXPECT_EQ(hdr.error().message(), "encode error: HDR AVIF: sample buffer too short");
  }
}

std::vector<float> hdr_ramp(std::uint32_t w, std::uint32_t h) {
  std::vector<float> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float* p = &px[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<float>(x) / static_cast<float>(w) * 4.0f;
      p[1] = static_cast<float>(y) / static_cast<float>(h);
      p[2] = 0.25f;
    }
  return px;
}

// Writes the bytes to a file and returns what `avifdec --info` says of it.
std::string avif_info(const Bytes& file, const std::filesystem::path& path, int* status) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return osprane::testing::run_command("avifdec --info '" + path.string() + "' 2>&1", status);
}

// The payload of the first item property of that type, walking
// meta > iprp > ipco.
std::optional<Bytes> item_property(const Bytes& file, std::string_view type) {
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{file.at(at)} << 24 | std::uint32_t{file.at(at + 1)} << 16 |
           std::uint32_t{file.at(at + 2)} << 8 | file.at(at + 3);
  };
  auto find = [&](std::size_t from, std::size_t to, std::string_view name) -> std::optional<std::pair<std::size_t, std::size_t>> {
    for (std::size_t at = from; at + 8 <= to;) {
      const std::size_t size = be32(at);
      if (size < 8 || at + size > to) return std::nullopt;
      if (std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4) == name) return std::pair{at + 8, at + size};
      at += size;
    }
    return std::nullopt;
  };
  auto meta = find(0, file.size(), "meta");
  if (!meta) return std::nullopt;
  auto iprp = find(meta->first + 4, meta->second, "iprp");
  if (!iprp) return std::nullopt;
  auto ipco = find(iprp->first, iprp->second, "ipco");
  if (!ipco) return std::nullopt;
  auto prop = find(ipco->first, ipco->second, type);
  if (!prop) return std::nullopt;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(prop->first), file.begin() + static_cast<std::ptrdiff_t>(prop->second));
}

const Bytes kExif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};

TEST(AvifEncode, SameBytesForAnyThreadCount) {
  Bytes px(64 * 48 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 192);
  const EncodeImage image{EncodeSamples{EncodeSamples::U8(px)}, 64, 48, 3};
  auto many = encode_avif(image, 80, 10, {});
  ASSERT_TRUE(many) << many.error();
  const auto hdr = hdr_ramp(64, 48);
  auto many_hdr = encode_avif_hdr(64, 48, hdr, 80, 10, {}, false);
  ASSERT_TRUE(many_hdr) << many_hdr.error();
  base::PoolThreadLimit one(1);
  EXPECT_EQ(*encode_avif(image, 80, 10, {}), *many);
  EXPECT_EQ(*encode_avif_hdr(64, 48, hdr, 80, 10, {}, false), *many_hdr);
}

TEST(AvifFiles, HdrCarriesBt2020SignalTenBitFullChromaAndLightLevels) {
  OSPRANE_REQUIRE_TOOL("avifdec");
  osprane::testing::TempDir dir;
  const auto px = hdr_ramp(48, 32);
  EncodeMetadata meta;
  meta.exif = kExif;
  for (bool hlg : {false, true}) {
    auto file = encode_avif_hdr(48, 32, px, 80, 10, meta, hlg);
    ASSERT_TRUE(file) << file.error();
    auto again = encode_avif_hdr(48, 32, px, 80, 10, meta, hlg);
    ASSERT_TRUE(again);
    EXPECT_EQ(*file, *again);
    int status = 0;
    const std::string info = avif_info(*file, dir.path() / "hdr.avif", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Resolution     : 48x32"), std::string::npos) << info;
    EXPECT_NE(info.find("Bit Depth      : 10"), std::string::npos) << info;
    EXPECT_NE(info.find("Format         : YUV444"), std::string::npos) << info;
    EXPECT_NE(info.find("Range          : Full"), std::string::npos) << info;
    EXPECT_NE(info.find("Color Primaries: 9\n"), std::string::npos) << info;
    EXPECT_NE(info.find(hlg ? "Transfer Char. : 18\n" : "Transfer Char. : 16\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Matrix Coeffs. : 9\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Exif Metadata  : Present (14 bytes)"), std::string::npos) << info;
    // avifdec of this age does not show light levels: read the property.
    // The brightest channel is 4 × 203 cd/m² less one column, 795.5; the
    // mean luminance 174.1.
    const auto clli = item_property(*file, "clli");
    if (!hlg) {
      ASSERT_TRUE(clli);
      EXPECT_EQ(*clli, (Bytes{0x03, 0x1C, 0x00, 0xAF})) << "796, 175";
    } else {
      EXPECT_FALSE(clli);
    }
    const std::string out = (dir.path() / "hdr.png").string();
    const std::string decode = osprane::testing::run_command(
        "avifdec '" + (dir.path() / "hdr.avif").string() + "' '" + out + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << decode;
  }
}

TEST(AvifFiles, SdrAlphaPlaneOnlyWhenNeeded) {
  OSPRANE_REQUIRE_TOOL("avifdec");
  osprane::testing::TempDir dir;
  struct Case {
    std::uint8_t channels;
    bool transparent_pixel;
    bool want_alpha;
  };
  const Case cases[] = {{1, false, false}, {2, false, false}, {2, true, true}, {3, false, false},
                        {4, false, false}, {4, true, true}};
  for (const Case& c : cases) {
    Bytes px(16 * 16 * c.channels, 200);
    if (c.channels % 2 == 0)
      for (std::size_t i = c.channels - 1; i < px.size(); i += c.channels) px[i] = 255;
    if (c.transparent_pixel) px[c.channels - 1] = 0;
    const EncodeImage image{EncodeSamples{EncodeSamples::U8(px)}, 16, 16, c.channels};
    EncodeMetadata meta;
    meta.exif = kExif;
    auto file = encode_avif(image, 75, 10, meta);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, *encode_avif(image, 75, 10, meta));
    int status = 0;
    const std::string info = avif_info(*file, dir.path() / "sdr.avif", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Bit Depth      : 10"), std::string::npos) << info;
    EXPECT_NE(info.find("Color Primaries: 1\n * Transfer Char. : 13\n * Matrix Coeffs. : 6\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Exif Metadata  : Present (14 bytes)"), std::string::npos) << info;
    EXPECT_NE(info.find(c.want_alpha ? "Alpha          : Not premultiplied" : "Alpha          : Absent"),
              std::string::npos)
        << int(c.channels) << "\n" << info;
  }
  // The 16-bit path, with and without alpha.
  for (bool transparent : {false, true}) {
    std::vector<std::uint16_t> px(16 * 16 * 4, 40000);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 65535;
    if (transparent) px[3] = 0;
    const EncodeImage image{EncodeSamples{EncodeSamples::U16(px)}, 16, 16, 4};
    auto file = encode_avif(image, 90, 10, {});
    ASSERT_TRUE(file) << file.error();
    int status = 0;
    const std::string info = avif_info(*file, dir.path() / "deep.avif", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Color Primaries: 1\n * Transfer Char. : 13\n * Matrix Coeffs. : 6\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find(transparent ? "Alpha          : Not premultiplied" : "Alpha          : Absent"),
              std::string::npos)
        << info;
  }
}

}  // namespace
}  // namespace osprane::codecs
