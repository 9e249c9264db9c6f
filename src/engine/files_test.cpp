#include "engine/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <fstream>
#include <limits>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "color/spaces.h"
#include "engine/memory.h"
#include "engine/testing/dng_files.h"
#include "meta/metadata.h"
#include "raw/decode.h"
#include "raw/develop/camera_table.h"
#include "tiff/writer.h"

namespace osprane::engine::files {
namespace {

// The memory budget is settled once per process, by whichever test first
// touches a gate; settle it as the budget test of this binary expects.
[[maybe_unused]] const bool kBudgetSettled = [] { return ::setenv("OSPRANE_MEMORY_MB", "1024", 0) == 0; }();

using catalog::model::MediaKind;

// An RGB JPEG of width x height; `orientation` goes into its EXIF block.
std::vector<std::uint8_t> jpeg(std::size_t width, std::size_t height, std::optional<std::uint16_t> orientation) {
  raster::Image<raster::Rgba8> picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(width * height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = {static_cast<std::uint8_t>(i % 251), 80, 160, 255};
  std::vector<std::uint8_t> exif;
  codecs::EncodeMetadata metadata;
  if (orientation) {
    tiff::IfdBuilder ifd0;
    ifd0.set(274, tiff::Value::short_({*orientation}));
    exif = *tiff::TiffWriter{}.write({ifd0});
    metadata.exif = exif;
  }
  return *codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(picture), 85,
                                      static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), metadata);
}

TEST(FitSize, FollowsTheFitRule) {
  struct Case {
    std::size_t w, h;
    std::uint64_t edge;
    std::size_t ew, eh;
  };
  const Case cases[] = {
      {4000, 3000, 1000, 1000, 750},  // shrink
      {4000, 3000, 5000, 4000, 3000},  // never enlarged
      {3, 1, 1, 1, 1},                 // the short side rounds to 0 and is raised to 1
      {5, 3, 2, 2, 1},                 // 1.2 rounds to 1
      {3, 5, 4, 2, 4},                 // 2.4 rounds to 2
      {10, 10, 0, 1, 1},               // nothing asked: one pixel
      {1001, 1, 2, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_size(c.w, c.h, c.edge), (std::pair{c.ew, c.eh})) << c.w << "x" << c.h << " at " << c.edge;
  }
}

TEST(ExifOrientation, MapsNumbersAndDefers) {
  EXPECT_EQ(exif_orientation_or(0, geom::Orientation::Rotate90), geom::Orientation::Rotate90);
  EXPECT_EQ(exif_orientation_or(1, geom::Orientation::FlipH), geom::Orientation::FlipH);
  EXPECT_EQ(exif_orientation_or(2, geom::Orientation::Normal), geom::Orientation::FlipH);
  EXPECT_EQ(exif_orientation_or(6, geom::Orientation::Normal), geom::Orientation::Rotate90);
  EXPECT_EQ(exif_orientation_or(8, geom::Orientation::Normal), geom::Orientation::Rotate270);
  EXPECT_EQ(exif_orientation_or(9, geom::Orientation::Rotate90), geom::Orientation::Normal);
}

TEST(ExtUpper, TakesTheLastComponentsExtension) {
  EXPECT_EQ(ext_upper("a/b/photo.jpg"), "JPG");
  EXPECT_EQ(ext_upper("photo.Cr3"), "CR3");
  EXPECT_EQ(ext_upper("dir.d/photo"), "");
  EXPECT_EQ(ext_upper(".profile"), "");
  EXPECT_EQ(ext_upper("x.tar.gz"), "GZ");
  EXPECT_EQ(ext_upper("bild.straße"), "STRASSE");
  EXPECT_EQ(ext_upper("name."), "");
}

TEST(Shutter, PrintsWholeSecondsOrFractions) {
  EXPECT_EQ(shutter_text(2.5), "2");  // ties to the even neighbour
  EXPECT_EQ(shutter_text(1.5), "2");
  EXPECT_EQ(shutter_text(1.0), "1");
  EXPECT_EQ(shutter_text(30.0), "30");
  EXPECT_EQ(shutter_text(0.004), "1/250");
  EXPECT_EQ(shutter_text(1.0 / 3.0), "1/3");
  EXPECT_EQ(shutter_text(1.0 / 8000.0), "1/8000");
  // Damaged values give no text rather than "1/inf" or "nan".
  EXPECT_EQ(shutter_text(0.0), "");
  EXPECT_EQ(shutter_text(-1.0), "");
  EXPECT_EQ(shutter_text(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(shutter_text(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(shutter_text(1e-320), "");
}

TEST(MetaBlock, BuildsTheRecordAndDropsNonFiniteNumbers) {
  meta::Metadata m;
  m.model = "X-T5";
  m.lens_spec = std::array<double, 4>{24, 70, 2.8, 2.8};
  m.focal_length = std::numeric_limits<double>::quiet_NaN();
  m.f_number = 1e300;  // beyond single precision
  m.exposure_time = std::numeric_limits<double>::infinity();
  m.gps = meta::Gps{std::numeric_limits<double>::quiet_NaN(), 13.4, std::nullopt};
  m.marked = false;
  m.description = "caption";
  m.web_statement = "https://example.org/rights";
  const auto block = meta_block(m);
  EXPECT_EQ(block.camera, "X-T5");  // no leading space without a maker
  EXPECT_EQ(block.lens, "24.0-70.0 mm f/2.8");
  EXPECT_FALSE(block.focal_mm);
  EXPECT_FALSE(block.aperture);
  EXPECT_EQ(block.shutter, "");
  EXPECT_FALSE(block.gps);
  EXPECT_EQ(block.copyright_status, catalog::model::CopyrightStatus::PublicDomain);
  EXPECT_EQ(block.caption, "caption");
  EXPECT_EQ(block.copyright_url, "https://example.org/rights");

  m.make = "  FUJIFILM";
  m.lens_model = "XF23mmF1.4 R";
  m.gps = meta::Gps{52.5, 13.4, std::nullopt};
  m.focal_length = 23.0;
  const auto good = meta_block(m);
  EXPECT_EQ(good.camera, "FUJIFILM X-T5");
  EXPECT_EQ(good.lens, "XF23mmF1.4 R");
  EXPECT_EQ(good.gps, (std::pair{52.5, 13.4}));
  EXPECT_EQ(good.focal_mm, 23.0f);
}

TEST(Probe, ImageLabelsSizesAndHash) {
  const auto bytes = jpeg(40, 30, 6);
  for (const char* path : {"a.jpg", "b.JPEG", "c"}) {
    const auto info = probe_bytes(path, bytes);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, "JPEG") << path;
    EXPECT_EQ(info->width, 30u);  // orientation 6 turns a quarter
    EXPECT_EQ(info->height, 40u);
    EXPECT_EQ(info->kind, MediaKind::Image);
    EXPECT_EQ(info->file_size, bytes.size());
    EXPECT_FALSE(info->as_shot_wb);
    EXPECT_FALSE(info->xmp);
    EXPECT_FALSE(info->modified);
  }
  EXPECT_EQ(probe_bytes("a.jpg", bytes)->content_hash, probe_bytes("other.name", bytes)->content_hash);
  EXPECT_EQ(probe_bytes("a.jpg", bytes)->content_hash->size(), 32u);
  EXPECT_EQ(probe_bytes("x.jfif", bytes)->format, "JFIF");
}

TEST(Probe, RefusesWhatItCannotOpen) {
  EXPECT_EQ(probe_bytes("x.bin", std::vector<std::uint8_t>(64, 7)).error(), "unrecognized file format");
  EXPECT_EQ(probe_bytes("x.bin", {}).error(), "unrecognized file format");
  // An ISO base media file with an AV1 brand.
  std::vector<std::uint8_t> avif = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0,
                                    'm', 'i', 'f', '1', 'a', 'v', 'i', 'f'};
  avif.resize(64, 0);
  EXPECT_EQ(probe_bytes("x.avif", avif).error(), std::string("Avif files can't be opened: ") + std::string(kAvifReason));
  // A JPEG whose frame is cut off: the header reader's message.
  auto cut = jpeg(16, 16, std::nullopt);
  cut.resize(30);
  const auto error = probe_bytes("cut.jpg", cut);
  ASSERT_FALSE(error);
  EXPECT_FALSE(error.error().empty());
}

TEST(PreviewReason, DecidesBetweenPreviewAndError) {
  const std::vector<std::uint8_t> none(16, 0);
  EXPECT_EQ(*preview_reason(none, raw::RawError::unsupported("Olympus compressed ORF")), "Olympus compressed ORF");
  EXPECT_EQ(preview_reason(none, raw::RawError::not_raw()).error(), "not a recognised raw file");
  EXPECT_EQ(*preview_reason(none, raw::RawError::corrupt("short strip")), "corrupt raw data: short strip");
  std::vector<std::uint8_t> cr3 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1,
                                   'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
  cr3.resize(64, 0);
  EXPECT_EQ(*preview_reason(cr3, raw::RawError::not_raw()), "CR3 not a recognised raw file");
}

TEST(Probe, RawHeaderGivesSizeWhiteBalanceAndLens) {
  file_fixtures::DngSpec spec;
  spec.orientation = geom::Orientation::Rotate90;
  spec.list3 = {raw::opcodes::WarpRectilinear{{{1.0, 0.01, 0.0, 0.0, 0.0, 0.0}}, 0.5, 0.5}};
  const auto bytes = file_fixtures::dng_file(spec);
  const auto info = probe_bytes("shot.dng", bytes);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->format, "DNG");
  EXPECT_EQ(info->kind, MediaKind::Raw);
  EXPECT_EQ(info->width, 400u);
  EXPECT_EQ(info->height, 600u);
  ASSERT_TRUE(info->as_shot_wb);
  EXPECT_TRUE(std::isfinite(info->as_shot_wb->first));
  EXPECT_EQ(info->as_shot_wb->first, std::round(info->as_shot_wb->first));
  ASSERT_TRUE(info->embedded_lens);
  EXPECT_TRUE(info->embedded_lens->warp);
  EXPECT_FALSE(info->preview_only);
  EXPECT_EQ(info->meta.camera, "Canon Canon EOS 5D Mark II");
}

TEST(Probe, PreviewOnlyRawTakesItsPreviewsSize) {
  // A DNG cut off before its samples: the header reader refuses it and the
  // embedded preview stands in, turned by the raw's own orientation.
  file_fixtures::DngSpec spec;
  spec.width = 400;
  spec.height = 300;
  spec.orientation = geom::Orientation::Rotate270;
  auto bytes = file_fixtures::front_loaded_dng(spec, 160, 120);
  // Two samples a pixel in the raw's sub-directory, which no raw reader takes.
  const auto entry_of = [&](std::size_t ifd, std::uint16_t tag) -> std::size_t {
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * std::size_t{bytes[ifd]}; e += 12)
      if ((bytes[e] | bytes[e + 1] << 8) == tag) return e;
    return 0;
  };
  const std::size_t sub_entry = entry_of(bytes[4] | bytes[5] << 8, 330);
  ASSERT_NE(sub_entry, 0u);
  const std::size_t spp = entry_of(bytes[sub_entry + 8] | bytes[sub_entry + 9] << 8, 277);
  ASSERT_NE(spp, 0u);
  bytes[spp + 8] = 2;
  ASSERT_FALSE(raw::probe_info(bytes));
  const auto info = probe_bytes("cut.dng", bytes);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->preview_only);
  EXPECT_FALSE(info->preview_only->empty());
  EXPECT_EQ(info->kind, MediaKind::Raw);
  EXPECT_EQ(info->format, "DNG");
  EXPECT_EQ(info->width, 120u);
  EXPECT_EQ(info->height, 160u);
  EXPECT_FALSE(info->as_shot_wb);
  EXPECT_FALSE(info->embedded_lens);

