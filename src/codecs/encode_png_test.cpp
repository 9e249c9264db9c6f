#include "codecs/encode_png.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "base/testing/shared_data.h"
#include "codecs/encode_webp.h"
#include "codecs/pq.h"
#include "codecs/testing/png_bytes.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::encode {
namespace {

using osprane::testing::run_command;
using osprane::testing::TempDir;

using testing::error_of;

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  std::size_t p = 8;
  while (p + 12 <= png.size()) {
    const std::size_t n = std::size_t{png[p]} << 24 | std::size_t{png[p + 1]} << 16 | png[p + 2] << 8 | png[p + 3];
    out.push_back({std::string(png.begin() + p + 4, png.begin() + p + 8),
                   {png.begin() + p + 8, png.begin() + p + 8 + n}});
    const std::uint32_t stored = std::uint32_t{png[p + 8 + n]} << 24 | std::uint32_t{png[p + 9 + n]} << 16 |
                                 std::uint32_t{png[p + 10 + n]} << 8 | png[p + 11 + n];
    EXPECT_EQ(stored, testing::crc32(png.data() + p + 4, n + 4)) << out.back().type;
    p += 12 + n;
  }
  return out;
}

std::vector<std::string> types_of(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> t;
  for (const auto& c : chunks_of(png))
    if (t.empty() || t.back() != c.type) t.push_back(c.type);
  return t;
}

std::uint32_t be32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// The stored rows as libpng reads them with no transformation (16-bit
// samples big-endian).
struct RawPng {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
  std::vector<std::uint8_t> bytes;
};

RawPng read_raw(const std::vector<std::uint8_t>& file) {
  png_image probe{};
  RawPng out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Reader {
    const std::vector<std::uint8_t>* file;
    std::size_t at;
  } reader{&file, 0};
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + n > r->file->size()) png_error(p, "truncated");
    std::memcpy(data, r->file->data() + r->at, n);
    r->at += n;
  });
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.depth = png_get_bit_depth(png, info);
  out.colour = png_get_color_type(png, info);
  const std::size_t row = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  for (std::uint32_t y = 0; y < out.height; ++y) out.bytes.insert(out.bytes.end(), rows[y], rows[y] + row);
  png_destroy_read_struct(&png, &info, nullptr);
  (void)probe;
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t s = 99;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = static_cast<std::uint8_t>((i % 7 == 0) ? (s >> 24) : (i * 3));
  }
  return v;
}

TEST(EncodePng, SamplesRoundTrip) {
  struct Case {
    std::uint8_t channels;
    bool wide;
    int colour;
  };
  for (const Case& c : {Case{1, false, 0}, Case{2, false, 4}, Case{3, false, 2}, Case{4, false, 6}, Case{1, true, 0},
                        Case{3, true, 2}, Case{4, true, 6}}) {
    const std::uint32_t w = 37, h = 23;
    const std::size_t n = std::size_t{w} * h * c.channels;
    const auto bytes = pattern(n * 2 + 10);  // longer than needed: the tail is not written
    std::vector<std::uint16_t> wide(n + 5);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    const EncodeImage image = c.wide ? EncodeImage{{EncodeSamples::U16(wide)}, w, h, c.channels}
                                     : EncodeImage{{EncodeSamples::U8(bytes)}, w, h, c.channels};
    const auto png = encode_png(image, {});
    ASSERT_TRUE(png) << png.error();
    const RawPng raw = read_raw(*png);
    EXPECT_EQ(raw.width, w);
    EXPECT_EQ(raw.colour, c.colour);
    EXPECT_EQ(raw.depth, c.wide ? 16 : 8);
    // 16-bit samples are stored big-endian: the same bytes as the pattern.
    EXPECT_EQ(raw.bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n * (c.wide ? 2 : 1)))
        << int(c.channels) << (c.wide ? " wide" : "");
  }
}

