// Small files that declare huge images: each must be refused having claimed
// no more than a fixed allowance plus a few times its own size.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/decode.h"
#include "codecs/testing/png_bytes.h"
#include "codecs/testing/tiff_bytes.h"

namespace osprane::codecs {
namespace {

using testing::TestEntry;
using testing::TiffBuilder;

constexpr std::uint64_t MEMORY_ALLOWANCE = 64ull << 20;
constexpr std::uint64_t BYTES_PER_FILE_BYTE = 8;

// The address sanitizer marks every allocation in its shadow memory, one
// byte per eight, touching those pages even where the program touches none.
#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef HOSTILE_ADDRESS_SANITIZER
constexpr std::uint64_t SHADOW_DIVISOR = 8;
#else
constexpr std::uint64_t SHADOW_DIVISOR = 0;
#endif

// A field of /proc/self/status in bytes.
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// How far the peak resident size rose above the resident size at the start
// of `run`; nothing when the kernel does not let the peak be reset.
std::optional<std::uint64_t> peak_growth(const std::function<void()>& run) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    if (!(reset << "5" << std::flush)) return std::nullopt;
  }
  const std::uint64_t before = status_bytes("VmRSS:");
  run();
  const std::uint64_t peak = status_bytes("VmHWM:");
  return peak > before ? peak - before : 0;
}

// A one-directory little-endian TIFF whose strips or tiles are all the same
// `data` bytes.
struct HostileTiff {
  std::uint32_t width = 8208;
  std::uint32_t height = 12;
  std::uint16_t spp = 3;
  std::uint16_t compression = 8;  // deflate
  std::uint32_t rows_per_strip = 0;  // 0: the whole image
  std::uint32_t tile_width = 0;   // 0: stripped
  std::uint32_t tile_length = 0;
  std::vector<std::uint8_t> data = {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};

  std::vector<std::uint8_t> bytes() const {
    TiffBuilder b(true);
    const std::uint32_t at = static_cast<std::uint32_t>(b.bytes().size());
    b.raw(data);
    const bool tiled = tile_width != 0;
    std::vector<TestEntry> entries = {
        b.long_entry(256, width),
        b.long_entry(257, height),
        b.short_entry(258, 8),
        b.short_entry(259, compression),
        b.short_entry(262, spp >= 3 ? 2 : 1),
    };
    if (!tiled) entries.push_back(b.long_entry(273, at));
    entries.push_back(b.short_entry(277, spp));
    if (!tiled) {
      entries.push_back(b.long_entry(278, rows_per_strip ? rows_per_strip : height));
      entries.push_back(b.long_entry(279, static_cast<std::uint32_t>(data.size())));
    } else {
      entries.push_back(b.long_entry(322, tile_width));
      entries.push_back(b.long_entry(323, tile_length));
      entries.push_back(b.long_entry(324, at));
      entries.push_back(b.long_entry(325, static_cast<std::uint32_t>(data.size())));
    }
    b.first(b.ifd(entries));
    return b.bytes();
  }
};

struct Hostile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  // The output buffer the decoder may reserve once the headers hold, before
  // the data runs out: reserved, not touched, but shadowed by the sanitizer.
  std::uint64_t reserved = 0;
};

std::vector<Hostile> hostile_files() {
  std::vector<Hostile> out;
  HostileTiff wide_tile;  // one tile row far wider than the image
  wide_tile.tile_width = 4'194'304;
  wide_tile.tile_length = 16;
  out.push_back({"TIFF tile wider than the image", wide_tile.bytes()});
  HostileTiff tall_tile = wide_tile;
  tall_tile.tile_width = 16;
  tall_tile.tile_length = 4'194'304;
  out.push_back({"TIFF tile taller than the image", tall_tile.bytes()});
  HostileTiff raw_strip;
  raw_strip.width = raw_strip.height = 10'000;
  raw_strip.spp = 1;
  raw_strip.compression = 1;
  out.push_back({"uncompressed TIFF strip far shorter than its rows", raw_strip.bytes()});
  HostileTiff deflate_strip = raw_strip;
  deflate_strip.compression = 8;
  out.push_back({"deflate TIFF strip too short for its rows", deflate_strip.bytes()});
  HostileTiff many_strips = deflate_strip;
  many_strips.rows_per_strip = 16;
  out.push_back({"deflate TIFF strips too short for their rows", many_strips.bytes()});
  testing::PngBuilder png;
  png.ihdr(10'000, 10'000, 16, 6).chunk("IDAT", {0x78, 0x9C, 0x63, 0x60}).iend();
  out.push_back({"PNG declaring 10000 x 10000 with four bytes of data", png.w.bytes});
  // A lossless WebP header declaring 8000 x 8000 with alpha, and no data.
  out.push_back({"lossless WebP declaring 8000 x 8000 with no data",
                 {'R', 'I', 'F', 'F', 17, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 5, 0, 0, 0,
                  0x2F, 0x3F, 0xDF, 0xCF, 0x17}});
  // The first 32 bytes of a 16 x 16 lossy WebP, its size raised to
  // 16383 x 16383: the frame headers hold, the macroblock data runs out in
  // the first row.
  std::vector<std::uint8_t> lossy = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 32, 0, 0, 0};
  for (const std::uint8_t b : {0x70, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0xFF, 0x3F, 0xFF, 0x3F, 0x01, 0x40, 0x26, 0x25, 0xB0, 0x02,
                               0x74, 0xBA, 0x00, 0x7E, 0x06, 0x02, 0xD4, 0x27, 0x11, 0xF4, 0x65, 0x20, 0x00, 0xFE, 0xF9, 0x66})
    lossy.push_back(b);
  out.push_back({"lossy WebP declaring 16383 x 16383, cut short", lossy, 16383ull * 16383 * 3});
  // An animation on a 16383 x 16383 canvas whose one frame is that cut
  // lossy bitstream: the chunks are whole, the frame's data is not.
  std::vector<std::uint8_t> animated = {'R', 'I', 'F', 'F', 100, 0, 0, 0, 'W', 'E', 'B', 'P',
                                        'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0, 0xFE, 0x3F, 0, 0xFE, 0x3F, 0,
                                        'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        'A', 'N', 'M', 'F', 56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0x3F, 0, 0xFE, 0x3F, 0,
                                        100, 0, 0, 0};
  animated.insert(animated.end(), lossy.begin() + 12, lossy.end());
  out.push_back({"animated WebP on a 16383 x 16383 canvas, first frame cut short", animated, 16383ull * 16383 * 4});
  return out;
}

TEST(HostileFiles, RefusedBeforeClaimingMemory) {
  for (const Hostile& h : hostile_files()) {
    SCOPED_TRACE(h.name);
    bool refused = false;
    const auto growth = peak_growth([&] { refused = !decode(h.bytes, {}); });
    EXPECT_TRUE(refused);
    if (!growth) GTEST_SKIP() << "the kernel does not let the peak resident size be reset";
    const std::uint64_t shadow = SHADOW_DIVISOR ? h.reserved / SHADOW_DIVISOR : 0;
    EXPECT_LE(*growth, MEMORY_ALLOWANCE + BYTES_PER_FILE_BYTE * h.bytes.size() + shadow)
        << h.bytes.size() << "-byte file";
  }
}

}  // namespace
}  // namespace osprane::codecs
