#include "raw/dng/dng_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/testing/shared_data.h"
#include "raw/codecs/testing/pnm.h"
#include "raw/codecs/unpack.h"
#include "raw/dng/dng_reader.h"
#include "raw/dng/opcode_list.h"
#include "tiff/tags.h"
#include "tiff/image.h"
#include "tiff/tiff.h"

namespace osprane::raw::dngwrite {
namespace {

namespace tag = tiff::tag;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A deterministic 14-bit RGGB mosaic with the colour data, levels and
// opcodes a converted raw carries.
RawImage textured_mosaic(std::size_t width, std::size_t height) {
  RawImage image;
  U16Samples samples = U16Samples::uninitialized(width * height);
  std::uint32_t state = 12345;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // A smooth picture plus noise, so that the encoders see real structure.
      const auto base = static_cast<std::uint32_t>(2048 + 6000 * ((x + 2 * y) % 997) / 997 + 1500 * ((x ^ y) & 1));
      samples[y * width + x] = static_cast<std::uint16_t>(std::min<std::uint32_t>(base + (state >> 24), 16383));
    }
  }
  image.data = std::move(samples);
  image.width = width;
  image.height = height;
  image.cfa = Cfa::bayer_static("RGGB");
  image.black = BlackLevel{{512, 513, 514, 515}, 2, 2, {}, {}};
  image.white = {16000.0f};
  image.bits_per_sample = 14;
  image.active_area = {0, 0, width, height};
  image.crop = {8, 8, width - 16, height - 16};
  image.metadata.make = "Canon";
  image.metadata.model = "Canon EOS R5";
  image.color.color_matrix1 = color::Mat3{{{{0.6, -0.1, -0.05}, {-0.4, 1.3, 0.1}, {-0.05, 0.2, 0.6}}}};
  image.color.color_matrix2 = color::Mat3{{{{0.7, -0.2, -0.04}, {-0.45, 1.25, 0.15}, {-0.1, 0.25, 0.55}}}};
  image.color.forward_matrix1 = color::Mat3{{{{0.7, 0.1, 0.15}, {0.3, 0.8, -0.1}, {0.0, -0.2, 1.0}}}};
  image.color.calibration_illuminant1 = 17;
  image.color.calibration_illuminant2 = 21;
  image.color.as_shot_neutral = std::array<double, 3>{0.5, 1.0, 0.625};
  image.color.baseline_exposure = 0.25;
  image.opcodes.list3 = {opcodes::WarpRectilinear{{{1.0, 0.01, -0.002, 0.0, 0.0, 0.0}}, 0.5, 0.5},
                         opcodes::FixVignetteRadial{{0.2, 0.1, 0, 0, 0}, 0.5, 0.5}};
  image.opcodes.list1 = {opcodes::Other{42, 1, {1, 2, 3}}};
  return image;
}

Bytes write_or_fail(const RawImage& image, DngEncoding encoding, bool big_endian = false) {
  auto bytes = write_dng(image, DngWriteOptions{std::nullopt, encoding, big_endian});
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : Bytes{};
}

RawImage read_back(const Bytes& file) {
  auto image = dng::decode_as(file, false, RawFormat::Dng);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : RawImage{};
}

tiff::Tiff parsed(const Bytes& file) { return *tiff::Tiff::parse(file); }