TEST(EncodePng, ChunkOrderAndMetadata) {
  const auto px = pattern(16 * 16 * 3);
  const std::vector<std::uint8_t> icc(500, 3), exif = {'I', 'I', 42, 0, 8, 0, 0, 0}, xmp = {'<', 'x', '/', '>'};
  const auto png = encode_png({{EncodeSamples::U8(px)}, 16, 16, 3}, {.icc = icc, .exif = exif, .xmp = xmp, .dpi = 300});
  ASSERT_TRUE(png);
  EXPECT_EQ(types_of(*png), (std::vector<std::string>{"IHDR", "pHYs", "iCCP", "eXIf", "iTXt", "IDAT", "IEND"}));
  const auto chunks = chunks_of(*png);
  EXPECT_EQ(be32(chunks[1].data, 0), 11811u);
  EXPECT_EQ(be32(chunks[1].data, 4), 11811u);
  EXPECT_EQ(chunks[1].data[8], 1);
  EXPECT_EQ(std::string(chunks[2].data.begin(), chunks[2].data.begin() + 3), std::string("_\0\0", 3));
  EXPECT_EQ(chunks[3].data, exif);
  const std::string itxt(chunks[4].data.begin(), chunks[4].data.end());
  EXPECT_EQ(itxt, std::string("XML:com.adobe.xmp\0\0\0\0\0<x/>", 26));

  for (auto [dpi, per_metre] : {std::pair{72, 2835u}, std::pair{1, 39u}}) {
    const auto p = encode_png({{EncodeSamples::U8(px)}, 16, 16, 3}, {.dpi = static_cast<std::uint16_t>(dpi)});
    EXPECT_EQ(be32(chunks_of(*p)[1].data, 0), per_metre);
  }
  const auto plain = encode_png({{EncodeSamples::U8(px)}, 16, 16, 3}, {.dpi = 0});
  EXPECT_EQ(types_of(*plain), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(EncodePng, Refusals) {
  const std::vector<float> f(12);
  const std::vector<std::uint8_t> u8(12);
  EXPECT_EQ(error_of(encode_png({{EncodeSamples::F32(f)}, 2, 2, 3}, {})), "encode error: PNG needs 8- or 16-bit samples");
  EXPECT_EQ(error_of(encode_png({{EncodeSamples::U8(u8)}, 2, 2, 5}, {})), "encode error: unsupported channel count 5");
  EXPECT_EQ(error_of(encode_png({{EncodeSamples::U8(u8)}, 3, 2, 3}, {})),
            "encode error: sample buffer too short: 12 < 18");
}

TEST(EncodePngPq, CodesAndLightLevels) {
  // 1.0 (203 cd/m²), above the PQ peak, negative, NaN, and a mid value.
  const std::vector<float> rgb = {1.0f, 60.0f, -1.0f, NAN, 0.5f, INFINITY};
  const std::vector<std::uint8_t> icc(100, 1);
  const auto png = encode_png_pq(2, 1, rgb, {.icc = icc, .dpi = 300});
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(types_of(*png), (std::vector<std::string>{"IHDR", "pHYs", "cICP", "cLLI", "IDAT", "IEND"}));
  const auto chunks = chunks_of(*png);
  EXPECT_EQ(chunks[2].data, (std::vector<std::uint8_t>{9, 16, 0, 1}));
  // MaxCLL: 60 × 203 = 12180 clamped to 10000; MaxFALL: mean of the two
  // pixels' luminance, rounded up.
  EXPECT_EQ(be32(chunks[3].data, 0), 10000u * 10000);
  const double fall0 = 0.2627 * 203 + 0.678 * 12180;
  const double fall1 = 0.678 * 0.5 * 203;
  EXPECT_EQ(be32(chunks[3].data, 4), static_cast<std::uint32_t>(std::ceil((fall0 + fall1) / 2)) * 10000);
  const RawPng raw = read_raw(*png);
  ASSERT_EQ(raw.bytes.size(), 12u);
  const auto code = [&](int i) { return raw.bytes[2 * i] << 8 | raw.bytes[2 * i + 1]; };
  EXPECT_EQ(code(0), std::lround(pq_encode(203.0f) * 65535.0f));
  EXPECT_NEAR(code(0), 0.5807 * 65535, 30);  // 203 cd/m² is about 58% of the PQ range
  EXPECT_EQ(code(1), 65535);
  EXPECT_EQ(code(2), 0);
  EXPECT_EQ(code(3), 0);
  EXPECT_EQ(code(5), 0);  // infinity is not finite: 0

  const std::vector<float> black(12, 0.0f);
  const auto dark = encode_png_pq(2, 2, black, {});
  const auto dark_chunks = chunks_of(*dark);
  EXPECT_EQ(be32(dark_chunks[2].data, 0), 10000u);
  EXPECT_EQ(be32(dark_chunks[2].data, 4), 10000u);

  EXPECT_EQ(error_of(encode_png_pq(0, 5, black, {})), "encode error: HDR PNG: sample buffer too short");
  EXPECT_EQ(error_of(encode_png_pq(3, 2, black, {})), "encode error: HDR PNG: sample buffer too short");
  EXPECT_EQ(error_of(encode_png_pq(0xFFFFFFFF, 0xFFFFFFFF, black, {})), "encode error: HDR PNG: sample buffer too short");
}

TEST(EncodePngTools, PngcheckShowsOrderAndCrcs) {
  OSPRANE_REQUIRE_TOOL("pngcheck");
  TempDir tmp;
  const auto px = pattern(300 * 200 * 4);
  const std::vector<std::uint8_t> icc(2000, 5), exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0},
                                  xmp = {'<', 'x', '/', '>'};
  const EncodeMetadata meta{.icc = icc, .exif = exif, .xmp = xmp, .dpi = 300};
  std::vector<float> hdr(300 * 200 * 3);
  for (std::size_t i = 0; i < hdr.size(); ++i) hdr[i] = static_cast<float>(i % 1000) / 100.0f;
  const auto sdr = encode_png({{EncodeSamples::U8(px)}, 300, 200, 4}, meta);
  const auto pq = encode_png_pq(300, 200, hdr, meta);
  ASSERT_TRUE(sdr && pq);
  const auto check = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    const auto path = tmp.path() / name;
    testing::write_file(path, bytes);
    int status = -1;
    const std::string out = run_command("pngcheck -v " + path.string() + " 2>&1", &status);
    return std::pair{status, out};
  };
  const auto in_order = [](const std::string& out, const std::vector<std::string>& order) {
    std::size_t at = 0;
    for (const auto& type : order) {
      const auto found = out.find("chunk " + type, at);
      EXPECT_NE(found, std::string::npos) << type << " in order\n" << out;
      if (found != std::string::npos) at = found;
    }
  };
  const auto [status, out] = check("sdr.png", *sdr);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  in_order(out, {"IHDR", "pHYs", "iCCP", "eXIf", "iTXt", "IDAT", "IEND"});

  // This pngcheck predates the cICP chunk and stops there: the chunks up to
  // it come in order and it complains of nothing else; without the two HDR
  // chunks the file passes whole. (Every CRC is checked by chunks_of.)
  const auto [pq_status, pq_out] = check("pq.png", *pq);
  in_order(pq_out, {"IHDR", "pHYs", "eXIf", "iTXt", "cICP"});
  EXPECT_EQ(pq_out.find("CRC error"), std::string::npos) << pq_out;
  EXPECT_EQ(types_of(*pq), (std::vector<std::string>{"IHDR", "pHYs", "eXIf", "iTXt", "cICP", "cLLI", "IDAT", "IEND"}));
  std::vector<std::uint8_t> stripped(pq->begin(), pq->begin() + 8);
  std::size_t p = 8;
  while (p + 12 <= pq->size()) {
    const std::size_t n = be32(*pq, p);
    const std::string type(pq->begin() + p + 4, pq->begin() + p + 8);
    if (type != "cICP" && type != "cLLI") stripped.insert(stripped.end(), pq->begin() + p, pq->begin() + p + 12 + n);
    p += 12 + n;
  }
  const auto [plain_status, plain_out] = check("pq_plain.png", stripped);
  EXPECT_EQ(plain_status, 0) << plain_out;
  EXPECT_NE(plain_out.find("No errors detected"), std::string::npos) << plain_out;
}

