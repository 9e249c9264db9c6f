#include "meta/framing.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "io/byte_writer.h"

namespace osprane::meta::framing {
namespace {

using Seen = std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>;

template <class Walk>
Seen walk(const std::vector<std::uint8_t>& bytes, Walk&& w) {
  BytesReader reader(bytes);
  Seen seen;
  w(reader, [&](std::uint32_t kind, std::uint64_t start, std::uint64_t end) {
    seen.emplace_back(kind, start, end);
    return true;
  });
  return seen;
}

TEST(Framing, JpegSegmentsUpToTheImageData) {
  io::ByteWriter w;
  w.raw({0xFF, 0xD8, 0xFF, 0xE1}).u16(6).raw({1, 2, 3, 4});  // APP1, 4 bytes of data at 6
  w.raw({0xFF, 0xFF, 0xFF, 0xED}).u16(2);                     // a fill byte, then an empty APP13
  w.raw({0xFF, 0xDA}).u16(8).raw({0, 0, 0, 0, 0, 0});         // the scan: nothing after it
  const auto jpeg = std::move(w).take();
  const auto seen = walk(jpeg, [](auto& r, auto&& v) { jpeg_segments(r, 0, r.size(), v); });
  EXPECT_EQ(seen, (Seen{{0xE1, 6, 10}, {0xED, 16, 16}}));

  // A segment length below 2 ends the walk; one past the end is cut there.
  EXPECT_TRUE(walk(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0, 1, 0, 0},
                   [](auto& r, auto&& v) { jpeg_segments(r, 0, r.size(), v); })
                  .empty());
  EXPECT_EQ(walk(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE2, 0, 50, 9, 9},
                 [](auto& r, auto&& v) { jpeg_segments(r, 0, r.size(), v); }),
            (Seen{{0xE2, 6, 8}}));
}

TEST(Framing, PngAndWebpChunks) {
  io::ByteWriter png;
  png.raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  png.u32(3).text("eXIf").raw({1, 2, 3}).u32(0);
  png.u32(0).text("IEND").u32(0);
  png.u32(1).text("tEXt").raw({7}).u32(0);  // after IEND: not reached
  EXPECT_EQ(walk(png.bytes, [](auto& r, auto&& v) { png_chunks(r, v); }), (Seen{{fourcc("eXIf"), 16, 19}}));
  // A chunk declaring more than is left ends the walk before it.
  io::ByteWriter cut;
  cut.raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}).u32(100).text("iTXt").raw({1, 2, 3, 4});
  EXPECT_TRUE(walk(cut.bytes, [](auto& r, auto&& v) { png_chunks(r, v); }).empty());

  io::ByteWriter webp(io::ByteOrder::Little);
  webp.text("RIFF").u32(0).text("WEBP");
  webp.text("EXIF").u32(3).raw({1, 2, 3, 0});  // odd size: one byte of padding
  webp.text("XMP ").u32(2).raw({'<', '>'});
  EXPECT_EQ(walk(webp.bytes, [](auto& r, auto&& v) { webp_chunks(r, v); }),
            (Seen{{fourcc("EXIF"), 20, 23}, {fourcc("XMP "), 32, 34}}));
}

TEST(Framing, AVisitorStopsTheWalk) {
  io::ByteWriter webp(io::ByteOrder::Little);
  webp.text("RIFF").u32(0).text("WEBP").text("VP8 ").u32(2).raw({0, 0}).text("EXIF").u32(2).raw({0, 0});
  BytesReader reader(webp.bytes);
  int visits = 0;
  webp_chunks(reader, [&](std::uint32_t, std::uint64_t, std::uint64_t) { return ++visits < 1; });
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace osprane::meta::framing