void save(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the file says about itself: everything but the encoding must survive.
void expect_same_raw(const RawImage& written, const RawImage& read, const std::string& name) {
  EXPECT_EQ(read.data, written.data) << name;
  EXPECT_EQ(read.cfa, written.cfa) << name;
  EXPECT_EQ(read.black, written.black) << name;
  EXPECT_EQ(read.white, written.white) << name;
  EXPECT_EQ(read.active_area, written.active_area) << name;
  EXPECT_EQ(read.crop, written.crop) << name;
  for (const auto& [a, b] : {std::pair{&read.color.color_matrix1, &written.color.color_matrix1},
                             {&read.color.color_matrix2, &written.color.color_matrix2},
                             {&read.color.forward_matrix1, &written.color.forward_matrix1}}) {
    ASSERT_EQ(a->has_value(), b->has_value()) << name;
    if (!*a) continue;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR((*a)->at(i / 3, i % 3), (*b)->at(i / 3, i % 3), 1e-6) << name;
  }
  EXPECT_EQ(read.color.as_shot_neutral, written.color.as_shot_neutral) << name;
  EXPECT_EQ(read.color.calibration_illuminant1, written.color.calibration_illuminant1) << name;
  EXPECT_EQ(read.color.calibration_illuminant2, written.color.calibration_illuminant2) << name;
  EXPECT_EQ(opcodes::write_list(read.opcodes.list1), opcodes::write_list(written.opcodes.list1)) << name;
  EXPECT_EQ(opcodes::write_list(read.opcodes.list3), opcodes::write_list(written.opcodes.list3)) << name;
  EXPECT_EQ(read.metadata.model, written.metadata.model) << name;
}

// exiftool's validation warnings, empty when it finds the file valid.
std::string exiftool_warnings(const fs::path& path) {
  const std::string out =
      osprane::testing::run_command("exiftool -validate -warning -a -s3 '" + path.string() + "' 2>&1");
  return out == "OK\n" ? "" : out;
}

TEST(DngWriter, FullSizeMosaicRoundTripsInEveryLosslessEncoding) {
  const RawImage image = textured_mosaic(6000, 4000);
  osprane::testing::TempDir dir;
  struct Case {
    const char* name;
    DngEncoding encoding;
    const char* tiling;  // what tiffinfo shows
    bool outside_readers;  // dcraw and Debian's LibRaw read it
  };
  const Case cases[] = {
      {"uncompressed", Uncompressed{}, "Rows/Strip: 5", true},
      {"lossless", Lossless{256}, "Tile Width: 256 Tile Length: 256", true},
      {"deflate", Deflate{256, false}, "Tile Width: 256 Tile Length: 256", false},
  };
  for (const Case& c : cases) {
    const Bytes file = write_or_fail(image, c.encoding);
    expect_same_raw(image, read_back(file), c.name);
    const fs::path path = dir.path() / (std::string(c.name) + ".dng");
    save(path, file);
    if (osprane::testing::have_tool("exiftool")) {
      EXPECT_EQ(exiftool_warnings(path), "") << c.name;
    }
    if (osprane::testing::have_tool("tiffinfo")) {
      const std::string info = osprane::testing::run_command("tiffinfo '" + path.string() + "' 2>/dev/null");
      EXPECT_NE(info.find(c.tiling), std::string::npos) << c.name << info;
    }
    if (!c.outside_readers) continue;
    if (osprane::testing::have_tool("unprocessed_raw")) {
      osprane::testing::run_command("unprocessed_raw -q '" + path.string() + "' 2>&1");
      const auto pgm = testing::read_pnm(path.string() + ".pgm");
      ASSERT_TRUE(pgm) << c.name;
      EXPECT_TRUE(pgm->samples == image.data.u16()->to_vector()) << c.name;
    }
    if (osprane::testing::have_tool("dcraw")) {
      osprane::testing::run_command("dcraw -D -4 -t 0 -T '" + path.string() + "' 2>&1");
      fs::path tiff_path = path;
      tiff_path.replace_extension(".tiff");
      const Bytes out = osprane::testing::read_file(tiff_path);
      const auto t = tiff::Tiff::parse(out);
      ASSERT_TRUE(t) << c.name;
      const auto info = t->ifds.front().image();
      ASSERT_TRUE(info);
      ASSERT_EQ(info->width, image.width) << c.name;
      const auto chunks = info->chunks(out.size());
      std::vector<std::uint16_t> samples;
      for (const auto& chunk : chunks) {
        const auto bytes = tiff::image::chunk_bytes(out, chunk);
        for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
          samples.push_back(io::load<std::uint16_t>(*bytes, i, t->byte_order));
        }
      }
      EXPECT_TRUE(samples == image.data.u16()->to_vector()) << c.name;
    }
  }
}

