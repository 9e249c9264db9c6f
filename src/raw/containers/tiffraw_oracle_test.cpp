// The sample reader against outside readers: CFA DNGs written here are read
// by LibRaw and dcraw with exactly our samples; deflate and floating-point
// files, which Debian's LibRaw cannot read, are checked through libtiff; the
// real DNG of the shared data decodes to LibRaw's samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "raw/codecs/testing/pnm.h"
#include "raw/codecs/testing/raw_tiff.h"
#include "raw/containers/tiffraw.h"

namespace osprane::raw::tiffraw {
namespace {

using testing::ByteList;
using testing::RawTiff;
using Samples = std::vector<std::uint16_t>;
namespace fs = std::filesystem;

using osprane::testing::read_file;
void save(const fs::path& path, const ByteList& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

RawData ours(const ByteList& file) {
  auto parsed = tiff::Tiff::parse(file);
  EXPECT_TRUE(parsed);
  if (!parsed) return RawData();
  const auto info = parsed->ifds.front().image();
  EXPECT_TRUE(info);
  if (!info) return RawData();
  auto data = read_image(file, *info, parsed->byte_order == tiff::ByteOrder::Big, Packing::Msb);
  EXPECT_TRUE(data) << data.error();
  return data ? *data : RawData();
}

// unprocessed_raw writes the raw samples as a 16-bit PGM beside the input.
Samples libraw(const fs::path& dng) {
  int status = 0;
  const std::string out = osprane::testing::run_command("unprocessed_raw -q '" + dng.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  const auto pgm = testing::read_pnm(dng.string() + ".pgm");
  EXPECT_TRUE(pgm) << "no PGM from unprocessed_raw";
  return pgm ? pgm->samples : Samples{};
}

// dcraw -D -4 -T writes a 16-bit TIFF beside the input; it is read back here.
Samples dcraw(const fs::path& dng) {
  int status = 0;
  const std::string out = osprane::testing::run_command("dcraw -D -4 -T '" + dng.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  fs::path tiff_path = dng;
  tiff_path.replace_extension(".tiff");
  const RawData data = ours(read_file(tiff_path));
  return data.u16() ? data.u16()->to_vector() : Samples{};
}

struct Fixture {
  std::string name;
  unsigned bits;
  std::uint16_t compression;
  bool tiled;
  bool big_endian = false;
};

RawTiff cfa_dng(const Fixture& f, const Samples& image, std::uint32_t width, std::uint32_t height) {
  RawTiff t{.width = width, .height = height, .bits = static_cast<std::uint16_t>(f.bits),
            .compression = f.compression, .big_endian = f.big_endian};
  auto chunk = [&](std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    const Samples part = testing::region(image, width, x, y, w, h, height);
    if (f.compression == 7) return testing::ljpeg_cfa(part, w, h, f.bits);
    if (f.bits == 16) return testing::words16(part, f.big_endian);
    ByteList packed;
    for (std::size_t r = 0; r < h; ++r) {
      const ByteList row = testing::pack_msb(Samples(part.begin() + r * w, part.begin() + (r + 1) * w), f.bits);
      packed.insert(packed.end(), row.begin(), row.end());
    }
    return packed;
  };
  if (f.tiled) {
    t.tile = std::pair{256u, 256u};
    for (std::size_t y = 0; y < height; y += 256) {
      for (std::size_t x = 0; x < width; x += 256) t.chunks.push_back(chunk(x, y, 256, 256));
    }
  } else {
    // LibRaw and dcraw read lossless JPEG data in strips only as one strip.
    t.rows_per_strip = f.compression == 7 ? height : 64;
    for (std::size_t y = 0; y < height; y += t.rows_per_strip) {
      t.chunks.push_back(chunk(0, y, width, std::min<std::size_t>(t.rows_per_strip, height - y)));
    }
  }
  return t;
}

TEST(TiffRawOracle, CfaDngsReadByLibRawAndDcraw) {
  OSPRANE_REQUIRE_TOOL("unprocessed_raw");
  OSPRANE_REQUIRE_TOOL("dcraw");
  osprane::testing::TempDir dir;
  // Edge tiles reach past the image. LibRaw and dcraw read uncompressed data
  // only as strips.
  const std::uint32_t width = 600, height = 400;
  const std::vector<Fixture> fixtures = {
      {"ljpeg14_tiles", 14, 7, true},    {"ljpeg12_tiles", 12, 7, true},      {"ljpeg14_strip", 14, 7, false},
      {"ljpeg12_strip", 12, 7, false},   {"plain16_strips", 16, 1, false},    {"plain16_be_strips", 16, 1, false, true},
      {"packed12_strips", 12, 1, false}, {"packed14_strips", 14, 1, false},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const Samples image = testing::mosaic(width, height, f.bits, f.bits);
    const ByteList file = cfa_dng(f, image, width, height).write();
    const fs::path path = dir.path() / (f.name + ".dng");
    save(path, file);
    const RawData data = ours(file);
    ASSERT_TRUE(data.u16());
    const Samples mine = data.u16()->to_vector();
    EXPECT_EQ(mine, image);
    EXPECT_EQ(libraw(path), mine);
    EXPECT_EQ(dcraw(path), mine);
  }
}

TEST(TiffRawOracle, DeflateAndFloatThroughLibtiff) {
  OSPRANE_REQUIRE_TOOL("tiffcp");
  OSPRANE_REQUIRE_TOOL("tiffdump");
  osprane::testing::TempDir dir;
  const std::uint32_t width = 300, height = 130;
  const Samples image = testing::mosaic(width, height, 16, 3);

  struct Case {
    std::string name;
    RawTiff tiff;
  };
  std::vector<Case> cases;
  // 16-bit integers, deflate with horizontal differencing, tiled.
  {
    RawTiff t{.width = width, .height = height, .bits = 16, .compression = 8, .predictor = 2, .photometric = 1,
              .tile = std::pair{128u, 128u}, .dng = false};
    for (std::size_t y = 0; y < height; y += 128) {
      for (std::size_t x = 0; x < width; x += 128) {
        Samples part = testing::region(image, width, x, y, 128, 128, height);
        for (std::size_t r = 0; r < 128; ++r) {
          for (std::size_t c = 127; c > 0; --c) part[r * 128 + c] = static_cast<std::uint16_t>(part[r * 128 + c] - part[r * 128 + c - 1]);
        }
        t.chunks.push_back(testing::deflate(testing::words16(part, false)));
      }
    }
    cases.push_back({"deflate16", t});
  }
  // 32-bit floats, deflate with the floating-point predictor, strips.
  {
    RawTiff t{.width = width, .height = height, .bits = 32, .compression = 8, .predictor = 3, .sample_format = 3,
              .photometric = 1, .rows_per_strip = 32, .dng = false};
    for (std::size_t y = 0; y < height; y += 32) {
      ByteList strip;
      for (std::size_t r = y; r < std::min<std::size_t>(height, y + 32); ++r) {
        std::vector<float> row(width);
        for (std::size_t x = 0; x < width; ++x) row[x] = static_cast<float>(image[r * width + x]) / 65535.0f;
        // Byte planes of big-endian floats, differenced from the right.
        ByteList planes(width * 4);
        for (std::size_t i = 0; i < width; ++i) {
          std::uint32_t b;
          std::memcpy(&b, &row[i], 4);
          for (unsigned j = 0; j < 4; ++j) planes[i + width * j] = static_cast<std::uint8_t>(b >> (24 - 8 * j));
        }
        for (std::size_t i = planes.size(); i-- > 1;) planes[i] = static_cast<std::uint8_t>(planes[i] - planes[i - 1]);
        strip.insert(strip.end(), planes.begin(), planes.end());
      }
      t.chunks.push_back(testing::deflate(strip));
    }
    cases.push_back({"float32", t});
  }
  // 16-bit half floats, deflate without a predictor.
  {
    RawTiff t{.width = width, .height = height, .bits = 16, .compression = 8, .sample_format = 3, .photometric = 1,
              .dng = false};
    Samples halves(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) halves[i] = static_cast<std::uint16_t>(0x3C00 | (image[i] >> 6));
    t.chunks.push_back(testing::deflate(testing::words16(halves, false)));
    cases.push_back({"half16", t});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteList file = c.tiff.write();
    const fs::path in = dir.path() / (c.name + ".tif"), out = dir.path() / (c.name + "_plain.tif");
    save(in, file);
    int status = 0;
    const std::string log = osprane::testing::run_command(
        "tiffcp -c none '" + in.string() + "' '" + out.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const std::string dump = osprane::testing::run_command("tiffdump '" + in.string() + "'");
    EXPECT_NE(dump.find("Compression (259) SHORT (3) 1<8>"), std::string::npos) << dump;
    const RawData mine = ours(file);
    const RawData libtiff = ours(read_file(out));
    EXPECT_EQ(mine, libtiff);
    EXPECT_EQ(mine.size(), std::size_t{width} * height);
  }
}

TEST(TiffRawOracle, RealDngMatchesLibRaw) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("unprocessed_raw");
  osprane::testing::TempDir dir;
  const fs::path path = dir.path() / "colorchart.dng";
  fs::copy_file(data / "dng" / "tinydng_colorchart.dng", path);
  const RawData mine = ours(read_file(path));
  ASSERT_TRUE(mine.u16());
  EXPECT_EQ(mine.size(), 1888u * 1182u);
  EXPECT_EQ(libraw(path), mine.u16()->to_vector());
}

}  // namespace
}  // namespace osprane::raw::tiffraw
