#include "raw/decoders/cr2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/testing/shared_data.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/codecs/testing/pnm.h"
#include "raw/decode.h"
#include "raw/probe.h"
#include "raw/testing/cr2_file.h"
#include "raw/testing/picture.h"
#include "tiff/image.h"
#include "tiff/testing/byte_builder.h"

namespace osprane::raw::vendor::cr2 {
namespace {

namespace note = tiff::canon_note_tag;
namespace fs = std::filesystem;
using Samples = std::vector<std::uint16_t>;

// A mosaic from a real picture with Canon-like levels: black 2048 with a
// little noise in the `masked` columns on the left, the picture to the
// right of them.
Samples canon_mosaic(std::size_t w, std::size_t h, std::size_t masked) {
  Samples m = testing::picture_mosaic(w, h, 14, 2048);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < masked; ++x) {
      m[y * w + x] = static_cast<std::uint16_t>(2040 + (x * 7 + y * 3) % 17 + (x % 2) + 2 * (y % 2));
    }
  }
  return m;
}

// The stream order of a sliced mosaic: slice after slice, each top to
// bottom.
Samples sliced(const Samples& mosaic, std::size_t w, std::size_t h, const std::vector<std::size_t>& widths) {
  Samples out;
  std::size_t x0 = 0;
  for (std::size_t sw : widths) {
    for (std::size_t y = 0; y < h; ++y) {
      out.insert(out.end(), mosaic.begin() + static_cast<std::ptrdiff_t>(y * w + x0),
                 mosaic.begin() + static_cast<std::ptrdiff_t>(y * w + x0 + sw));
    }
    x0 += sw;
  }
  return out;
}

// ColorData1 (582 words, as the 20D and 350D write it): the as-shot levels
// R, G, G, B at word 25.
std::vector<std::uint16_t> color_data1(std::array<std::uint16_t, 4> as_shot) {
  std::vector<std::uint16_t> words(582, 0);
  for (std::size_t i = 0; i < 4; ++i) words[25 + i] = as_shot[i];
  return words;
}

tiff::IfdBuilder canon_maker(std::size_t w, std::size_t h, std::size_t left, std::size_t top) {
  tiff::IfdBuilder maker;
  maker.set(note::SensorInfo,
            tiff::Value::short_({34, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, 0,
                                 static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                                 static_cast<std::uint16_t>(w - 1), static_cast<std::uint16_t>(h - 1), 0, 0, 0, 0, 0,
                                 0, 0, 0}));
  maker.set(note::ColorData, tiff::Value::short_(color_data1({2002, 1185, 1187, 2364})));
  return maker;
}

struct Layout {
  std::size_t width, height, components;
  std::vector<std::size_t> slices;  // n slices of slices[0], then slices[1]
  std::size_t n;
};

testing::Cr2Spec cr2_spec(const Samples& mosaic, const Layout& l, std::size_t masked) {
  std::vector<std::size_t> widths(l.n, l.slices[0]);
  widths.push_back(l.slices[1]);
  const Samples stream = sliced(mosaic, l.width, l.height, widths);
  testing::Cr2Spec spec;
  spec.stream = ljpeg::encode(stream, l.width / l.components, l.height, l.components, 14, 1, 0);
  spec.slices = std::vector<std::uint16_t>{static_cast<std::uint16_t>(l.n), static_cast<std::uint16_t>(l.slices[0]),
                                           static_cast<std::uint16_t>(l.slices[1])};
  spec.cfa_code = 1;
  spec.maker = canon_maker(l.width, l.height, masked, 12);
  return spec;
}