// Lossless files at the sizes where tiles and the image disagree: narrower
// than a tile, exactly one, two or three tiles wide, ragged edges, odd
// widths and an active area at an odd offset. Our reader must give back
// every sample, and LibRaw and dcraw, where installed, the same ones.
TEST(DngWriter, LosslessSizesReadBackHereAndElsewhere) {
  struct Case {
    std::size_t width, height;
    Rect active;  // zero width: the whole image
  };
  const Case cases[] = {
      {64, 48, {}},    {160, 120, {}},  {63, 47, {}},    {250, 100, {}},  {256, 256, {}},  {256, 200, {}},
      {320, 240, {}},  {200, 300, {}},  {512, 256, {}},  {512, 340, {}},  {513, 257, {}},  {768, 512, {}},
      {1000, 667, {}}, {1024, 256, {}}, {515, 343, {1, 3, 512, 338}},    {161, 121, {1, 1, 158, 118}},
  };
  osprane::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(name);
    RawImage image = textured_mosaic(c.width, c.height);
    image.opcodes = {};
    image.active_area = c.active.width ? c.active : Rect{0, 0, c.width, c.height};
    image.crop = {0, 0, image.active_area.width, image.active_area.height};
    const Bytes file = write_or_fail(image, Lossless{256});
    expect_same_raw(image, read_back(file), name);
    const fs::path path = dir.path() / (name + ".dng");
    save(path, file);
    const std::vector<std::uint16_t> all = image.data.u16()->to_vector();
    if (osprane::testing::have_tool("unprocessed_raw")) {
      const std::string log = osprane::testing::run_command("unprocessed_raw -q '" + path.string() + "' 2>&1");
      const auto pgm = testing::read_pnm(path.string() + ".pgm");
      ASSERT_TRUE(pgm) << log;
      EXPECT_EQ(pgm->width, c.width);
      EXPECT_TRUE(pgm->samples == all) << "LibRaw reads other samples";
    }
    if (osprane::testing::have_tool("dcraw")) {
      // dcraw gives the active area only.
      const std::string out = osprane::testing::run_command("dcraw -D -4 -t 0 -c '" + path.string() + "' > '" +
                                                            path.string() + ".dcraw.pgm' 2>&1");
      const auto pgm = testing::read_pnm(path.string() + ".dcraw.pgm");
      ASSERT_TRUE(pgm) << out;
      const Rect& a = image.active_area;
      std::vector<std::uint16_t> active;
      for (std::size_t y = a.y; y < a.y + a.height; ++y) {
        active.insert(active.end(), all.begin() + static_cast<std::ptrdiff_t>(y * c.width + a.x),
                      all.begin() + static_cast<std::ptrdiff_t>(y * c.width + a.x + a.width));
      }
      EXPECT_TRUE(pgm->samples == active) << "dcraw reads other samples";
    }
  }
}

// Which tiles or strip each size gets.
TEST(SampleEncoding, LosslessLayoutFollowsTheImage) {
  struct Case {
    std::size_t width, height, spp;
    std::uint32_t side;
    LosslessLayout expected;
  };
  const Case cases[] = {
      {6000, 4000, 1, 256, {false, 256, 256, 2, 128}},
      {256, 100, 1, 256, {false, 256, 256, 2, 128}},
      {320, 240, 1, 256, {false, 256, 256, 2, 128}},
      {768, 512, 1, 256, {false, 256, 256, 2, 128}},
      // Narrower than a tile: one strip, single samples when the row is odd.
      {160, 120, 1, 256, {true, 160, 120, 2, 80}},
      {63, 47, 1, 256, {true, 63, 47, 1, 63}},
      {100, 200, 3, 256, {true, 100, 200, 3, 100}},
      // Too tall for one frame: a column of tiles as wide as the image.
      {100, 70000, 1, 256, {false, 100, 256, 2, 50}},
      // A mosaic exactly two tiles wide takes one column of double tiles.
      {512, 340, 1, 256, {false, 512, 256, 2, 256}},
      {128, 64, 1, 64, {false, 128, 64, 2, 64}},
      {512, 340, 3, 256, {false, 256, 256, 3, 256}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossless_layout(c.width, c.height, c.spp, c.side), c.expected)
        << c.width << "x" << c.height << "x" << c.spp << " in " << c.side;
  }
}

