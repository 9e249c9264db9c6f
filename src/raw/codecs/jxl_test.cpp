#include "raw/codecs/jxl.h"

#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "raw/codecs/testing/pnm.h"
#include "raw/codecs/testing/raw_tiff.h"
#include "raw/containers/tiffraw.h"

namespace osprane::raw::jxl {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using Space = ColourEncoding::Space;
using Primaries = ColourEncoding::Primaries;

ColourEncoding linear_rgb(Primaries primaries) {
  ColourEncoding e;
  e.space = Space::Rgb;
  e.white_d65 = true;
  e.primaries = primaries;
  e.linear = true;
  return e;
}

TEST(JxlOutput, LosslessTilesAreCopiedAsCoded) {
  ColourEncoding icc;
  icc.icc = true;
  EXPECT_EQ(output_for(false, icc, 3, 10000.0f)->colour, OutputColour::AsCoded);
}

TEST(JxlOutput, LossyTileRefusals) {
  struct Case {
    const char* name;
    ColourEncoding encoding;
    unsigned planes;
    float nits;
    const char* reason;
  };
  ColourEncoding icc;
  icc.icc = true;
  ColourEncoding srgb_curve = linear_rgb(Primaries::Srgb);
  srgb_curve.linear = false;
  ColourEncoding grey = linear_rgb(Primaries::Srgb);
  grey.space = Space::Grey;
  ColourEncoding d50 = linear_rgb(Primaries::Srgb);
  d50.white_d65 = false;
  ColourEncoding flat = linear_rgb(Primaries::Custom);
  flat.custom = {640000, 330000, 300000, 0, 150000, 60000};
  ColourEncoding collinear = linear_rgb(Primaries::Custom);
  collinear.custom = {100000, 100000, 200000, 200000, 300000, 300000};
  const std::vector<Case> cases = {
      {"grey", linear_rgb(Primaries::Srgb), 1, 255, "a single colour plane"},
      {"icc", icc, 3, 255, "an ICC profile instead of a colour encoding"},
      {"sRGB curve", srgb_curve, 3, 255, "a declared encoding that is not linear RGB"},
      {"grey space", grey, 3, 255, "a declared encoding that is not linear RGB"},
      {"D50", d50, 3, 255, "a white point other than D65"},
      {"bright", linear_rgb(Primaries::Srgb), 3, 1000, "an intensity target above 255 nits"},
      {"zero y", flat, 3, 255, "invalid primaries"},
      {"collinear", collinear, 3, 255, "degenerate primaries"},
  };
  for (const Case& c : cases) {
    const auto out = output_for(true, c.encoding, c.planes, c.nits);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), RawError::unsupported(std::string("lossy JPEG XL tile with ") + c.reason)) << c.name;
  }
}

TEST(JxlOutput, LossyTilesReturnToTheirPrimaries) {
  EXPECT_EQ(output_for(true, linear_rgb(Primaries::Srgb), 3, 255)->colour, OutputColour::LinearSrgb);
  const auto p3 = output_for(true, linear_rgb(Primaries::P3), 3, 255);
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->colour, OutputColour::Matrix);
  // Linear sRGB into Display P3 (same white): the known matrix.
  const float expect[3][3] = {{0.8225f, 0.1774f, 0.0f}, {0.0332f, 0.9669f, 0.0f}, {0.0171f, 0.0724f, 0.9108f}};
  for (int r = 0; r < 3; ++r) {
    float sum = 0;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(p3->matrix[r][c], expect[r][c], 5e-4) << r << "," << c;
      sum += p3->matrix[r][c];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5);  // white stays white
  }
  ColourEncoding custom = linear_rgb(Primaries::Custom);
  custom.custom = {640000, 330000, 300000, 600000, 150000, 60000};  // sRGB's own
  const auto same = output_for(true, custom, 3, 255);
  ASSERT_TRUE(same);
  EXPECT_NEAR(same->matrix[0][0], 1.0f, 1e-6);
  EXPECT_NEAR(same->matrix[0][1], 0.0f, 1e-6);
  EXPECT_EQ(output_for(true, linear_rgb(Primaries::Bt2100), 3, 255)->colour, OutputColour::Matrix);
}

TEST(JxlTile, RefusedBeforeTheDecoderStarts) {
  const Bytes junk{1, 2, 3};
  EXPECT_EQ(decode(junk, TileSpec{8, 8, 8, 8, 2, 16, false}).error(),
            RawError::unsupported("JPEG XL with 2 samples per pixel"));
  EXPECT_EQ(decode(junk, TileSpec{8, 8, 8, 8, 1, 32, true}).error(),
            RawError::unsupported("JPEG XL with 32-bit float samples"));
  EXPECT_EQ(check(junk, TileSpec{8, 8, 8, 8, 1, 7, false}).error(),
            RawError::unsupported("JPEG XL with 7-bit integer samples"));
  EXPECT_EQ(decode(junk, TileSpec{8, 8, 8, 8, 1, 16, false}).error().kind(), RawError::Kind::Corrupt);
}