  // The load shows the preview too, fitted and upright.
  const auto loaded = load_bytes(bytes, 80);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->first.width, 60u);
  EXPECT_EQ(loaded->first.height, 80u);
  EXPECT_FALSE(loaded->second.is_raw);

  // Without a preview there is nothing to show.
  auto bare = bytes;
  const std::uint8_t soi[] = {0xFF, 0xD8, 0xFF};
  const auto at = std::search(bare.begin() + 8, bare.end(), soi, soi + 3);
  ASSERT_NE(at, bare.end());
  at[0] = 0;
  at[1] = 0;
  const auto refused = probe_bytes("bare.dng", bare);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("unsupported raw (")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(") without an embedded preview")) << refused.error();
  EXPECT_EQ(load_bytes(bare, 80).error(), refused.error());
}

TEST(ClippedWhite, FollowsTheLuminanceOfTheMatrix) {
  const auto identity = clipped_white(color::Mat3::identity());
  EXPECT_EQ(identity, (std::array<float, 3>{1, 1, 1}));
  const auto diag = clipped_white(color::Mat3::diagonal(2, 1, 1));
  EXPECT_NEAR(diag[0], 0.63135, 1e-5);
  EXPECT_NEAR(diag[1], 1.2627, 1e-5);
  EXPECT_NEAR(diag[2], 1.2627, 1e-5);
  // Condition number above 1000, singular, non-finite: the neutral answer.
  EXPECT_EQ(clipped_white(color::Mat3::diagonal(2000, 1, 1)), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(clipped_white(color::Mat3::diagonal(1, 0, 1)), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(clipped_white(color::Mat3::diagonal(std::numeric_limits<double>::quiet_NaN(), 1, 1)),
            (std::array<float, 3>{1, 1, 1}));
  // A component outside [0.25, 4]: diag(20, 1, 1) needs c1 = 5.99.
  EXPECT_EQ(clipped_white(color::Mat3::diagonal(20, 1, 1)), (std::array<float, 3>{1, 1, 1}));
  const auto ten = clipped_white(color::Mat3::diagonal(10, 1, 1));
  EXPECT_NEAR(ten[1], 3.3643, 1e-4);
}

TEST(BinFactor, ChoosesTheCoarsestThatStillFits) {
  const auto all = [](std::size_t) { return true; };
  const auto three_six = [](std::size_t f) { return f == 3 || f == 6; };
  EXPECT_EQ(bin_factor_for(6000, 512, all), 8u);        // need 460, 750 >= 460
  EXPECT_EQ(bin_factor_for(6000, 2000, three_six), 3u);  // need 1800: 1000 too small, 2000 fits
  EXPECT_EQ(bin_factor_for(6000, 2600, three_six), 3u);  // 2000 < 2340 but >= q 1950 and 2 is impossible
  EXPECT_EQ(bin_factor_for(6000, 2700, three_six), std::nullopt);  // 2000 < q 2025
  EXPECT_EQ(bin_factor_for(6000, 2600, all), 2u);
  EXPECT_EQ(bin_factor_for(6000, 6000, all), std::nullopt);
  EXPECT_EQ(bin_factor_for(8, 0, all), 8u);  // max_edge 0 behaves like 1
  EXPECT_EQ(bin_factor_for(8, 1, all), 8u);
  EXPECT_EQ(bin_factor_for(6000, std::numeric_limits<std::uint64_t>::max(), all), std::nullopt);
}

TEST(BinFactor, UsesTheCropOfARaw) {
  file_fixtures::DngSpec spec;
  spec.width = 6000;
  spec.height = 40;
  raw::RawImage image = file_fixtures::smooth_raw(spec);
  EXPECT_EQ(bin_factor(image, 512), 8u);
  image.crop = {0, 0, 1000, 40};
  EXPECT_EQ(bin_factor(image, 512), 2u);  // 1000 / 2 = 500 >= 460
  image.crop = {0, 0, 1, 40};             // a crop under 2 pixels: the whole image counts
  EXPECT_EQ(bin_factor(image, 512), 8u);
}

TEST(WbScale, FindsWhereTheAsShotWhiteComesFrom) {
  raw::ColorData no_matrix;
  raw::ColorData with_matrix;
  with_matrix.color_matrix1 = color::Mat3::identity();
  const std::optional<std::array<float, 3>> mult = std::array<float, 3>{2.0f, 1.0f, 1.5f};
  meta::Metadata known;
  known.make = "SONY";
  const auto rows = raw::camera_table::cameras();
  ASSERT_FALSE(rows.empty());
  known.make = std::string(rows.front().make);
  known.model = std::string(rows.front().model);
  const auto table = WbScaleOf::make(raw::RawFormat::Arw, no_matrix, mult, known);
  EXPECT_TRUE(table.xy);
  EXPECT_TRUE(table.wb_from_tables);
  EXPECT_FALSE(table.wb_unknown);
  EXPECT_NE(table.table_camera, nullptr);

  meta::Metadata unknown;
  unknown.make = "Nobody";
  unknown.model = "Camera 0";
  const auto none = WbScaleOf::make(raw::RawFormat::Arw, no_matrix, mult, unknown);
  EXPECT_TRUE(none.wb_unknown);
  EXPECT_FALSE(none.xy);

  EXPECT_FALSE(WbScaleOf::make(raw::RawFormat::Dng, no_matrix, mult, known).xy);
  EXPECT_FALSE(WbScaleOf::make(raw::RawFormat::Dng, no_matrix, mult, known).wb_unknown);

  const auto matrix_no_model = WbScaleOf::make(raw::RawFormat::Cr2, with_matrix, mult, meta::Metadata{});
  EXPECT_FALSE(matrix_no_model.wb_unknown);
  EXPECT_TRUE(matrix_no_model.has_matrix);
  EXPECT_FALSE(matrix_no_model.xy);
}

TEST(ColourModel, WithoutTablesScalesAndClampsAtZero) {
  CameraColourModel model;
  model.matrix = color::Mat3{{{{1.0, 0.5, -2.0}, {0.0, 1.0, 0.0}, {0.25, 0.0, 1.0}}}};
  model.wb = {2.0f, 1.0f, 0.5f};
  model.gain = 2.0f;
  const raster::Rgb c{0.1f, 0.2f, 0.4f};
  const raster::Rgb balanced{0.2f, 0.2f, 0.2f};
  const auto out = model.pixel(c);
  const float r = 2.0f * (0.2f + 0.1f - 0.4f);
  EXPECT_EQ(out[0], r > 0 ? r : 0.0f);  // negative: 0
  EXPECT_FLOAT_EQ(out[1], 2.0f * 0.2f);
  EXPECT_FLOAT_EQ(out[2], 2.0f * (0.05f + 0.2f));
  (void)balanced;

  Image image;
  image.width = 3;
  image.height = 2;
  image.pixels = raster::PixelList<raster::Rgb>(6, c);
  model.apply(image);
  for (const auto& p : image.pixels) EXPECT_EQ(p, out);

  // Rows of several pixels go four at a time: the same bits as one by one,
  // NaN, infinities and negative values included.
  Image wide;
  wide.width = 11;
  wide.height = 3;
  for (std::size_t i = 0; i < 33; ++i) {
    const float f = static_cast<float>(i);
    wide.pixels.push_back({0.03f * f - 0.2f, 1.0f / (f + 1.0f), std::sin(f)});
  }
  wide.pixels[4] = {NAN, 0.5f, 0.5f};
  wide.pixels[13] = {INFINITY, -INFINITY, 0.0f};
  wide.pixels[20] = {-0.0f, 0.0f, 1e30f};
  Image expected = wide;
  for (auto& p : expected.pixels) p = model.pixel(p);
  model.apply(wide);
  ASSERT_EQ(std::memcmp(wide.pixels.data(), expected.pixels.data(), 33 * sizeof(raster::Rgb)), 0);
}

TEST(Admission, AsksForTheTableOfBytes) {
  EXPECT_EQ(loader_admission(1000, 512), 3000u);
  EXPECT_EQ(loader_admission(1000, 513), 6000u);
  EXPECT_EQ(pair_loader_admission(1000, 512), 4000u);
  EXPECT_EQ(pair_loader_admission(1000, 513), 10000u);
  EXPECT_EQ(loader_admission(std::numeric_limits<std::uint64_t>::max(), 600), std::numeric_limits<std::uint64_t>::max());
}

TEST(Load, JpegIsFittedThenTurned) {
  const auto bytes = jpeg(4000, 3000, 6);
  const auto small = load_bytes(bytes, 1000);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->first.width, 750u);
  EXPECT_EQ(small->first.height, 1000u);
  EXPECT_FALSE(small->second.is_raw);
  EXPECT_EQ(small->second.as_shot.temperature, 6500.0);
  const auto large = load_vec(std::vector<std::uint8_t>(bytes), 5000);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->first.width, 3000u);
  EXPECT_EQ(large->first.height, 4000u);
}