TEST(DngWriter, FloatSamplesRoundTrip) {
  RawImage image = textured_mosaic(600, 400);
  F32Samples floats = F32Samples::uninitialized(image.data.size());
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>((*image.data.u16())[i]) / 16383.0f;
  image.data = std::move(floats);
  image.white = {1.0f};
  image.black = BlackLevel::uniform(0.0f);
  osprane::testing::TempDir dir;
  for (const auto& [name, encoding] : {std::pair<const char*, DngEncoding>{"float deflate", Deflate{256, false}},
                                       {"float strip", Uncompressed{}}, {"float lossless", Lossless{256}}}) {
    const Bytes file = write_or_fail(image, encoding, std::string(name) == "float strip");
    const RawImage back = read_back(file);
    expect_same_raw(image, back, name);
    const auto ifd = parsed(file).ifds.front();
    EXPECT_EQ(ifd.value(tag::WhiteLevel)->type(), tiff::Type::Long) << name;
    EXPECT_EQ(ifd.u64(tag::SampleFormat), 3u) << name;
    save(dir.path() / "float.dng", file);
    if (osprane::testing::have_tool("exiftool")) {
      EXPECT_EQ(exiftool_warnings(dir.path() / "float.dng"), "") << name;
    }
  }
  // Half floats: exact for values a half holds.
  const Bytes half = write_or_fail(image, Deflate{256, true});
  const RawImage back = read_back(half);
  for (std::size_t i = 0; i < back.data.size(); i += 997) {
    const float v = (*image.data.f32())[i];
    EXPECT_EQ((*back.data.f32())[i], unpack::half_to_float(unpack::float_to_half(v))) << i;
  }
  EXPECT_EQ(parsed(half).ifds.front().u64(tag::BitsPerSample), 16u);
}

TEST(DngWriter, LossyDevelopsAndScales) {
  RawImage image = textured_mosaic(120, 80);
  image.crop = {0, 0, 120, 80};
  const Bytes file = write_or_fail(image, Lossy{std::uint32_t{60}, 16, 255});
  const RawImage back = read_back(file);
  EXPECT_EQ(back.width, 60u);
  EXPECT_EQ(back.height, 40u);
  EXPECT_EQ(back.samples_per_pixel, 3u);
  EXPECT_FALSE(back.cfa);
  EXPECT_TRUE(back.linearized);
  EXPECT_TRUE(back.opcodes.list3.empty());
  const auto ifd = parsed(file).ifds.front();
  EXPECT_EQ(ifd.u64(tag::Compression), 34892u);
  EXPECT_EQ(ifd.u64(tag::TileWidth), 16u);
  EXPECT_EQ(parsed(write_or_fail(image, Lossy{std::nullopt, 10000, 0})).ifds.front().u64(tag::TileWidth), 4096u);
  EXPECT_EQ(ifd.u64s(tag::LinearizationTable)->size(), 256u);
  EXPECT_EQ(ifd.u64s(tag::LinearizationTable)->back(), 65535u);
  EXPECT_EQ(back.color.color_matrix1, read_back(write_or_fail(image, Uncompressed{})).color.color_matrix1);
  auto none = write_dng(image, DngWriteOptions{std::nullopt, Lossy{std::uint32_t{0}, 16, 0}, false});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(read_back(*none).width, 1u);
}

// The pattern is written relative to the active area and read back
// relative to the stored image.
TEST(DngWriter, CfaPhaseFollowsTheActiveArea) {
  for (const auto& [x, y, written] : {std::tuple{1u, 0u, "GRBG"}, {1u, 1u, "BGGR"}, {0u, 0u, "RGGB"}}) {
    RawImage image = textured_mosaic(16, 16);
    image.active_area = {x, y, 14, 14};
    image.crop = {0, 0, 14, 14};
    const Bytes file = write_or_fail(image, Uncompressed{});
    const tiff::Tiff t = parsed(file);
    const auto cells = t.ifds.front().bytes(tag::CfaPattern);
    EXPECT_EQ((Cfa{{cells->begin(), cells->end()}, 2, 2}.name()), written);
    EXPECT_EQ(read_back(file).cfa->name(), "RGGB");
  }
}

TEST(DngWriter, NonSquarePixelsKeepTheirAspect) {
  RawImage image = textured_mosaic(16, 8);
  image.pixel_aspect = 2.0f;
  const Bytes file = write_or_fail(image, Lossless{16});
  EXPECT_EQ(read_back(file).pixel_aspect, 2.0f);
  EXPECT_EQ(parsed(file).ifds.front().f64s(tag::DefaultScale), (std::vector<double>{1.0, 2.0}));
  image.pixel_aspect = 1.25f;
  EXPECT_EQ(read_back(write_or_fail(image, Lossless{16})).pixel_aspect, 1.25f);
  image.pixel_aspect = 1.005f;
  EXPECT_FALSE(parsed(write_or_fail(image, Lossless{16})).ifds.front().contains(tag::DefaultScale));
}

