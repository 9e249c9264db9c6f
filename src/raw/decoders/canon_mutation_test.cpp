// Damaged Canon files: every fixture (synthetic CR2, sRAW and CR3 files
// and the shared Canon files) is mutated a few thousand times and decoded
// in full and header only. Nothing may crash, hang or read out of bounds
// (the sanitizer build checks the last), and a file that decodes must be
// described alike by a header-only decode (all but the levels measured from
// the samples).
//
// With OSPRANE_CANON_SEEDS set to a folder, the synthetic fixtures are also
// written there (raw_cr3/ whole files, crx_tile/ a CMP1 record followed by
// the coded picture) as seeds for the fuzz targets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/testing/shared_data.h"
#include "ljpeg/ljpeg_encode.h"
#include "raw/codecs/testing/crx_encode.h"
#include "raw/decoders/cr2.h"
#include "raw/decoders/cr3.h"
#include "raw/probe.h"
#include "raw/testing/cr2_file.h"
#include "raw/testing/cr3_file.h"
#include "raw/testing/picture.h"
#include "tiff/tags.h"
#include "tiff/testing/byte_builder.h"

namespace osprane::raw {
namespace {

namespace fs = std::filesystem;
namespace note = tiff::canon_note_tag;
using Bytes8 = std::vector<std::uint8_t>;

struct Fixture {
  std::string name;
  Bytes8 bytes;
};

// A Canon maker note with sensor borders and a colour-data record that
// carries white balance (words 63 and 105), blacks and a white level.
tiff::IfdBuilder maker_note(std::uint16_t w, std::uint16_t h) {
  tiff::IfdBuilder maker;
  maker.set(note::SensorInfo,
            tiff::Value::short_({34, w, h, 0, 0, 8, 4, static_cast<std::uint16_t>(w - 1),
                                 static_cast<std::uint16_t>(h - 1), 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<std::uint16_t> color(1300, 0);
  color[0] = 12;
  for (std::size_t i = 0; i < 4; ++i) {
    color[63 + i] = color[105 + i] = static_cast<std::uint16_t>(i == 0 ? 2000 : i == 3 ? 1500 : 1024);
    color[326 + i] = color[383 + i] = 512;
  }
  color[661] = 15000;
  maker.set(note::ColorData, tiff::Value::short_(color));
  return maker;
}

Fixture cr2_fixture(unsigned components, std::vector<std::uint16_t> slices) {
  const std::size_t w = 64, h = 24;
  const auto mosaic = testing::picture_mosaic(w, h, 14, 2048);
  Bytes8 stream;
  std::vector<std::uint16_t> ordered;
  std::size_t x0 = 0;
  std::vector<std::size_t> widths(slices[0], slices[1]);
  widths.push_back(slices[2]);
  for (std::size_t sw : widths) {
    for (std::size_t y = 0; y < h; ++y) {
      ordered.insert(ordered.end(), mosaic.begin() + static_cast<std::ptrdiff_t>(y * w + x0),
                     mosaic.begin() + static_cast<std::ptrdiff_t>(y * w + x0 + sw));
    }
    x0 += sw;
  }
  testing::Cr2Spec spec;
  spec.stream = ljpeg::encode(ordered, static_cast<unsigned>(w / components), h, components, 14, 1, 0);
  spec.slices = slices;
  spec.cfa_code = 1;
  spec.maker = maker_note(w, h);
  return {"cr2 " + std::to_string(components) + " components", testing::write_cr2(spec)};
}

Fixture sraw_fixture(unsigned v) {
  const std::size_t w = 32, h = 16, g = 2 * v + 2;
  std::vector<std::uint16_t> y, cb, cr;
  for (std::size_t i = 0; i < w * h; ++i) y.push_back(static_cast<std::uint16_t>(500 + (i * 37) % 3000));
  for (std::size_t i = 0; i < w / 2 * (h / v); ++i) {
    cb.push_back(static_cast<std::uint16_t>(16000 + (i * 13) % 700));
    cr.push_back(static_cast<std::uint16_t>(16100 + (i * 29) % 600));
  }
  testing::Cr2Spec spec;
  spec.stream = testing::encode_subsampled(y, cb, cr, w, h, v, 15);
  spec.raw_type = 4;
  spec.slices = std::vector<std::uint16_t>{0, static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(w / 2 * g)};
  spec.maker = maker_note(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
  return {"sraw v" + std::to_string(v), testing::write_cr2(spec)};
}

crx_testing::Picture lossless_picture() {
  const auto mosaic = testing::picture_mosaic(64, 48, 14, 512);
  return crx_testing::lossless_picture(mosaic, 64, 48, 40, 48, 14);
}

Fixture cr3_fixture(const std::string& name, const crx_testing::Picture& picture) {
  testing::Cr3Spec spec;
  spec.maker = maker_note(static_cast<std::uint16_t>(picture.compression.width),
                          static_cast<std::uint16_t>(picture.compression.height));
  using testing::Cr3Track;
  const auto w = static_cast<std::uint16_t>(picture.compression.width);
  const auto h = static_cast<std::uint16_t>(picture.compression.height);
  spec.tracks = {
      Cr3Track{Cr3Track::Kind::Jpeg, 160, 120, {}, {}, Bytes8(64, 0xFF)},
      Cr3Track{Cr3Track::Kind::Craw, w, h, picture.compression,
               testing::iad1_payload(w, h, {10, 6, static_cast<std::uint16_t>(w - 3), static_cast<std::uint16_t>(h - 3)},
                                     meta::cr3::AreaRect{8, 4, static_cast<std::uint16_t>(w - 1),
                                                         static_cast<std::uint16_t>(h - 1)}),
               picture.bytes},
  };
  return {name, testing::write_cr3(spec)};
}

std::vector<std::pair<std::string, crx_testing::Picture>> crx_pictures() {
  return {
      {"crx-lossless", lossless_picture()},
      {"crx-wavelet", crx_testing::wavelet_picture(64, 24, 32, 14, 300, false, 7)},
      {"crx-adaptive", crx_testing::wavelet_picture(64, 24, 64, 14, 300, true, 11)},
  };
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out = {
      cr2_fixture(2, {2, 16, 32}),
      cr2_fixture(4, {1, 32, 32}),
      sraw_fixture(1),
      sraw_fixture(2),
  };
  for (const auto& [name, picture] : crx_pictures()) out.push_back(cr3_fixture(name, picture));
  if (const auto dir = osprane::testing::shared_data_dir()) {
    for (const char* file : {"exiftool_CanonRaw.cr2", "exiftool_CanonRaw.cr3", "exiv2_Canon-R6-pruned.CR3",
                             "filetype_fixture.cr3"}) {
      out.push_back({file, tiff::testing::read_file(*dir / "raw/canon" / file)});
    }
  }
  return out;
}

void write_file(const fs::path& path, const Bytes8& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A few bytes overwritten, a run of bytes set to one value, or the file cut.
Bytes8 mutate(const Bytes8& file, std::mt19937& rng) {
  Bytes8 out = file;
  const auto at = [&] { return std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(rng); };
  switch (rng() % 4) {
    case 0:
    case 1:
      for (unsigned n = 1 + rng() % 4; n-- > 0;) out[at()] = static_cast<std::uint8_t>(rng());
      break;
    case 2: {
      const std::size_t from = at(), len = std::min<std::size_t>(1 + rng() % 16, out.size() - from);
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(from), len, (rng() % 2) ? 0xFF : 0x00);
      break;
    }
    default:
      out.resize(at());
  }
  return out;
}

TEST(CanonMutations, NoCrashAndHeaderAgrees) {
  const auto all = fixtures();
  if (const char* seeds = std::getenv("OSPRANE_CANON_SEEDS")) {
    for (const Fixture& f : all) {
      if (f.name.starts_with("crx")) write_file(fs::path(seeds) / "raw_cr3" / (f.name + ".cr3"), f.bytes);
    }
    for (const auto& [name, picture] : crx_pictures()) {
      Bytes8 seed = testing::cmp1_payload(picture.compression);
      seed.insert(seed.end(), picture.bytes.begin(), picture.bytes.end());
      write_file(fs::path(seeds) / "crx_tile" / name, seed);
    }
  }
  std::mt19937 rng(20261217);
  for (const Fixture& f : all) {
    ASSERT_FALSE(f.bytes.empty()) << f.name;
    const RawFormat format = probe(f.bytes).value_or(RawFormat::Dng);
    ASSERT_TRUE(format == RawFormat::Cr2 || format == RawFormat::Cr3) << f.name;
    // Straight to the decoder, whether or not the damaged file still probes.
    const auto decode_with = format == RawFormat::Cr2 ? vendor::cr2::decode : vendor::cr3::decode;
    std::size_t decoded = 0;
    // About 2500 damaged files per format; fewer of the large shared file.
    const int rounds = f.bytes.size() > 200'000 ? 250 : 500;
    for (int i = 0; i < rounds; ++i) {
      const Bytes8 damaged = mutate(f.bytes, rng);
      const auto header = decode_with(damaged, true);
      const auto full = decode_with(damaged, false);
      if (!full) continue;
      ++decoded;
      ASSERT_TRUE(header) << f.name << " mutation " << i << ": " << header.error();
      // Levels measured from the samples exist only in a full decode.
      EXPECT_EQ(full->width, header->width) << f.name << " mutation " << i;
      EXPECT_EQ(full->height, header->height) << f.name << " mutation " << i;
      EXPECT_EQ(full->samples_per_pixel, header->samples_per_pixel) << f.name << " mutation " << i;
      EXPECT_EQ(full->bits_per_sample, header->bits_per_sample) << f.name << " mutation " << i;
      EXPECT_EQ(full->cfa, header->cfa) << f.name << " mutation " << i;
      EXPECT_EQ(full->active_area, header->active_area) << f.name << " mutation " << i;
      EXPECT_EQ(full->crop, header->crop) << f.name << " mutation " << i;
      EXPECT_EQ(full->as_shot_wb, header->as_shot_wb) << f.name << " mutation " << i;
    }
    // The synthetic files survive most single-byte hits in their samples.
    if (!f.name.starts_with("exiftool") && !f.name.starts_with("exiv2") && !f.name.starts_with("filetype")) {
      EXPECT_GT(decoded, 0u) << f.name;
    }
  }
}

}  // namespace
}  // namespace osprane::raw
