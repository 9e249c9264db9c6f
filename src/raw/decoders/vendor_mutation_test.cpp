// Damaged vendor files: every fixture mutated thousands of times (bytes
// flipped, numbers replaced, files cut) decodes or is refused, in both modes,
// and what decodes is consistent. Run under the sanitizers this shows no
// crash, overflow or hang. With OSPRANE_WRITE_FUZZ_SEEDS set to a folder the
// fixtures are written there as fuzzing seeds.
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/rounds.h"
#include "raw/decode.h"
#include "raw/decoders/testing/nef_files.h"
#include "raw/decoders/testing/orf_files.h"
#include "raw/decoders/testing/packed_files.h"
#include "raw/decoders/testing/pef_encode.h"
#include "raw/decoders/testing/raf_files.h"
#include "raw/decoders/testing/rw2_files.h"
#include "raw/decoders/testing/srw_files.h"

namespace osprane::raw::vendor {
namespace {

using testing::ByteList;

const int kMutationsPerFixture = ::osprane::testing::rounds(2500, 300);

std::vector<std::pair<std::string, ByteList>> fixtures() {
  std::vector<std::pair<std::string, ByteList>> out;
  {
    testing::PefFile f;
    f.area = {{2, 2, 60, 44}};
    f.black_point = {{64, 64, 64, 64}};
    f.wb_levels = {{8000, 4000, 4000, 6000}};
    out.emplace_back("pef_huffman_be.pef", f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa)));
    f.order = tiff::ByteOrder::Little;
    f.area.reset();
    out.emplace_back("pef_huffman_le.pef", f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa)));
    f.compression = 1;
    out.emplace_back("pef_packed.pef", f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa)));
  }
  const std::pair<testing::OrfLayout, std::uint32_t> orf_layouts[] = {{testing::OrfLayout::Words16, 64},
                                                                      {testing::OrfLayout::Block12, 60},
                                                                      {testing::OrfLayout::Word12, 64},
                                                                      {testing::OrfLayout::Interlaced12, 64}};
  for (const auto& [layout, width] : orf_layouts) {
    testing::OrfFile f;
    f.layout = layout;
    f.width = width;
    f.height = 41;
    f.exif_cfa = layout != testing::OrfLayout::Word12;
    f.crop = {{2, 2, static_cast<std::uint16_t>(width - 4), 36}};
    out.emplace_back("orf_" + std::to_string(static_cast<int>(layout)) + ".orf",
                     f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa)));
  }
  for (const std::uint16_t compression : {32769, 32770}) {
    testing::SrwFile f;
    f.compression = compression;
    f.area = {{2, 2, 62, 46}};
    f.white = 4000;
    f.exif_size = {{60, 40}};
    out.emplace_back("srw_" + std::to_string(compression) + ".srw",
                     f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa)));
  }
  {
    testing::ErfFile f;
    out.emplace_back("epson.erf", f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa)));
    testing::MefFile m;
    out.emplace_back("mamiya.mef", m.write(testing::picture_mosaic(m.width, m.height, 12, m.cfa)));
    testing::KodakFile k;
    out.emplace_back("kodak.dcr", k.write(testing::picture_mosaic(k.width, k.height, 12, k.cfa)));
  }
  {
    testing::NefFile f;
    f.width = 64;
    f.height = 24;
    f.v1 = 0x44;
    f.v2 = 0x40;
    f.split = 12;
    for (int k = 0; k < 65; ++k) f.points.push_back(static_cast<std::uint16_t>(k * 60));
    f.black_levels = {{600, 600, 600, 600}};
    f.crop_area = {{2, 2, 60, 20}};
    f.wb = {{2.0, 1.5}};
    auto values = testing::picture_mosaic(f.width, f.height, 10, f.cfa);
    ByteList file;
    f.write(values, file);
    out.emplace_back("nef_lossy_split.nef", file);
    f.layout = testing::NefLayout::NrwWords32;
    f.nrw_marker = true;
    f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa), file);
    out.emplace_back("nrw_words32.nrw", file);
  }
  {
    testing::RafFile f;
    f.width = 48;
    f.height = 24;
    f.bits = 12;
    f.packing = testing::RafPacking::Bytes12;
    f.area = {{1, 2, 20, 40}};
    f.black = {1, 2, 3, 4};
    f.wb = {300, 600, 450};
    out.emplace_back("raf_bayer_bytes12.raf", f.write(testing::picture_mosaic(f.width, f.height, 12, f.cfa())));
    f.xtrans = true;
    f.packing = testing::RafPacking::Words16;
    f.bits = 14;
    out.emplace_back("raf_xtrans_words16.raf", f.write(testing::picture_mosaic(f.width, f.height, 14, f.cfa())));
    // Compressed stripes code whole 384- or 512-entry lines however narrow
    // the picture: two line groups keep the loop quick.
    f.packing = testing::RafPacking::Compressed;
    f.height = 12;
    f.mode = 2;
    out.emplace_back("raf_xtrans_lossless.raf", f.write(testing::picture_mosaic(f.width, f.height, 14, f.cfa())));
    f.xtrans = false;
    f.mode = 3;
    f.quantisers = {1, 4};
    out.emplace_back("raf_bayer_lossy.raf", f.write(testing::picture_mosaic(f.width, f.height, 14, f.cfa())));
  }
  {
    testing::Rw2File f;
    f.width = 70;
    f.height = 24;
    f.borders = {{1, 2, 23, 68}};
    f.crop = {{2, 3, 22, 66}};
    f.blacks = {{60, 61, 62}};
    f.wb = {{512, 256, 384}};
    const auto mosaic = testing::picture_mosaic(f.width, f.height, 12, Cfa::bayer_static("RGGB"));
    std::vector<std::uint16_t> decoded;
    out.emplace_back("rw2_format4.rw2", f.write(testing::rw2_delta_blocks(mosaic, decoded)));
    f.raw_format = 6;
    out.emplace_back("rw2_format6.rw2", f.write(testing::rw2_wide_delta_blocks(mosaic, false, decoded)));
    f.raw_format = 8;
    f.bits = 14;
    f.strip_widths = {35, 35};
    const auto mosaic14 = testing::picture_mosaic(f.width, f.height, 14, Cfa::bayer_static("RGGB"));
    const std::vector<testing::Rw2StripWriter> strips{
        testing::rw2_format8_strip(mosaic14, f.width, f.height, 0, 35, f.codes),
        testing::rw2_format8_strip(mosaic14, f.width, f.height, 35, 35, f.codes)};
    out.emplace_back("rw2_format8.rw2", f.write({}, strips));
  }
  return out;
}