TEST(DngWriter, VersionsFollowWhatTheFileHolds) {
  RawImage image = textured_mosaic(32, 32);
  image.opcodes = {};
  auto versions = [&](DngEncoding encoding) {
    const auto ifd = parsed(write_or_fail(image, encoding)).ifds.front();
    const auto v = ifd.bytes(tag::DngVersion);
    const auto b = ifd.bytes(tag::DngBackwardVersion);
    return std::pair{std::vector<std::uint8_t>(v->begin(), v->end()), std::vector<std::uint8_t>(b->begin(), b->end())};
  };
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(versions(Uncompressed{}), (std::pair{V{1, 4, 0, 0}, V{1, 1, 0, 0}}));
  EXPECT_EQ(versions(Deflate{}), (std::pair{V{1, 4, 0, 0}, V{1, 4, 0, 0}}));
  image.opcodes.list3 = {opcodes::FixVignetteRadial{}};
  EXPECT_EQ(versions(Lossless{}), (std::pair{V{1, 4, 0, 0}, V{1, 3, 0, 0}}));
  image.opcodes.list3.push_back(opcodes::WarpRectilinear2{{{}}, 0.5, 0.5, false, true});
  EXPECT_EQ(versions(Lossless{}), (std::pair{V{1, 6, 0, 0}, V{1, 6, 0, 0}}));
  gaintable::GainTableMap map;
  map.points_v = map.points_h = map.points_n = 1;
  map.gains = {1.0f};
  map.gamma = 2.0f;
  image.color.gain_table_map = map;
  EXPECT_EQ(versions(Lossless{}), (std::pair{V{1, 7, 0, 0}, V{1, 7, 0, 0}}));
  EXPECT_EQ(read_back(write_or_fail(image, Lossless{})).color.gain_table_map, map);
}

TEST(DngWriter, UniqueCameraModel) {
  struct Case {
    const char* make;
    const char* model;
    const char* expected;
  };
  for (const Case& c : {Case{"Canon", "Canon EOS R5", "Canon EOS R5"}, {"LEICA", "Leica M11", "Leica M11"},
                        {"NIKON CORPORATION", "NIKON Z 6", "NIKON CORPORATION NIKON Z 6"},
                        {"Sony", "SonyA7", "Sony SonyA7"}, {"Sony", "Sony", "Sony"}, {"Sony", "", "Sony"},
                        {"", "X100", "X100"}, {"", "", "Osprane"}, {"Foo", "Fooé1", "Foo Fooé1"}}) {
    EXPECT_EQ(unique_camera_model(c.make, c.model), c.expected) << c.make << "/" << c.model;
  }
}

TEST(DngWriter, LevelsAndAsShotTags) {
  RawImage image = textured_mosaic(8, 8);
  image.black = BlackLevel::uniform(-3.0f);
  image.white.clear();
  image.color.as_shot_neutral.reset();
  image.as_shot_wb = std::array<float, 3>{2.0f, 1.0f, 1.5f};
  const auto ifd = parsed(write_or_fail(image, Uncompressed{})).ifds.front();
  EXPECT_EQ(ifd.value(tag::BlackLevel)->elements<tiff::URational>()[0], (tiff::URational{0, 1}));
  EXPECT_EQ(ifd.u64s(tag::WhiteLevel), std::vector<std::uint64_t>{65535});
  const auto neutral = ifd.value(tag::AsShotNeutral)->elements<tiff::URational>();
  EXPECT_EQ(std::vector<tiff::URational>(neutral.begin(), neutral.end()),
            (std::vector<tiff::URational>{{5, 10}, {1, 1}, {666667, 1000000}}));
  image.as_shot_wb = std::array<float, 3>{2.0f, 0.0f, 1.5f};
  EXPECT_FALSE(parsed(write_or_fail(image, Uncompressed{})).ifds.front().contains(tag::AsShotNeutral));

  RawImage rgb = textured_mosaic(8, 8);
  rgb.cfa.reset();
  rgb.samples_per_pixel = 3;
  rgb.data = U16Samples(8 * 8 * 3, 7);
  rgb.black = BlackLevel::uniform(5.0f);
  const auto rgb_ifd = parsed(write_or_fail(rgb, Uncompressed{})).ifds.front();
  EXPECT_EQ(rgb_ifd.f64s(tag::BlackLevel), (std::vector<double>{5, 5, 5}));
  EXPECT_EQ(rgb_ifd.u64s(tag::WhiteLevel), (std::vector<std::uint64_t>{16000, 16000, 16000}));
  EXPECT_EQ(rgb_ifd.u64(tag::PhotometricInterpretation), 34892u);
}