std::vector<std::uint8_t> load(const fs::path& path) { return tiff::testing::read_file(path); }
void save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(Cr2Decode, SlicedFramesBitExact) {
  const Layout layouts[] = {
      {600, 400, 2, {128, 216}, 3},  // two components, three narrow slices and a wide last one
      {640, 200, 4, {160, 160}, 3},  // four components, equal slices
      {400, 120, 2, {400, 400}, 0},  // a single slice
  };
  for (const Layout& l : layouts) {
    const Samples mosaic = canon_mosaic(l.width, l.height, 40);
    const auto file = testing::write_cr2(cr2_spec(mosaic, l, 40));
    ASSERT_EQ(probe(file), RawFormat::Cr2);
    const auto image = decode(file, false);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->data.u16()->to_vector(), mosaic) << l.width << "x" << l.height;
    EXPECT_EQ(image->width, l.width);
    EXPECT_EQ(image->height, l.height);
    EXPECT_EQ(image->bits_per_sample, 14u);
    EXPECT_EQ(image->active_area, (Rect{40, 12, l.width - 40, l.height - 12}));
    EXPECT_EQ(image->crop, (Rect{0, 0, l.width - 40, l.height - 12}));
    ASSERT_TRUE(image->as_shot_wb);
    EXPECT_FLOAT_EQ((*image->as_shot_wb)[0], 2002.0f / 1186.0f);
    EXPECT_FLOAT_EQ((*image->as_shot_wb)[2], 2364.0f / 1186.0f);
    // The dark columns 2 to 37 (two left out before the active area).
    const auto [first, end] = masked_columns(*image->data.u16(), l.width, image->active_area, image->white[0]);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(end, 38u);
    ASSERT_EQ(image->black.values.size(), 4u);
    for (std::size_t cell = 0; cell < 4; ++cell) {
      double sum = 0;
      std::size_t n = 0;
      for (std::size_t y = 12; y < l.height; ++y) {
        for (std::size_t x = 2; x < 38; ++x) {
          if ((y % 2) * 2 + x % 2 != cell) continue;
          sum += mosaic[y * l.width + x];
          ++n;
        }
      }
      EXPECT_FLOAT_EQ(image->black.values[cell], static_cast<float>(sum / n)) << cell;
    }
    // Header only: the same description, black 0 and the white of the
    // bit depth.
    const auto header = decode(file, true);
    ASSERT_TRUE(header) << header.error();
    EXPECT_TRUE(header->data.empty());
    EXPECT_EQ(header->active_area, image->active_area);
    EXPECT_EQ(header->as_shot_wb, image->as_shot_wb);
    EXPECT_EQ(header->cfa, image->cfa);
    EXPECT_EQ(header->black, BlackLevel::uniform(0));
    EXPECT_EQ(header->white, std::vector<float>{16383});
  }
}

TEST(Cr2Decode, Refusals) {
  const Layout l{64, 16, 2, {32, 32}, 1};
  const Samples mosaic = canon_mosaic(64, 16, 0);
  const testing::Cr2Spec good = cr2_spec(mosaic, l, 0);
  ASSERT_TRUE(decode(testing::write_cr2(good), false));
  struct Case {
    const char* name;
    std::function<void(testing::Cr2Spec&)> change;
    RawError error;
  };
  const Case cases[] = {
      {"raw type", [](testing::Cr2Spec& s) { s.raw_type = 2; }, RawError::unsupported("Canon raw type 2")},
      {"slices that do not divide", [](testing::Cr2Spec& s) { s.slices = std::vector<std::uint16_t>{1, 30, 30}; },
       RawError::corrupt("CR2 slices (60) do not divide the frame (1024 samples)")},
      {"not a lossless JPEG", [](testing::Cr2Spec& s) { s.stream = std::vector<std::uint8_t>(16, 0); },
       RawError::corrupt("lossless JPEG: missing SOI")},
  };
  for (const Case& c : cases) {
    testing::Cr2Spec spec = good;
    c.change(spec);
    const auto image = decode(testing::write_cr2(spec), false);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
  }
  // A TIFF of three directories without the slice tag has no raw IFD.
  tiff::IfdBuilder one;
  one.set(tiff::tag::Make, tiff::Value::ascii("Canon"));
  const auto three = tiff::TiffWriter{}.write({one, one, one});
  EXPECT_EQ(decode(*three, false).error(), RawError::corrupt("CR2 without raw IFD"));
  EXPECT_EQ(decode(std::vector<std::uint8_t>(8, 0), false).error().kind(), RawError::Kind::Tiff);
}

