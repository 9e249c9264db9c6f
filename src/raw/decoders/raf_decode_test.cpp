#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/parallel.h"
#include "raw/decode.h"
#include "raw/decoders/raf.h"
#include "raw/decoders/testing/expect_image.h"
#include "raw/decoders/testing/raf_files.h"

namespace osprane::raw::vendor::raf {
namespace {

using testing::ByteList;
using testing::RafFile;
using testing::RafPacking;

std::vector<std::uint16_t> mosaic(const RafFile& f) {
  return testing::picture_mosaic(f.width, f.height, f.bits, f.cfa());
}

using testing::expect_samples;

std::string refusal(const ByteList& file) {
  const auto image = decode(file, false);
  return image ? std::string("decoded") : image.error().message();
}

TEST(RafDecode, UncompressedPackingsBayerAndXTrans) {
  struct Case {
    RafPacking packing;
    std::uint32_t bits;
    std::uint32_t stride_words;
    bool xtrans;
  };
  const Case cases[] = {{RafPacking::Words16, 14, 0, false}, {RafPacking::Words16, 14, 0, true},
                        {RafPacking::Bytes12, 12, 0, false}, {RafPacking::Words32, 12, 0, true},
                        {RafPacking::Words32, 14, 0, false}, {RafPacking::Words32, 10, 32, false},
                        {RafPacking::Words16, 12, 10, false}};
  for (const Case& c : cases) {
    RafFile f;
    f.packing = c.packing;
    f.bits = c.bits;
    f.stride_words = c.stride_words;
    f.xtrans = c.xtrans;
    f.wb = {300, 600, 450};
    const auto samples = mosaic(f);
    const ByteList file = f.write(samples);
    const auto image = raw::decode(file);
    ASSERT_TRUE(image) << image.error() << " bits " << c.bits;
    expect_samples(*image, samples);
    EXPECT_EQ(image->format, RawFormat::Raf);
    EXPECT_EQ(*image->cfa, f.cfa());
    EXPECT_EQ(image->bits_per_sample, c.bits);
    ASSERT_TRUE(image->as_shot_wb);
    EXPECT_EQ(*image->as_shot_wb, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    const auto header = decode(file, true);
    ASSERT_TRUE(header) << header.error();
    EXPECT_TRUE(header->data.empty());
    EXPECT_EQ(header->active_area, image->active_area);
    EXPECT_EQ(header->cfa, image->cfa);
    EXPECT_EQ(header->black, image->black);
    {  // rows unpack the same on one thread
      base::PoolThreadLimit one(1);
      const auto single = decode(file, false);
      ASSERT_TRUE(single);
      EXPECT_TRUE(single->data == image->data);
    }
  }
}

TEST(RafDecode, CompressedBayerAndXTrans) {
  struct Case {
    bool xtrans;
    std::uint32_t bits;
    std::vector<std::uint8_t> quantisers;  // empty: lossless
  };
  const Case cases[] = {{false, 14, {}}, {true, 14, {}}, {false, 12, {}}, {true, 12, {0, 1, 1, 3, 2, 2, 0, 4}}, {false, 14, {0, 0, 0, 0, 0, 0, 0, 0}},
                        {false, 14, {1, 2, 2, 0, 5, 5, 1, 3}}};
  for (const Case& c : cases) {
    RafFile f;
    f.packing = RafPacking::Compressed;
    f.width = 1008;  // two stripes, the second 240 wide (outside readers want widths in steps of 24)
    f.height = 48;
    f.bits = c.bits;
    f.xtrans = c.xtrans;
    f.quantisers = c.quantisers;
    f.mode = c.quantisers.empty() ? 2 : 3;
    f.camera = c.xtrans ? "X-T2" : "X-A5";
    const auto samples = mosaic(f);
    const auto want = f.expected(samples);
    const ByteList file = f.write(samples);
    const auto image = raw::decode(file);
    ASSERT_TRUE(image) << image.error() << " x-trans " << c.xtrans;
    expect_samples(*image, want);
    EXPECT_EQ(*image->cfa, f.cfa());
    const auto header = decode(file, true);
    ASSERT_TRUE(header) << header.error();
    EXPECT_TRUE(header->data.empty());
    EXPECT_EQ(header->active_area, image->active_area);
    {
      base::PoolThreadLimit one(1);
      const auto single = decode(file, false);
      ASSERT_TRUE(single);
      EXPECT_TRUE(single->data == image->data);
    }
    if (const auto peer = testing::outside_samples("unprocessed_raw", file, f.width, f.height)) {
      EXPECT_TRUE(*peer == want) << "LibRaw reads other samples, x-trans " << c.xtrans << " bits " << c.bits;
    }
  }
  {  // a 6x6 layout other than the standard X-Trans one
    RafFile f;
    f.packing = RafPacking::Compressed;
    f.xtrans = true;
    f.mode = 2;
    f.height = 60;
    ByteList file = f.write(mosaic(f));
    const std::string layout = "\x01\x31";
    const auto at = std::search(file.begin(), file.end(), layout.begin(), layout.end());
    ASSERT_NE(at, file.end());
    std::swap(at[4], at[5]);  // two cells of different colours
    EXPECT_EQ(refusal(file), "unsupported raw variant: Fujifilm compressed RAF with an unknown X-Trans layout");
  }
}

TEST(RafDecode, UncompressedAgreesWithOutsideReaders) {
  struct Case {
    RafPacking packing;
    std::uint32_t bits;
    bool xtrans;
  };
  const Case cases[] = {{RafPacking::Words16, 14, false}, {RafPacking::Words16, 14, true},
                        {RafPacking::Bytes12, 12, false}, {RafPacking::Words32, 14, false}};
  for (const Case& c : cases) {
    RafFile f;
    f.packing = c.packing;
    f.bits = c.bits;
    f.xtrans = c.xtrans;
    f.camera = c.xtrans ? "X-T2" : "X-A5";
    const auto samples = mosaic(f);
    const ByteList file = f.write(samples);
    for (const char* tool : {"dcraw", "unprocessed_raw"}) {
      if (const auto peer = testing::outside_samples(tool, file, f.width, f.height)) {
        EXPECT_TRUE(*peer == samples) << tool << " reads other samples, bits " << c.bits;
      }
    }
  }
}

TEST(RafDecode, AreaBlackAndWhiteBalance) {
  RafFile f;
  f.area = {{1, 0, 60, 90}};
  f.black = {64, 65, 66, 67};
  f.wb = {0, 300, 400};
  const auto image = decode(f.write(mosaic(f)), false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->active_area, (Rect{0, 1, 90, 60}));
  EXPECT_EQ(image->crop, (Rect{0, 0, 90, 60}));
  EXPECT_EQ(image->black.values, (std::vector<float>{66, 67, 64, 65}));
  EXPECT_FALSE(image->as_shot_wb);
  EXPECT_EQ(image->metadata.width, 90u);
  // Metadata comes from the embedded JPEG.
  EXPECT_EQ(image->metadata.model, std::optional<std::string>("X-T2"));

  f.black = {64, 64, 64, 64};
  f.area = {{0, 200, 60, 90}};  // left past the width: the whole image
  const auto second = decode(f.write(mosaic(f)), false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->black, BlackLevel::uniform(64));
  EXPECT_EQ(second->active_area, (Rect{0, 0, 96, 64}));
}

TEST(RafDecode, CfaRecords) {
  std::vector<Record> records;
  EXPECT_EQ(cfa(records).name(), "RGGB");
  const Cfa x = Cfa::xtrans();
  std::array<std::uint8_t, 36> cells{};
  for (std::size_t i = 0; i < 36; ++i) cells[35 - i] = x.cells[i];
  records.push_back({0x131, io::Bytes(cells)});
  EXPECT_EQ(cfa(records), x);
  cells[4] = 3;
  EXPECT_EQ(cfa(records).name(), "RGGB");
  std::array<std::uint8_t, 35> short_cells{};
  records.front().data = io::Bytes(short_cells);
  EXPECT_EQ(cfa(records).name(), "RGGB");
}

TEST(RafDecode, Refusals) {
  RafFile f;
  const auto samples = mosaic(f);
  const ByteList good = f.write(samples);
  {
    ByteList cut(good.begin(), good.begin() + 107);
    EXPECT_EQ(decode(cut, false).error().kind(), RawError::Kind::NotRaw);
    ByteList zeros(good.begin(), good.begin() + 108);
    std::fill(zeros.begin() + 84, zeros.end(), 0);
    EXPECT_EQ(refusal(zeros), "corrupt raw data: RAF without raw data");
  }
  {
    RafFile g = f;
    g.mode = 5;
    EXPECT_EQ(refusal(g.write(samples)), "unsupported raw variant: Fujifilm RAF compression mode 5");
    g.mode = 2;  // the stream's flag (byte 2) disagrees
    EXPECT_EQ(refusal(g.write(samples)), "corrupt raw data: RAF container and stream compression modes disagree");
  }
  {
    RafFile g = f;
    g.bits = 7;
    EXPECT_EQ(refusal(g.write(std::vector<std::uint16_t>(samples.size(), 1))),
              "corrupt raw data: RAF raw IFD: 96x64, 7 bits");
  }
  {
    RafFile g = f;
    g.packing = RafPacking::Bytes12;
    g.bits = 14;  // 12-bit bytes for 14-bit samples: too few
    EXPECT_EQ(refusal(g.write(samples)), "unsupported raw variant: Fujifilm RAF packing (9216 bytes for 96x64 14-bit)");
  }
  EXPECT_NE(refusal(ByteList(good.begin(), good.end() - 100)), "decoded");
}

TEST(RafDecode, SharedFilesProbeAndNeverCrash) {
  const auto dir = osprane::testing::shared_data_dir();
  if (!dir) GTEST_SKIP() << "shared test data absent (set OSPRANE_SHARED_DATA)";
  const ByteList s5 = testing::read_file(*dir / "raw/fujifilm/exiftool_FujiFilm.raf");
  EXPECT_EQ(camera_name(s5), "FinePix S5Pro");
  const auto image = raw::decode(s5);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), "unsupported raw variant: RAF without a raw IFD (older FinePix layout)");
  const ByteList head = testing::read_file(*dir / "raw/_headers/filetype_fixture.raf");
  (void)raw::decode(head);
  (void)decode(head, true);
}

}  // namespace
}  // namespace osprane::raw::vendor::raf