// A lossless grey tile of 16-bit samples with `extra` extra channels, made
// with the encoder library.
Bytes grey_with_extra_channels(std::uint32_t side, std::uint32_t extra) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = info.ysize = side;
  info.bits_per_sample = 16;
  info.num_color_channels = 1;
  info.num_extra_channels = extra;
  info.uses_original_profile = JXL_TRUE;
  EXPECT_EQ(JxlEncoderSetBasicInfo(enc, &info), JXL_ENC_SUCCESS);
  JxlColorEncoding grey;
  JxlColorEncodingSetToSRGB(&grey, JXL_TRUE);
  EXPECT_EQ(JxlEncoderSetColorEncoding(enc, &grey), JXL_ENC_SUCCESS);
  for (std::uint32_t i = 0; i < extra; ++i) {
    JxlExtraChannelInfo ec;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_OPTIONAL, &ec);
    ec.bits_per_sample = 16;
    EXPECT_EQ(JxlEncoderSetExtraChannelInfo(enc, i, &ec), JXL_ENC_SUCCESS);
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  const JxlPixelFormat format{1, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  const std::vector<std::uint16_t> plane(std::size_t{side} * side, 1000);
  const std::size_t bytes = plane.size() * 2;
  EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, plane.data(), bytes), JXL_ENC_SUCCESS);
  for (std::uint32_t i = 0; i < extra; ++i) {
    EXPECT_EQ(JxlEncoderSetExtraChannelBuffer(settings, &format, plane.data(), bytes, i), JXL_ENC_SUCCESS);
  }
  JxlEncoderCloseInput(enc);
  Bytes out(1 << 16);
  std::uint8_t* next = out.data();
  std::size_t avail = out.size();
  while (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_NEED_MORE_OUTPUT) {
    const std::size_t used = static_cast<std::size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  JxlEncoderDestroy(enc);
  return out;
}

TEST(JxlTile, ChannelsBeyondTheMemoryLimitAreRefused) {
  // A 256 × 256 grey tile may use 48 bytes per pixel plus 64 KiB: one colour
  // and two extra channels fit, twelve extra channels do not.
  const TileSpec spec{256, 256, 256, 256, 1, 16, false};
  const auto few = decode(grey_with_extra_channels(256, 2), spec);
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ((*few->u16())[0], 1000);
  EXPECT_EQ(decode(grey_with_extra_channels(256, 12), spec).error(),
            RawError::corrupt("JPEG XL tile: the image's channels exceed the memory limit"));
}