TEST(Cr2Decode, SliceTagAndRawDirectoryRules) {
  // A slice tag with 100 slices keeps 64 of them before the last.
  const Layout capped{130, 8, 2, {2, 2}, 64};
  const Samples mosaic = canon_mosaic(130, 8, 0);
  testing::Cr2Spec spec = cr2_spec(mosaic, capped, 0);
  spec.slices = std::vector<std::uint16_t>{100, 2, 2};
  auto image = decode(testing::write_cr2(spec), false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->data.u16()->to_vector(), mosaic);

  // Two values, or a zero width: the frame line is one slice.
  const Layout whole{64, 8, 2, {64, 64}, 0};
  const Samples plain = canon_mosaic(64, 8, 0);
  for (const auto& tag : {std::vector<std::uint16_t>{1, 64}, std::vector<std::uint16_t>{1, 0, 64}}) {
    testing::Cr2Spec s = cr2_spec(plain, whole, 0);
    s.slices = tag;
    image = decode(testing::write_cr2(s), false);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->data.u16()->to_vector(), plain);
  }

  // Orientation 9 counts as normal; pattern codes.
  testing::Cr2Spec rotated = cr2_spec(plain, whole, 0);
  rotated.orientation = 9;
  rotated.cfa_code = 4;
  image = decode(testing::write_cr2(rotated), true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->orientation, geom::Orientation::Normal);
  EXPECT_EQ(image->cfa, Cfa::bayer_static("GRBG"));
  EXPECT_EQ(cfa_from_tag(2), Cfa::bayer_static("BGGR"));
  EXPECT_EQ(cfa_from_tag(3), Cfa::bayer_static("GBRG"));
  EXPECT_EQ(cfa_from_tag(5), std::nullopt);
  EXPECT_EQ(cfa_from_tag(std::nullopt), std::nullopt);

  // With four directories the fourth is the raw one even when an earlier
  // one has the slice tag.
  tiff::IfdBuilder sliced_ifd;
  sliced_ifd.set(tiff::tag::CanonSlices, tiff::Value::short_({1, 2, 2}));
  tiff::IfdBuilder plain_ifd;
  plain_ifd.set(tiff::tag::Make, tiff::Value::ascii("Canon"));
  const auto four = tiff::Tiff::parse(*tiff::TiffWriter{}.write({plain_ifd, sliced_ifd, plain_ifd, plain_ifd}));
  EXPECT_EQ(raw_ifd(*four), &four->ifds[3]);
  const auto three = tiff::Tiff::parse(*tiff::TiffWriter{}.write({sliced_ifd, sliced_ifd, plain_ifd}));
  EXPECT_EQ(raw_ifd(*three), &three->ifds[1]);
}

