#include "codecs/gainmap.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/jpeg_markers.h"
#include "codecs/testing/jpeg_check.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::gainmap {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;

constexpr std::array<float, 3> REC709_LUMA = {0.2126f, 0.7152f, 0.0722f};

using testing::error_of;

std::vector<float> flat(std::size_t pixels, float v) { return std::vector<float>(pixels * 3, v); }

TEST(GainMapNum, Format) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c : {Case{1.0f, "1"}, Case{100.0f, "100"}, Case{0.015625f, "0.015625"}, Case{0.1f, "0.1"},
                        Case{-0.0000001f, "0"}, Case{-0.0f, "0"}, Case{NAN, "0"}, Case{INFINITY, "0"}, Case{1e-7f, "0"},
                        Case{2.5f, "2.5"}, Case{-1.25f, "-1.25"}, Case{2.8284271f, "2.828427"}}) {
    EXPECT_EQ(num(c.value), c.text) << c.value;
  }
}

TEST(GainMapCompute, BlocksAtTheEdges) {
  // 5 × 3 at scale 2: a 3 × 2 map. HDR is brighter in the left column only,
  // so the edge blocks show how many pixels they average.
  const std::size_t w = 5, h = 3;
  auto sdr = flat(w * h, 0.25f);
  auto hdr = sdr;
  for (std::size_t y = 0; y < h; ++y)
    for (int c = 0; c < 3; ++c) hdr[3 * (y * w + 4) + c] = 1.0f;  // last column
  const auto r = compute(sdr, hdr, w, h, REC709_LUMA, {.scale = 2, .gamma = 1, .offset = 0.015625f});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->image.width, 3u);
  EXPECT_EQ(r->image.height, 2u);
  EXPECT_EQ(r->image.channels, 1);
  // Only the last map column differs: its blocks are 1 pixel wide, so their
  // mean is the full gain and maps to 255.
  EXPECT_EQ(r->image.data, (std::vector<std::uint8_t>{0, 0, 255, 0, 0, 255}));
  const float gain = std::log2((1.0f + 0.015625f) / (0.25f + 0.015625f));
  EXPECT_NEAR(r->meta.gain_map_max[0], gain, 1e-5);
  EXPECT_EQ(r->meta.gain_map_min[0], 0.0f);
}

TEST(GainMapCompute, DegenerateRenditions) {
  const std::size_t n = 16;
  const auto same = compute(flat(n, 0.5f), flat(n, 0.5f), 4, 4, REC709_LUMA, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->meta.gain_map_min[0], 0.0f);
  EXPECT_FLOAT_EQ(same->meta.gain_map_max[2], 0.0001f);
  EXPECT_FLOAT_EQ(same->meta.hdr_capacity_max, 0.001f);
  for (auto b : same->image.data) EXPECT_EQ(b, 0);

  const auto darker = compute(flat(n, 0.5f), flat(n, 0.25f), 4, 4, REC709_LUMA, {});
  ASSERT_TRUE(darker);
  EXPECT_LT(darker->meta.gain_map_min[0], 0.0f);
  EXPECT_FLOAT_EQ(darker->meta.gain_map_max[0], darker->meta.gain_map_min[0] + 0.0001f);
  EXPECT_TRUE(darker->meta.is_valid());

  // NaN and negative light count as none.
  auto odd = flat(n, 0.5f);
  odd[0] = NAN;
  odd[1] = -4;
  EXPECT_TRUE(compute(odd, flat(n, 0.5f), 4, 4, REC709_LUMA, {.multichannel = true}));
}