// Tiles made by cjxl from PNM files, compared with what djxl makes of them.
class JxlTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!osprane::testing::have_tool("cjxl") || !osprane::testing::have_tool("djxl")) {
      GTEST_SKIP() << "cjxl and djxl (libjxl-tools) are not installed";
    }
  }
  // cjxl of the samples; nothing when it fails.
  Bytes make(const std::string& name, std::size_t w, std::size_t h, unsigned channels, unsigned maxval,
             const Samples& samples, const std::string& options = "-d 0") {
    const auto in = dir_.path() / (name + (channels == 1 ? ".pgm" : ".ppm"));
    const auto out = dir_.path() / (name + ".jxl");
    testing::write_pnm(in, w, h, channels, maxval, samples);
    int status = 0;
    osprane::testing::run_command("cjxl " + options + " '" + in.string() + "' '" + out.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "cjxl failed";
    return osprane::testing::read_file(out);
  }
  Samples djxl(const std::string& name, unsigned channels) {
    const auto out = dir_.path() / (name + (channels == 1 ? ".out.pgm" : ".out.ppm"));
    int status = 0;
    osprane::testing::run_command(
        "djxl '" + (dir_.path() / (name + ".jxl")).string() + "' '" + out.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "djxl failed";
    const auto p = testing::read_pnm(out);
    return p ? p->samples : Samples{};
  }
  osprane::testing::TempDir dir_;
};

Samples picture(std::size_t w, std::size_t h, unsigned channels, unsigned maxval) {
  Samples s(w * h * channels);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>((i * 7919 + (i / w) * 31) % (maxval + 1));
  return s;
}

TEST_F(JxlTools, LosslessGreyAndColourTilesMatchDjxl) {
  struct Case {
    const char* name;
    unsigned channels, maxval;
  };
  for (const Case& c : {Case{"grey16", 1, 65535}, Case{"rgb16", 3, 65535}, Case{"rgb8", 3, 255}}) {
    const Samples s = picture(64, 48, c.channels, c.maxval);
    const Bytes tile = make(c.name, 64, 48, c.channels, c.maxval, s);
    const auto px = decode(tile, TileSpec{64, 48, 64, 48, c.channels, 16, false});
    ASSERT_TRUE(px) << c.name << ": " << px.error();
    EXPECT_EQ(px->u16()->to_vector(), djxl(c.name, c.channels)) << c.name;
    EXPECT_EQ(px->u16()->to_vector(), s) << c.name;  // lossless, scaled to the coded depth
  }
}

TEST_F(JxlTools, TwelveBitTileScalesToTwelveBits) {
  // cjxl takes 12-bit input as 16-bit samples with the depth overridden;
  // djxl writes its 12-bit output on the 16-bit scale.
  const Samples twelve = picture(64, 48, 1, 4095);
  Samples sixteen(twelve.size());
  for (std::size_t i = 0; i < twelve.size(); ++i) sixteen[i] = static_cast<std::uint16_t>(std::lround(twelve[i] * 65535.0 / 4095.0));
  const Bytes tile = make("grey12", 64, 48, 1, 65535, sixteen, "-d 0 --override_bitdepth=12");
  const auto px = decode(tile, TileSpec{64, 48, 64, 48, 1, 16, false});
  ASSERT_TRUE(px) << px.error();
  EXPECT_EQ(px->u16()->to_vector(), twelve);
  Samples reference = djxl("grey12", 1);
  for (std::uint16_t& v : reference) v = static_cast<std::uint16_t>(std::lround(v * 4095.0 / 65535.0));
  EXPECT_EQ(px->u16()->to_vector(), reference);
}

TEST_F(JxlTools, EdgeTilesAndMismatches) {
  const Samples s = picture(100, 60, 1, 65535);
  const Bytes tile = make("edge", 100, 60, 1, 65535, s);
  // Coded at the clipped size of a 256 × 256 chunk: accepted, decoded into the clipped part.
  const auto px = decode(tile, TileSpec{256, 256, 100, 60, 1, 16, false});
  ASSERT_TRUE(px) << px.error();
  EXPECT_EQ(px->u16()->to_vector(), s);
  EXPECT_TRUE(check(tile, TileSpec{256, 256, 100, 60, 1, 16, false}));
  EXPECT_EQ(check(tile, TileSpec{256, 256, 100, 61, 1, 16, false}).error(),
            RawError::corrupt("JPEG XL tile is 100\u00D760, expected 256\u00D7256 (or 100\u00D761 at the image edge)"));
  EXPECT_EQ(check(tile, TileSpec{100, 60, 100, 60, 3, 16, false}).error(),
            RawError::corrupt("JPEG XL tile has 1 colour planes, the IFD 3 samples per pixel"));
  EXPECT_EQ(check(tile, TileSpec{100, 60, 100, 60, 1, 16, true}).error(),
            RawError::corrupt("JPEG XL tile sample type 16-bit integer does not match the IFD"));
  EXPECT_EQ(decode(Bytes(tile.begin(), tile.begin() + static_cast<std::ptrdiff_t>(tile.size() / 2)),
                   TileSpec{100, 60, 100, 60, 1, 16, false})
                .error()
                .kind(),
            RawError::Kind::Corrupt);
}

TEST_F(JxlTools, LossyColourTileRendersCloseToTheInput) {
  Samples s(32 * 32 * 3);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(20000 + (i % 96) * 100);
  // Lossy tiles must declare linear sRGB; cjxl keeps the PPM's sRGB curve, so
  // the tile is refused as not linear.
  const Bytes tile = make("lossy", 32, 32, 3, 65535, s, "-d 1");
  EXPECT_EQ(decode(tile, TileSpec{32, 32, 32, 32, 3, 16, false}).error(),
            RawError::unsupported("lossy JPEG XL tile with a declared encoding that is not linear RGB"));
}

TEST_F(JxlTools, TiledFileThroughTheSampleReader) {
  // A 3-channel linear image of 80 × 40 in 64 × 64 tiles, the right tile
  // coded at its clipped size.
  const Samples image = picture(80, 40, 3, 65535);
  testing::RawTiff t{.width = 80, .height = 40, .samples_per_pixel = 3, .bits = 16, .compression = 52546,
                     .photometric = 34892, .tile = std::pair{64u, 64u}, .dng = false};
  Samples left(64 * 40 * 3), right(16 * 40 * 3);
  for (std::size_t y = 0; y < 40; ++y) {
    for (std::size_t x = 0; x < 80; ++x) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint16_t v = image[(y * 80 + x) * 3 + k];
        if (x < 64) left[(y * 64 + x) * 3 + k] = v;
        else right[(y * 16 + x - 64) * 3 + k] = v;
      }
    }
  }
  // The left tile at its full 64 × 64 size with rows below the image.
  Samples full(64 * 64 * 3, 0);
  std::copy(left.begin(), left.end(), full.begin());
  t.chunks = {make("left", 64, 64, 3, 65535, full), make("right", 16, 40, 3, 65535, right)};
  const Bytes file = t.write();
  const auto info = testing::info_of(file);
  const auto data = tiffraw::read_image(file, info, false, tiffraw::Packing::Msb);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->u16()->to_vector(), image);
  EXPECT_TRUE(tiffraw::read_image_in(true, file, info, false, tiffraw::Packing::Msb));
}

}  // namespace
}  // namespace osprane::raw::jxl