TEST(Cr2Balance, ColorDataAndShotInfo) {
  std::vector<std::uint64_t> words(582, 0);
  auto put = [&](std::size_t k, std::array<std::uint64_t, 4> v) { std::copy(v.begin(), v.end(), words.begin() + k); };
  put(63, {2000, 1000, 1300, 1500});  // greens too far apart: passed over
  put(25, {2000, 1000, 1000, 1500});
  auto wb = color_data_balance(words);
  ASSERT_TRUE(wb);
  EXPECT_FLOAT_EQ((*wb)[0], 2.0f);
  EXPECT_FLOAT_EQ((*wb)[2], 1.5f);
  // 70 words: 25, 24 and 34 fail, 71 runs past the end and ends the search.
  std::vector<std::uint64_t> short_list(70, 0);
  short_list[66] = 2000;
  short_list[67] = short_list[68] = 1000;
  short_list[69] = 1500;
  EXPECT_FALSE(color_data_balance(short_list));
  EXPECT_FALSE(color_data_balance(std::vector<std::uint64_t>(66, 1000)));

  // The shot information's setting selects a block of the white-balance
  // table: G, R, B, G as signed 32-bit values.
  auto maker_with = [](std::uint16_t setting) {
    tiff::IfdBuilder b;
    b.set(note::ShotInfo, tiff::Value::short_({0, 0, 0, 0, 0, 0, 0, setting}));
    tiff::testing::ByteBuilder table(tiff::ByteOrder::Little);
    table.zeros(40).u32(1024).u32(2048).u32(1536).u32(1024).zeros(300);
    b.set(note::WhiteBalanceTable, tiff::Value::undefined(table.bytes()));
    const auto parsed = tiff::Tiff::parse(*tiff::TiffWriter{}.write({b}));
    return tiff::makernote::MakerNote{parsed->ifds.front(), 0, tiff::ByteOrder::Little};
  };
  wb = shot_info_balance(maker_with(1));
  ASSERT_TRUE(wb);
  EXPECT_FLOAT_EQ((*wb)[0], 2.0f);
  EXPECT_FLOAT_EQ((*wb)[2], 1.5f);
  EXPECT_FALSE(shot_info_balance(maker_with(6)));
  EXPECT_FALSE(shot_info_balance(maker_with(0)));  // the block at 8 is empty

  // Byte-typed colour data is read as words in the note's byte order.
  const std::vector<std::uint8_t> odd{0x12, 0x34, 0x56};
  EXPECT_EQ(cr2::words(odd, io::ByteOrder::Big), std::vector<std::uint64_t>{0x1234});
  EXPECT_EQ(cr2::words(odd, io::ByteOrder::Little), std::vector<std::uint64_t>{0x3412});
}

TEST(Cr2MaskedColumns, Rules) {
  // The active area at x = 5 leaves a limit of 3: nothing measured.
  const Samples flat(20 * 10, 100);
  EXPECT_EQ(masked_columns(flat, 20, {5, 0, 15, 10}, 4095), (std::pair<std::size_t, std::size_t>{0, 0}));
  // A bright column at index 2 of the means (column 4): the run is (2, 2).
  Samples bright = flat;
  for (std::size_t y = 0; y < 10; ++y) bright[y * 20 + 4] = 1000;
  EXPECT_EQ(masked_columns(bright, 20, {12, 0, 8, 10}, 4095), (std::pair<std::size_t, std::size_t>{2, 2}));
  for (std::size_t y = 0; y < 10; ++y) bright[y * 20 + 4] = 100, bright[y * 20 + 7] = 1000;
  EXPECT_EQ(masked_columns(bright, 20, {12, 0, 8, 10}, 4095), (std::pair<std::size_t, std::size_t>{2, 5}));
  EXPECT_EQ(masked_columns(flat, 20, {12, 0, 8, 10}, 4095), (std::pair<std::size_t, std::size_t>{2, 10}));
  EXPECT_EQ(column_means(flat, 20, {12, 0, 8, 10}).size(), 8u);
}