TEST(Load, RunsInlineOnPoolWorkersAndFromOutside) {
  // Loads started from inside the shared pool run on the worker at once;
  // from another thread they are handed to the pool. Neither may deadlock.
  const auto bytes = jpeg(64, 48, std::nullopt);
  std::atomic<int> done = 0;
  base::parallel_ranges(8, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      if (load_bytes(bytes, 32)) ++done;
  });
  std::thread outside([&] {
    if (load_bytes(bytes, 32)) ++done;
  });
  outside.join();
  EXPECT_EQ(done.load(), 9);
}

TEST(Load, TinyImageRoundsUpToOnePixel) {
  const auto loaded = load_bytes(jpeg(3, 1, std::nullopt), 1);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first.width, 1u);
  EXPECT_EQ(loaded->first.height, 1u);
}

TEST(Load, RawDevelopsFitsAndOrients) {
  file_fixtures::DngSpec spec;
  spec.width = 1200;
  spec.height = 800;
  spec.orientation = geom::Orientation::Rotate90;
  spec.list3 = {raw::opcodes::WarpRectilinear{{{1.0, 0.01, 0.0, 0.0, 0.0, 0.0}}, 0.5, 0.5},
                raw::opcodes::FixVignetteRadial{{0.1, 0, 0, 0, 0}, 0.5, 0.5}};
  const auto bytes = file_fixtures::dng_file(spec);
  for (const std::uint64_t edge : {std::uint64_t{100}, std::uint64_t{512}, std::uint64_t{700}, std::uint64_t{5000}}) {
    const auto loaded = load_bytes(bytes, edge);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto [w, h] = fit_size(1200, 800, edge);
    EXPECT_EQ(loaded->first.width, h) << edge;  // turned a quarter
    EXPECT_EQ(loaded->first.height, w) << edge;
    const pipeline::SourceInfo& info = loaded->second;
    EXPECT_TRUE(info.is_raw);
    EXPECT_TRUE(info.lens && info.lens->warp && info.lens->vignette);
    EXPECT_TRUE(info.camera);
    EXPECT_FALSE(info.no_as_shot_white);
    for (const auto& p : loaded->first.pixels) {
      ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
      ASSERT_GE(std::min({p[0], p[1], p[2]}), 0.0f);
    }
  }
}