ByteList mutate(const ByteList& file, std::mt19937& rng) {
  ByteList m = file;
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits && !m.empty(); ++e) {
    switch (pick(6)) {
      case 0:  // one bit
        m[pick(m.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // one byte
        m[pick(m.size())] = static_cast<std::uint8_t>(pick(256));
        break;
      case 2: {  // a number at a header-like place: extremes of 16 and 32 bits
        static constexpr std::uint32_t kValues[] = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 4096};
        const std::uint32_t v = kValues[pick(std::size(kValues))];
        const std::size_t at = pick(std::min<std::size_t>(m.size(), 1024));
        for (std::size_t k = 0; k < 4 && at + k < m.size(); ++k) m[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        break;
      }
      case 3:  // cut
        m.resize(pick(m.size()) + 1);
        break;
      case 4: {  // a run of bytes overwritten with one value
        const std::size_t at = pick(m.size());
        const std::size_t n = std::min<std::size_t>(m.size() - at, 1 + pick(64));
        std::fill_n(m.begin() + static_cast<std::ptrdiff_t>(at), n, static_cast<std::uint8_t>(pick(2) ? 0xFF : 0));
        break;
      }
      default:  // a byte of the directory area changed
        m[pick(std::min<std::size_t>(m.size(), 512))] = static_cast<std::uint8_t>(pick(256));
        break;
    }
  }
  return m;
}

TEST(VendorMutations, DamagedFilesDecodeOrAreRefused) {
  for (const auto& [name, file] : fixtures()) {
    const auto intact = raw::decode(file);
    ASSERT_TRUE(intact) << name << ": " << intact.error();
    std::mt19937 rng(static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
    for (int i = 0; i < kMutationsPerFixture; ++i) {
      const ByteList damaged = mutate(file, rng);
      if (const auto image = decode_with(damaged, false)) {
        ASSERT_TRUE(image->check(true)) << name << " mutation " << i;
      }
      if (const auto header = decode_with(damaged, true)) {
        ASSERT_TRUE(header->data.empty()) << name << " mutation " << i << " read as " << format_name(header->format);
      }
    }
  }
}

TEST(VendorMutations, WriteFuzzSeeds) {
  const char* folder = std::getenv("OSPRANE_WRITE_FUZZ_SEEDS");
  if (!folder) GTEST_SKIP() << "OSPRANE_WRITE_FUZZ_SEEDS not set";
  for (const auto& [name, file] : fixtures()) {
    std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
}

}  // namespace
}  // namespace osprane::raw::vendor