// The shared CR2 (exiftool's, image data stripped) probes as CR2 and is
// refused for its missing strip; its maker note's colour data gives the
// balance exiftool reports (WB_RGGBLevelsAsShot 2002 1185 1187 2364) and
// its sensor record the borders exiftool reports.
TEST(Cr2SharedFile, StrippedFileAndItsMakerNote) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto file = load(data / "raw/canon/exiftool_CanonRaw.cr2");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(probe(file), RawFormat::Cr2);
  for (bool header_only : {false, true}) {
    const auto image = decode(file, header_only);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), RawError::corrupt("lossless JPEG: missing SOI"));
  }
  const auto tiff = tiff::Tiff::parse(file);
  ASSERT_TRUE(tiff);
  const tiff::Entry* entry = tiff->exif()->get(tiff::tag::MakerNote);
  ASSERT_TRUE(entry);
  const auto maker = tiff::makernote::parse_makernote(file, entry->offset, entry->count(), tiff->byte_order);
  ASSERT_TRUE(maker);
  const auto wb = color_data_balance(*color_data_words(*maker));
  ASSERT_TRUE(wb);
  EXPECT_FLOAT_EQ((*wb)[0], 2002.0f / 1186.0f);
  EXPECT_FLOAT_EQ((*wb)[2], 2364.0f / 1186.0f);
  // SensorLeftBorder 52, SensorTopBorder 19, SensorRightBorder 3507,
  // SensorBottomBorder 2322 of a 3516 x 2328 sensor.
  EXPECT_EQ(sensor_area(&*maker, 3516, 2328), (Rect{52, 19, 3456, 2304}));
}

// What exiftool -n reads of a file, one value list per tag.
std::vector<double> exiftool_values(const fs::path& file, const std::string& tag) {
  int status = -1;
  std::istringstream out(osprane::testing::run_command("exiftool -n -s3 -" + tag + " '" + file.string() + "'", &status));
  std::vector<double> values;
  for (double v; out >> v;) values.push_back(v);
  return values;
}

Samples unprocessed_raw(const fs::path& file) {
  int status = -1;
  const std::string out = osprane::testing::run_command("unprocessed_raw -q '" + file.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  const auto pgm = testing::read_pnm(file.string() + ".pgm");
  return pgm ? pgm->samples : Samples{};
}

Samples dcraw(const fs::path& file) {
  int status = -1;
  const std::string out = osprane::testing::run_command("dcraw -D -4 -T '" + file.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  fs::path tiff_path = file;
  tiff_path.replace_extension(".tiff");
  const auto bytes = load(tiff_path);
  const auto tiff = tiff::Tiff::parse(bytes);
  if (!tiff) return {};
  const auto info = tiff->ifds.front().image();
  Samples samples;
  for (const auto& chunk : info->chunks(bytes.size())) {
    const auto data = tiff::image::chunk_bytes(bytes, chunk);
    for (std::size_t i = 0; i + 1 < data->size(); i += 2) samples.push_back(io::load<std::uint16_t>(*data, i, tiff->byte_order));
  }
  return samples;
}

// The 24-megapixel synthetic file: dcraw and LibRaw read exactly our
// samples, and exiftool reads the balance we read.
TEST(Cr2Oracles, PeersReadOurSamples) {
  OSPRANE_REQUIRE_TOOL("dcraw");
  OSPRANE_REQUIRE_TOOL("unprocessed_raw");
  OSPRANE_REQUIRE_TOOL("exiftool");
  const Layout l{6000, 4000, 2, {1728, 2544}, 2};
  const Samples mosaic = canon_mosaic(l.width, l.height, 72);
  const auto file = testing::write_cr2(cr2_spec(mosaic, l, 72));
  osprane::testing::TempDir dir;
  const fs::path path = dir.path() / "synthetic.cr2";
  save(path, file);
  const auto ours = decode(file, false);
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_EQ(ours->data.u16()->to_vector(), mosaic);
  EXPECT_EQ(dcraw(path), mosaic) << "dcraw -D -4 -T";
  EXPECT_EQ(unprocessed_raw(path), mosaic) << "unprocessed_raw";
  const auto levels = exiftool_values(path, "WB_RGGBLevelsAsShot");
  ASSERT_EQ(levels.size(), 4u);
  const float g = static_cast<float>((levels[1] + levels[2]) * 0.5);
  EXPECT_FLOAT_EQ((*ours->as_shot_wb)[0], static_cast<float>(levels[0]) / g);
  EXPECT_FLOAT_EQ((*ours->as_shot_wb)[2], static_cast<float>(levels[3]) / g);
}

}  // namespace
}  // namespace osprane::raw::vendor::cr2