TEST(Load, ErrorsAreTexts) {
  EXPECT_EQ(load_bytes(std::vector<std::uint8_t>(100, 3), 512).error(), "unrecognised image format");
  const auto missing = load("/nonexistent/dir/photo.jpg", 512);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("/nonexistent/dir/photo.jpg: ")) << missing.error();
  const FsHooks hooks = fs_hooks();
  EXPECT_TRUE(hooks.loader("/nonexistent/x.jpg", 512).error().starts_with("/nonexistent/x.jpg: "));
  EXPECT_TRUE(hooks.prober("/nonexistent/x.jpg").error().starts_with("/nonexistent/x.jpg: "));
}

TEST(Hooks, ProberAddsTheModificationTimeAndReleasesThePermit) {
  osprane::testing::TempDir dir;
  const auto path = (dir.path() / "a.jpg").string();
  const auto bytes = jpeg(20, 10, std::nullopt);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const FsHooks hooks = fs_hooks();
  const auto info = hooks.prober(path);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->modified);
  EXPECT_EQ(info->modified->size(), 19u);  // YYYY-MM-DDTHH:MM:SS
  const auto loaded = hooks.loader(path, 8);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first.width, 8u);
  EXPECT_EQ(memory::work_gate().usage().first, 0u);
}

TEST(PreviewWindow, PlannedReadTakesOnlyThePreview) {
  file_fixtures::DngSpec spec;
  spec.width = 1600;
  spec.height = 1000;
  spec.orientation = geom::Orientation::Rotate90;
  const auto bytes = file_fixtures::front_loaded_dng(spec, 320, 200);
  ASSERT_TRUE(raw::decode(bytes)) << raw::decode(bytes).error();
  MemorySource source(bytes);
  const auto window = preview_window_from(source, "mem.dng", 256);
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(*window);
  const PreviewWindow& w = **window;
  EXPECT_TRUE(w.planned);
  EXPECT_EQ(w.file_len, bytes.size());
  // The ranges the plan read; the first 4096 bytes were also read once
  // before the plan began.
  EXPECT_EQ(w.bytes_read + kHeadBytes, source.bytes_read());
  EXPECT_LE(10 * w.bytes_read, 6 * w.file_len);
  EXPECT_EQ(w.window, file_fixtures::jpeg_of(320, 200));
  EXPECT_EQ(w.head.size(), kPlannedPrefixBytes);

  // The directory sits at the end of a file from the DNG writer: the
  // orientation is not in the prefix the loader reads it from, so the whole
  // file must be read.
  const auto late = file_fixtures::dng_file(spec, 320, 200);
  MemorySource late_source(late);
  const auto none = preview_window_from(late_source, "late.dng", 256);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(PreviewWindow, GivesUpWhenThePlanWouldReadTooMuch) {
  // The samples are under the skip size, so the plan wants the whole file.
  file_fixtures::DngSpec spec;
  spec.width = 300;
  spec.height = 300;
  const auto bytes = file_fixtures::dng_file(spec, 320, 200);
  ASSERT_GT(bytes.size(), kPlannedPrefixBytes);
  MemorySource source(bytes);
  const auto window = preview_window_from(source, "mem.dng", 256);
  ASSERT_TRUE(window);
  EXPECT_FALSE(*window);
}

TEST(PreviewWindow, PlanStillIncompleteAfterEightRoundsGivesNone) {
  // The preview in a directory chained after the raw one, all at the end of
  // the file: the plan needs more rounds than are allowed.
  file_fixtures::DngSpec spec;
  spec.width = 1600;
  spec.height = 1000;
  const auto bytes = file_fixtures::dng_file(spec, 320, 200, true);
  MemorySource source(bytes);
  const auto window = preview_window_from(source, "mem.dng", 256);
  ASSERT_TRUE(window);
  EXPECT_FALSE(*window);
  EXPECT_LE(10 * source.bytes_read(), 6 * bytes.size());
}

TEST(PreviewWindow, ReadErrorsNameThePath) {
  class Failing : public RandomAccess {
   public:
    std::expected<std::uint64_t, std::string> length() override { return 100000; }
    std::expected<void, std::string> read_at(std::uint64_t, std::span<std::uint8_t>) override {
      return std::unexpected(std::string("Input/output error"));
    }
  } failing;
  EXPECT_EQ(preview_window_from(failing, "p.dng", 256).error(), "p.dng: Input/output error");
  EXPECT_EQ(preview_window("/nonexistent.dng", 256).error().rfind("/nonexistent.dng: ", 0), 0u);
}

TEST(PreviewWindow, RafHeaderJpegIsReadWithTheHead) {
  // A RAF header naming a JPEG that ends past the first 4096 bytes.
  const auto preview = file_fixtures::jpeg_of(64, 48);
  std::vector<std::uint8_t> raf(6000 + preview.size() + 100, 0);
  const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
  std::copy(magic.begin(), magic.end(), raf.begin());
  const std::uint32_t offset = 6000, length = static_cast<std::uint32_t>(preview.size());
  for (int i = 0; i < 4; ++i) {
    raf[84 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
    raf[88 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  std::copy(preview.begin(), preview.end(), raf.begin() + offset);
  MemorySource source(raf);
  const auto window = preview_window_from(source, "x.raf", 512);
  ASSERT_TRUE(window);
  ASSERT_TRUE(*window);
  EXPECT_FALSE((*window)->planned);
  EXPECT_EQ((*window)->head.size(), offset + length);
  EXPECT_EQ((*window)->bytes_read, offset + length);
  EXPECT_EQ((*window)->window, preview);
}

TEST(EmbeddedPreview, SrgbAndWorkingForms) {
  file_fixtures::DngSpec spec;
  spec.width = 400;
  spec.height = 300;
  spec.orientation = geom::Orientation::Rotate90;
  const auto bytes = file_fixtures::dng_file(spec, 200, 150);
  const auto srgb = embedded_preview_srgb(bytes, 100);
  ASSERT_TRUE(srgb);
  EXPECT_EQ(srgb->width, 75u);  // fitted to 100 x 75, then turned by the raw's orientation
  EXPECT_EQ(srgb->height, 100u);
  const auto large = embedded_preview_srgb(bytes, 5000);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 150u);  // never enlarged
  const auto working = load_embedded_preview(bytes, 100);
  ASSERT_TRUE(working);
  EXPECT_EQ(working->first.width, 75u);
  EXPECT_FALSE(working->second.is_raw);
  EXPECT_FALSE(embedded_preview_srgb(file_fixtures::dng_file(spec), 100));
}

TEST(PreviewLoader, ReadsTheWindowOfAFile) {
  osprane::testing::TempDir dir;
  file_fixtures::DngSpec spec;
  spec.width = 1600;
  spec.height = 1000;
  spec.orientation = geom::Orientation::Rotate270;
  const auto bytes = file_fixtures::front_loaded_dng(spec, 320, 200);
  const auto path = (dir.path() / "p.dng").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto image = fs_preview_loader()(path, 160);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 100u);  // turned by the orientation of the raw's directory in the head
  EXPECT_EQ(image->height, 160u);
  EXPECT_FALSE(fs_preview_loader()((dir.path() / "none.dng").string(), 160));
  EXPECT_EQ(memory::work_gate().usage().first, 0u);
}

TEST(Mattes, OnlyDngFilesHaveThem) {
  file_fixtures::DngSpec spec;
  const auto bytes = file_fixtures::dng_file(spec);
  auto info = raw::probe_info(bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(dng_mattes(bytes, *info), nullptr);  // no masks
  info->format = raw::RawFormat::Arw;
  EXPECT_EQ(dng_mattes(bytes, *info), nullptr);
}

}  // namespace
}  // namespace osprane::engine::files