TEST(DngWriter, ProfileTables) {
  RawImage image = textured_mosaic(8, 8);
  profile::HsvTable a{std::vector<std::array<float, 3>>(2 * 3, {1.0f, 1.0f, 1.0f}), 2, 3, 1, true};
  profile::HsvTable b{std::vector<std::array<float, 3>>(4, {2.0f, 1.0f, 1.0f}), 4, 1, 1, false};
  image.color.hue_sat_map1 = a;
  image.color.hue_sat_map2 = b;
  image.color.tone_curve = profile::ToneCurve{{{0, 0}, {0.5f, 0.6f}, {1, 1}}};
  auto ifd = parsed(write_or_fail(image, Uncompressed{})).ifds.front();
  EXPECT_EQ(ifd.u64s(tag::ProfileHueSatMapDims), (std::vector<std::uint64_t>{2, 3, 1}));
  EXPECT_EQ(ifd.u64(tag::ProfileHueSatMapEncoding), 1u);
  EXPECT_FALSE(ifd.contains(tag::ProfileHueSatMapData2));
  EXPECT_EQ(ifd.f64s(tag::ProfileToneCurve)->size(), 6u);
  image.color.hue_sat_map1.reset();
  ifd = parsed(write_or_fail(image, Uncompressed{})).ifds.front();
  EXPECT_EQ(ifd.u64s(tag::ProfileHueSatMapDims), (std::vector<std::uint64_t>{4, 1, 1}));
  EXPECT_EQ(ifd.f64s(tag::ProfileHueSatMapData1)->front(), 2.0);
  EXPECT_FALSE(ifd.contains(tag::ProfileHueSatMapEncoding));
}

TEST(DngWriter, ProfileTablesReadBack) {
  RawImage image = textured_mosaic(8, 8);
  auto table = [](std::size_t h, std::size_t s, std::size_t v, bool srgb, float seed) {
    profile::HsvTable t{{}, h, s, v, srgb};
    for (std::size_t i = 0; i < h * s * v; ++i) {
      t.data.push_back({seed * static_cast<float>(i % 7) - 3.0f, 0.5f + 0.125f * static_cast<float>(i % 5),
                        1.0f + 0.0625f * static_cast<float>(i % 3)});
    }
    return t;
  };
  image.color.hue_sat_map1 = table(6, 3, 1, false, 1.5f);
  image.color.hue_sat_map2 = table(6, 3, 1, false, -0.5f);
  image.color.look_table = table(4, 2, 3, true, 0.25f);
  image.color.tone_curve = profile::ToneCurve{{{0, 0}, {0.25f, 0.375f}, {1, 1}}};
  const RawImage back = read_back(write_or_fail(image, Lossless{}));
  EXPECT_EQ(back.color.hue_sat_map1, image.color.hue_sat_map1);
  EXPECT_EQ(back.color.hue_sat_map2, image.color.hue_sat_map2);
  EXPECT_EQ(back.color.look_table, image.color.look_table);
  EXPECT_EQ(back.color.tone_curve, image.color.tone_curve);
  // A table whose data does not fit its dimensions is left out; the rest of
  // the file still reads.
  image.color.look_table->data.pop_back();
  const RawImage short_table = read_back(write_or_fail(image, Uncompressed{}));
  EXPECT_FALSE(short_table.color.look_table);
  EXPECT_EQ(short_table.color.hue_sat_map1, image.color.hue_sat_map1);
}

TEST(DngWriter, GivenXmpIsWrittenUnchanged) {
  const std::string packet = "<x:xmpmeta>anything</x:xmpmeta>";
  auto bytes = write_dng(textured_mosaic(8, 8), DngWriteOptions{packet, Uncompressed{}, false});
  ASSERT_TRUE(bytes);
  const tiff::Tiff t = parsed(*bytes);
  const auto xmp = t.ifds.front().bytes(tag::XmlPacket);
  EXPECT_EQ(std::string(xmp->begin(), xmp->end()), packet);
}