TEST(GainMapCompute, Refusals) {
  const auto px = flat(16, 0.5f);
  const std::string params = "encode error: gain map: scale must be 1, 2 or 4, gamma and offset positive";
  EXPECT_EQ(error_of(compute(px, px, 4, 4, REC709_LUMA, {.scale = 3})), params);
  EXPECT_EQ(error_of(compute(px, px, 4, 4, REC709_LUMA, {.gamma = 0})), params);
  EXPECT_EQ(error_of(compute(px, px, 4, 4, REC709_LUMA, {.offset = -1})), params);
  EXPECT_EQ(error_of(compute(px, px, 4, 4, REC709_LUMA, {.offset = INFINITY})), params);
  const std::string size = "encode error: gain map: SDR and HDR renditions must match the image size";
  EXPECT_EQ(error_of(compute(px, px, 0, 4, REC709_LUMA, {})), size);
  EXPECT_EQ(error_of(compute(px, px, 5, 4, REC709_LUMA, {})), size);
  EXPECT_EQ(error_of(compute(px, px, std::size_t{1} << 40, std::size_t{1} << 40, REC709_LUMA, {})),
            "encode error: gain map: image too large");
}

// Readers take the stored value to the power gamma to recover the
// normalised gain, so a half gain with gamma 2 is stored as √0.5.
TEST(GainMapCompute, GammaIsUndoneByReaders) {
  auto hdr = flat(2, 0.0f);
  const auto sdr = flat(2, 0.0f);
  // Pixel 1: a gain of 2 stops over the offset; pixel 0: none. With offset 1
  // the gains are 0 and log2(4) = 2: pixel 0 maps to 0, pixel 1 to 255.
  for (int c = 0; c < 3; ++c) hdr[3 + c] = 3.0f;
  auto half = hdr;
  for (int c = 0; c < 3; ++c) half[c] = 1.0f;  // log2(2) = 1: half the range
  const auto r = compute(sdr, half, 2, 1, REC709_LUMA, {.scale = 1, .gamma = 2, .offset = 1});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->image.data[1], 255);
  EXPECT_EQ(r->image.data[0], std::lround(std::sqrt(0.5) * 255));
}

TEST(GainMapMeta, WorkedExampleXmpAndIso) {
  GainMapMeta m;
  m.hdr_capacity_min = 0;
  m.hdr_capacity_max = 1.5f;
  m.gain_map_min.fill(0);
  m.gain_map_max.fill(1.5f);
  m.gamma.fill(1);
  m.offset_sdr.fill(0.015625f);
  m.offset_hdr.fill(0.015625f);
  ASSERT_TRUE(m.is_valid());
  const std::string x = m.to_gain_map_xmp();
  EXPECT_EQ(x.find("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"), 0u);
  EXPECT_NE(x.find(" hdrgm:HDRCapacityMin=\"0\" hdrgm:HDRCapacityMax=\"1.5\" hdrgm:BaseRenditionIsHDR=\"False\" "
                   "hdrgm:GainMapMin=\"0\" hdrgm:GainMapMax=\"1.5\" hdrgm:Gamma=\"1\" hdrgm:OffsetSDR=\"0.015625\" "
                   "hdrgm:OffsetHDR=\"0.015625\"></rdf:Description>"),
            std::string::npos)
      << x;
  EXPECT_EQ(x.find("rdf:Seq><rdf:li>"), std::string::npos);
  EXPECT_NE(x.find("<HDRGainMap:HDRGainMapHeadroom>2.828427</HDRGainMap:HDRGainMapHeadroom>"), std::string::npos);
  EXPECT_NE(x.find("<apdi:NativeFormat>1278226488</apdi:NativeFormat>"), std::string::npos);
  EXPECT_EQ(x.find("\n"), std::string::npos);
  EXPECT_EQ(x.size() - x.rfind("</rdf:RDF>"), 41u);
  // One Apple channel item.
  std::size_t items = 0;
  for (auto at = x.find("parseType=\"Resource\""); at != std::string::npos; at = x.find("parseType", at + 1)) ++items;
  EXPECT_EQ(items, 1u);

  const auto iso = m.to_iso();
  ASSERT_EQ(iso.size(), 89u);
  EXPECT_EQ(std::string(iso.begin(), iso.begin() + 28), std::string("urn:iso:std:iso:ts:21496:-1\0", 28));
  const std::vector<std::uint8_t> tail = {
      0x00, 0x00, 0x00, 0x00, 0x40,                            // versions, flags
      0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40,          // base headroom 0
      0x00, 0x16, 0xE3, 0x60, 0x00, 0x0F, 0x42, 0x40,          // alternate 1.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40,          // minimum 0
      0x00, 0x16, 0xE3, 0x60, 0x00, 0x0F, 0x42, 0x40,          // maximum 1.5
      0x00, 0x0F, 0x42, 0x40, 0x00, 0x0F, 0x42, 0x40,          // gamma 1
      0x00, 0x00, 0x3D, 0x09, 0x00, 0x0F, 0x42, 0x40,          // base offset
      0x00, 0x00, 0x3D, 0x09, 0x00, 0x0F, 0x42, 0x40,          // alternate offset
  };
  EXPECT_EQ(std::vector<std::uint8_t>(iso.begin() + 28, iso.end()), tail);
}