TEST(EncodeWebp, LosslessRoundTripWithMetadata) {
  struct Case {
    std::uint8_t channels;
  };
  const std::vector<std::uint8_t> icc(300, 2), exif = {'I', 'I', 42, 0, 8, 0, 0, 0}, xmp = {'<', 'x', '/', '>'};
  for (std::uint8_t channels : {1, 2, 3, 4}) {
    const std::uint32_t w = 29, h = 17;
    const auto px = pattern(std::size_t{w} * h * channels);
    for (const bool with_meta : {false, true}) {
      const EncodeMetadata meta = with_meta ? EncodeMetadata{.icc = icc, .exif = exif, .xmp = xmp} : EncodeMetadata{};
      const auto webp = encode_webp_lossless({{EncodeSamples::U8(px)}, w, h, channels}, meta);
      ASSERT_TRUE(webp) << webp.error();
      int dw = 0, dh = 0;
      std::uint8_t* rgba = WebPDecodeRGBA(webp->data(), webp->size(), &dw, &dh);
      ASSERT_NE(rgba, nullptr);
      EXPECT_EQ(dw, int(w));
      bool same = true;
      for (std::size_t i = 0; i < std::size_t{w} * h && same; ++i) {
        const std::uint8_t* s = px.data() + i * channels;
        const std::uint8_t* d = rgba + i * 4;
        const std::uint8_t alpha = channels == 2 ? s[1] : channels == 4 ? s[3] : 255;
        if (alpha == 0) continue;  // colour under full transparency may be dropped
        const std::uint8_t r = s[0], g = channels >= 3 ? s[1] : s[0], b = channels >= 3 ? s[2] : s[0];
        same = d[0] == r && d[1] == g && d[2] == b && d[3] == alpha;
      }
      WebPFree(rgba);
      EXPECT_TRUE(same) << int(channels);
      if (!with_meta) continue;
      const WebPData data{webp->data(), webp->size()};
      WebPDemuxer* demux = WebPDemux(&data);
      ASSERT_NE(demux, nullptr);
      for (const auto& [fourcc, expected] : {std::pair{"ICCP", &icc}, std::pair{"EXIF", &exif}, std::pair{"XMP ", &xmp}}) {
        WebPChunkIterator it;
        ASSERT_TRUE(WebPDemuxGetChunk(demux, fourcc, 1, &it)) << fourcc;
        EXPECT_EQ(std::vector<std::uint8_t>(it.chunk.bytes, it.chunk.bytes + it.chunk.size), *expected);
        WebPDemuxReleaseChunkIterator(&it);
      }
      WebPDemuxDelete(demux);
    }
  }
  const std::vector<std::uint16_t> wide(12);
  EXPECT_EQ(error_of(encode_webp_lossless({{EncodeSamples::U16(wide)}, 2, 2, 3}, {})),
            "encode error: WebP needs 8-bit samples");
}

TEST(EncodeWebpTools, WebpinfoAccepts) {
  OSPRANE_REQUIRE_TOOL("webpinfo");
  TempDir tmp;
  const auto px = pattern(64 * 48 * 4);
  const std::vector<std::uint8_t> icc(300, 2), xmp = {'<', 'x', '/', '>'};
  const auto webp = encode_webp_lossless({{EncodeSamples::U8(px)}, 64, 48, 4}, {.icc = icc, .xmp = xmp});
  ASSERT_TRUE(webp);
  const auto path = tmp.path() / "l.webp";
  testing::write_file(path, *webp);
  int status = -1;
  const std::string out = run_command("webpinfo " + path.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ICCP"), std::string::npos) << out;
  EXPECT_NE(out.find("Format: Lossless"), std::string::npos) << out;
  EXPECT_NE(out.find("No error detected"), std::string::npos) << out;
}

}  // namespace
}  // namespace osprane::codecs::encode