TEST(SampleEncoding, TileSidesAndLimits) {
  RawImage image = textured_mosaic(257, 256);
  auto tile_of = [&](DngEncoding e) {
    auto encoded = encode_samples(image, e, false);
    EXPECT_TRUE(encoded) << encoded.error();
    const auto& tiles = std::get<tiff::Tiles>(encoded->data);
    return std::pair{tiles.tile_width, tiles.tiles.size()};
  };
  EXPECT_EQ(encode_samples(image, Lossless{65536}, false).error().message(), "limit exceeded: tile too large");
  EXPECT_EQ(tile_of(Lossless{3}).first, 2u);
  EXPECT_EQ(tile_of(Lossless{255}).first, 254u);
  EXPECT_EQ(tile_of(Deflate{1, false}).first, 16u);
  EXPECT_EQ(tile_of(Lossless{256}), (std::pair{256u, std::size_t{2}}));
  // Precision follows the samples past the declared bits, never below 2.
  image.bits_per_sample = 12;
  image.data = U16Samples(257 * 256, 4095);
  EXPECT_EQ(encode_samples(image, Lossless{}, false)->bits_per_sample, 12);
  (*image.data.u16())[5] = 16383;
  EXPECT_EQ(encode_samples(image, Lossless{}, false)->bits_per_sample, 14);
  image.bits_per_sample = 0;
  image.data = U16Samples(257 * 256, 0);
  EXPECT_EQ(encode_samples(image, Lossless{}, false)->bits_per_sample, 2);
  // Strips of at most 64 KiB unless one row is larger.
  for (const auto& [width, rows] : {std::pair{1000u, 32u}, {40000u, 1u}}) {
    RawImage wide = textured_mosaic(width, 40);
    EXPECT_EQ(std::get<tiff::Strips>(encode_samples(wide, Uncompressed{}, false)->data).rows_per_strip, rows);
  }
}

TEST(SampleEncoding, HalfFloats) {
  struct Case {
    float value;
    std::uint16_t half;
  };
  for (const Case& c : {Case{1.0f, 0x3C00}, {70000.0f, 0x7C00}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00},
                        {-2.0f, 0xC000}, {5.9604645e-8f, 0x0001}, {2.9802322e-8f, 0x0000}, {1.0009765625f, 0x3C01},
                        {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02}, {0.0f, 0x0000}}) {
    EXPECT_EQ(unpack::float_to_half(c.value), c.half) << c.value;
  }
  EXPECT_EQ(unpack::float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x7E00, 0x7E00);
  for (std::uint32_t h = 0; h < 0x7C00; ++h) {
    EXPECT_EQ(unpack::float_to_half(unpack::half_to_float(static_cast<std::uint16_t>(h))), h);
  }
}