TEST(GainMapMeta, MultichannelSequences) {
  GainMapMeta m;
  m.hdr_capacity_max = 2;
  m.gain_map_min = {-0.5f, 0, -0.25f};
  m.gain_map_max = {2, 2, 2};
  m.gamma.fill(1);
  m.offset_sdr.fill(0.015625f);
  m.offset_hdr.fill(0.015625f);
  m.multichannel = true;
  const std::string x = m.to_gain_map_xmp();
  EXPECT_NE(x.find("<hdrgm:GainMapMin><rdf:Seq><rdf:li>-0.5</rdf:li><rdf:li>0</rdf:li><rdf:li>-0.25</rdf:li>"
                   "</rdf:Seq></hdrgm:GainMapMin>"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find(" hdrgm:GainMapMax=\"2\" hdrgm:Gamma=\"1\""), std::string::npos);
  EXPECT_EQ(x.find("hdrgm:GainMapMin=\""), std::string::npos);
  EXPECT_NE(x.find("<apdi:NativeFormat>875836518</apdi:NativeFormat>"), std::string::npos);
  const auto iso = m.to_iso();
  ASSERT_EQ(iso.size(), 169u);
  EXPECT_EQ(iso[32], 0xC0);
  // Channel 0's minimum −0.5: numerator −500000 as a two's-complement word.
  EXPECT_EQ(std::vector<std::uint8_t>(iso.begin() + 49, iso.begin() + 53),
            (std::vector<std::uint8_t>{0xFF, 0xF8, 0x5E, 0xE0}));

  GainMapMeta bad = m;
  bad.gamma[1] = 0;
  EXPECT_FALSE(bad.is_valid());
  bad = m;
  bad.hdr_capacity_max = bad.hdr_capacity_min;
  EXPECT_FALSE(bad.is_valid());
  bad = m;
  bad.offset_hdr[2] = NAN;
  EXPECT_FALSE(bad.is_valid());
}

TEST(GainMapMpf, PlaceholderLayout) {
  const auto p = mpf_placeholder();
  ASSERT_EQ(p.size(), 86u);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 14),
            (std::vector<std::uint8_t>{'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 3}));
  EXPECT_EQ(p[49], 50);  // entries at offset 50 from the byte-order mark
  EXPECT_EQ(p[54], 0x20);
  EXPECT_EQ(p[55], 0x03);
  EXPECT_EQ(p[71], 0x05);
}

TEST(GainMapXmp, Merge) {
  const std::string fresh = merge_xmp(std::nullopt, "<D/>");
  EXPECT_EQ(fresh.find("<?xpacket begin="), 0u);
  EXPECT_NE(fresh.find("\"><D/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>"), std::string::npos);
  EXPECT_EQ(fresh.size(), 154u + 4 + 41);
  EXPECT_EQ(merge_xmp(std::string_view("a</rdf:RDF>b</rdf:RDF>c"), "<D/>"), "a</rdf:RDF>b<D/></rdf:RDF>c");
  EXPECT_EQ(merge_xmp(std::string_view("no rdf here"), "<D/>"), fresh);
}

struct Fixture {
  std::uint32_t w = 64, h = 48;
  std::vector<std::uint8_t> base;
  GainMap map;
  Fixture() {
    base = testing::synthetic_photo(static_cast<int>(w), static_cast<int>(h), 3);
    std::vector<float> sdr(std::size_t{w} * h * 3), hdr(sdr.size());
    for (std::size_t i = 0; i < sdr.size(); ++i) {
      sdr[i] = base[i] / 255.0f;
      hdr[i] = sdr[i] * (1.0f + 2.0f * static_cast<float>(i % (w * 3)) / (w * 3));
    }
    map = *compute(sdr, hdr, w, h, REC709_LUMA, {});
  }
  EncodeImage image() const { return {{EncodeSamples::U8(base)}, w, h, 3}; }
};

TEST(GainMapJpeg, MpfPointsAtTheMap) {
  const Fixture f;
  const std::string xmp = "<?xpacket?><x:xmpmeta><rdf:RDF><rdf:Description/></rdf:RDF></x:xmpmeta>";
  const std::vector<std::uint8_t> xmp_bytes(xmp.begin(), xmp.end());
  const std::vector<std::uint8_t> icc(1000, 6);
  const auto file = encode_jpeg(f.image(), f.map.image, f.map.meta, 90, 2, {.icc = icc, .xmp = xmp_bytes});
  ASSERT_TRUE(file) << file.error();
  const auto primary = jpeg::parse_markers(*file);
  ASSERT_TRUE(primary && primary->mpf && primary->xmp);
  EXPECT_EQ(primary->icc, icc);
  const std::size_t m = primary->mpf_offset;
  const auto word = [&](std::size_t at) {
    return std::uint32_t{(*file)[at]} << 24 | std::uint32_t{(*file)[at + 1]} << 16 | std::uint32_t{(*file)[at + 2]} << 8 |
           (*file)[at + 3];
  };
  const std::uint32_t p = word(m + 54), g = word(m + 70), offset = word(m + 74);
  EXPECT_EQ(std::size_t{p} + g, file->size());
  EXPECT_EQ(word(m + 58), 0u);
  EXPECT_EQ(m + offset, p);
  EXPECT_EQ((*file)[m + offset], 0xFF);
  EXPECT_EQ((*file)[m + offset + 1], 0xD8);
  // The primary's XMP keeps the caller's description and adds the container
  // directory with the map's length.
  EXPECT_NE(primary->xmp->find("<rdf:Description/>"), std::string::npos);
  EXPECT_NE(primary->xmp->find("Item:Length=\"" + std::to_string(g) + "\""), std::string::npos);
  EXPECT_TRUE(primary->iso_gain_map);
  EXPECT_EQ(primary->iso_gain_map->size(), 4u);  // version-only block

  const std::vector<std::uint8_t> map_file(file->begin() + p, file->end());
  const auto map = jpeg::parse_markers(map_file);
  ASSERT_TRUE(map && map->xmp && map->iso_gain_map);
  EXPECT_EQ(map->width, f.map.image.width);
  EXPECT_EQ(map->components, 1);
  EXPECT_NE(map->xmp->find("hdrgm:Version=\"1.0\""), std::string::npos);
  EXPECT_EQ(map->iso_gain_map->size(), 89u - 28);
  const auto decoded = testing::decode_rgb(map_file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 32);
  const auto primary_decoded = testing::decode_rgb(std::vector<std::uint8_t>(file->begin(), file->begin() + p));
  ASSERT_TRUE(primary_decoded);
  EXPECT_GT(testing::psnr(f.base, 3, primary_decoded->rgb), 30.0);
}

TEST(GainMapJpeg, Refusals) {
  const Fixture f;
  const std::vector<std::uint16_t> wide(64 * 48 * 3);
  const std::vector<std::uint8_t> grey(64 * 48);
  struct Case {
    EncodeImage base;
    GainMapImage map;
    GainMapMeta meta;
    std::string message;
  };
  GainMapImage three = f.map.image;
  three.channels = 3;
  three.data.resize(three.data.size() * 3);
  GainMapImage short_map = f.map.image;
  short_map.data.pop_back();
  GainMapMeta invalid = f.map.meta;
  invalid.gamma[0] = -1;
  const std::vector<Case> cases = {
      {{{EncodeSamples::U16(wide)}, 64, 48, 3}, f.map.image, f.map.meta, "gain map JPEG needs an 8-bit base image"},
      {{{EncodeSamples::U8(grey)}, 64, 48, 1}, f.map.image, f.map.meta, "gain map JPEG needs an RGB base image"},
      {{{EncodeSamples::U8(grey)}, 64, 48, 3}, f.map.image, f.map.meta, "gain map JPEG needs an RGB base image"},
      {{{EncodeSamples::U8(f.base)}, 0, 48, 3}, f.map.image, f.map.meta, "JPEG dimensions are limited to 65535"},
      {f.image(), short_map, f.map.meta, "gain map image is malformed"},
      {f.image(), GainMapImage{f.map.image.data, 32, 24, 2}, f.map.meta, "gain map image is malformed"},
      {f.image(), GainMapImage{f.map.image.data, 0, 24, 1}, f.map.meta, "gain map image is malformed"},
      {f.image(), GainMapImage{std::vector<std::uint8_t>(70000), 70000, 1, 1}, f.map.meta,
       "gain map image is malformed"},
      {f.image(), f.map.image, invalid, "gain map metadata doesn't match the map"},
      {f.image(), three, f.map.meta, "gain map metadata doesn't match the map"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(encode_jpeg(c.base, c.map, c.meta, 90, 0, {})), "encode error: " + c.message);
  std::vector<std::uint8_t> big_xmp(65400, 'x');
  const std::string close = "</rdf:RDF>";
  big_xmp.insert(big_xmp.end(), close.begin(), close.end());
  EXPECT_EQ(error_of(encode_jpeg(f.image(), f.map.image, f.map.meta, 90, 0, {.xmp = big_xmp})),
            "encode error: XMP larger than one APP1 segment (extended XMP not supported)");
}

TEST(GainMapJpegTools, ExiftoolSeesTwoImages) {
  OSPRANE_REQUIRE_TOOL("exiftool");
  OSPRANE_REQUIRE_TOOL("djpeg");
  const Fixture f;
  const auto file = encode_jpeg(f.image(), f.map.image, f.map.meta, 90, 0, {});
  ASSERT_TRUE(file);
  TempDir tmp;
  const auto path = tmp.path() / "hdr.jpg";
  testing::write_file(path, *file);
  int status = -1;
  const std::string info = run_command("exiftool -s -NumberOfImages -MPImageLength " + path.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("NumberOfImages                  : 2"), std::string::npos) << info;
  const auto second = tmp.path() / "map.jpg";
  EXPECT_EQ(std::system(("exiftool -b -MPImage2 " + path.string() + " > " + second.string()).c_str()), 0);
  const std::string djpeg = run_command("djpeg -outfile /dev/null " + second.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << djpeg;
  EXPECT_GT(std::filesystem::file_size(second), 100u);
  // The map's own XMP, in both vocabularies.
  const std::string map_info =
      run_command("exiftool -s -HDRCapacityMax -HDRGainMapHeadroom " + second.string() + " 2>&1", &status);
  EXPECT_NE(map_info.find("HDRCapacityMax"), std::string::npos) << map_info;
  EXPECT_NE(map_info.find("HDRGainMapHeadroom"), std::string::npos) << map_info;
}

}  // namespace
}  // namespace osprane::codecs::gainmap