TEST(RenderedDng, ChecksAndTags) {
  meta::Metadata metadata;
  metadata.make = "Osprane";
  std::vector<float> eleven(11, 0.5f);
  EXPECT_EQ(write_rendered_dng(0, 10, eleven, color::SRGB, metadata, std::nullopt).error().message(),
            "corrupt raw data: cannot write a 0×10 DNG");
  EXPECT_EQ(write_rendered_dng(2, 2, eleven, color::SRGB, metadata, std::nullopt).error().message(),
            "corrupt raw data: 11 samples for a 2×2 RGB image");
  std::vector<float> values = {std::nanf(""), -1.0f, 70000.0f, 0.5f, 0.25f, 1.0f, 0, 0, 0, 0, 0, 0, 9};
  auto file = write_rendered_dng(2, 2, values, color::SRGB, metadata, std::nullopt);
  ASSERT_TRUE(file) << file.error();
  const RawImage back = read_back(*file);
  EXPECT_EQ(back.data.f32()->to_vector(), (std::vector<float>{0, 0, 65504, 0.5f, 0.25f, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(back.color.calibration_illuminant1, 21);
  const auto ifd = parsed(*file).ifds.front();
  EXPECT_EQ(ifd.u64(tag::Predictor), 3u);
  EXPECT_EQ(ifd.f64s(tag::ProfileToneCurve), (std::vector<double>{0, 0, 1, 1}));
  auto prophoto = write_rendered_dng(2, 2, values, color::PROPHOTO_RGB, metadata, std::nullopt);
  EXPECT_EQ(read_back(*prophoto).color.calibration_illuminant1, 23);
}

// A developed photograph written as a rendered linear DNG opens in other raw
// developers, and what they make of it has the photograph's colour.
TEST(RenderedDng, OutsideDevelopersSeeTheSameColours) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const bool darktable = osprane::testing::have_tool("darktable-cli");
  const bool rawtherapee = osprane::testing::have_tool("rawtherapee-cli");
  if (!darktable && !rawtherapee) GTEST_SKIP() << "neither darktable-cli nor rawtherapee-cli is installed";
  osprane::testing::TempDir dir;
  const fs::path source = data / "images/jpeg/mei_Canon_EOS_7D.jpg";
  osprane::testing::run_command("convert '" + source.string() + "' -resize 600x600 -depth 16 '" +
                                (dir.path() / "source.ppm").string() + "'");
  const auto picture = testing::read_pnm(dir.path() / "source.ppm");
  ASSERT_TRUE(picture && picture->channels == 3);
  // The sRGB-encoded photograph decoded to linear sRGB.
  std::vector<float> linear(picture->samples.size());
  std::array<double, 3> ours{};
  for (std::size_t i = 0; i < linear.size(); ++i) {
    const double v = picture->samples[i] / double(picture->maxval);
    ours[i % 3] += v;
    linear[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  const double pixels = static_cast<double>(picture->width * picture->height);
  for (double& m : ours) m /= pixels;
  meta::Metadata metadata;
  // No known camera: RawTherapee replaces the file's matrices with its own
  // for cameras it knows, which would measure its table, not this file.
  metadata.make = "Osprane";
  const auto file = write_rendered_dng(picture->width, picture->height, linear, color::SRGB, metadata, std::nullopt);
  ASSERT_TRUE(file) << file.error();
  const fs::path dng = dir.path() / "rendered.dng";
  save(dng, *file);
  // Each peer exports an sRGB TIFF; its mean colour must be ours.
  auto expect_same_mean = [&](const char* peer, const fs::path& exported) {
    ASSERT_TRUE(fs::exists(exported)) << peer;
    const fs::path ppm = dir.path() / (std::string(peer) + ".ppm");
    osprane::testing::run_command("convert '" + exported.string() + "' -depth 16 '" + ppm.string() + "' 2>/dev/null");
    const auto out = testing::read_pnm(ppm);
    ASSERT_TRUE(out && out->channels == 3) << peer;
    std::array<double, 3> theirs{};
    for (std::size_t i = 0; i < out->samples.size(); ++i) theirs[i % 3] += out->samples[i] / double(out->maxval);
    for (int c = 0; c < 3; ++c) {
      theirs[c] /= static_cast<double>(out->width * out->height);
      EXPECT_NEAR(theirs[c], ours[c], 0.04 * ours[c]) << peer << " channel " << c;
    }
  };
  if (darktable) {
    const fs::path out = dir.path() / "darktable.tif";
    osprane::testing::run_command("darktable-cli '" + dng.string() + "' '" + out.string() +
                                  "' --icc-type SRGB --core --configdir '" + (dir.path() / "dtconf").string() +
                                  "' --conf plugins/darkroom/workflow=none --conf plugins/imageio/format/tiff/bpp=16"
                                  " >/dev/null 2>&1");
    expect_same_mean("darktable", out);
  }
  if (rawtherapee) {
    // RawTherapee 5.9 reads no floating-point linear DNG ("demosaiced float
    // dng files are not supported"), so it gets the same picture, read back
    // through our reader, as 16-bit integer samples.
    RawImage image = read_back(*file);
    U16Samples samples = U16Samples::uninitialized(image.data.f32()->size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::uint16_t>(std::lround(std::clamp((*image.data.f32())[i], 0.0f, 1.0f) * 65535.0f));
    }
    image.data = std::move(samples);
    image.white = {65535.0f};
    image.bits_per_sample = 16;
    for (const auto& [name, encoding] : {std::pair<const char*, DngEncoding>{"uncompressed", Uncompressed{}},
                                         {"lossless", Lossless{256}}}) {
      const fs::path integer_dng = dir.path() / (std::string("rendered_") + name + ".dng");
      save(integer_dng, write_or_fail(image, encoding));
      const fs::path out = dir.path() / (std::string("rawtherapee_") + name + ".tif");
      osprane::testing::run_command("rawtherapee-cli -q -Y -t -b16 -o '" + out.string() + "' -c '" +
                                    integer_dng.string() + "' >/dev/null 2>&1");
      expect_same_mean(name, out);
    }
  }
}

}  // namespace
}  // namespace osprane::raw::dngwrite
