#include "codecs/internal/jpeg_bands.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "base/parallel.h"
#include "codecs/jpeg.h"
#include "codecs/jpeg_markers.h"

namespace osprane::codecs::jpeg::bands {
namespace {

struct Shape {
  std::uint32_t width, height;
  int components;  // 1 or 3
  int h, v;        // luma sampling factors (chroma 1 x 1)
  unsigned interval;  // restart interval in MCUs; 0: none
};

// A JPEG written by libjpeg with the given sampling and restart interval,
// of a picture with detail in every block so that every interval matters.
std::vector<std::uint8_t> encode(const Shape& shape) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = shape.width;
  c.image_height = shape.height;
  c.input_components = shape.components;
  c.in_color_space = shape.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  c.comp_info[0].h_samp_factor = shape.h;
  c.comp_info[0].v_samp_factor = shape.v;
  c.restart_interval = shape.interval;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(std::size_t{shape.width} * static_cast<std::size_t>(shape.components));
  while (c.next_scanline < c.image_height) {
    const std::uint32_t y = c.next_scanline;
    for (std::uint32_t x = 0; x < shape.width; ++x)
      for (int k = 0; k < shape.components; ++k)
        row[x * static_cast<std::size_t>(shape.components) + static_cast<std::size_t>(k)] =
            static_cast<unsigned char>((x * 7 + y * 3 + static_cast<std::uint32_t>(k) * 50 + (x ^ y) % 13 * 9) & 255);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The samples of a decode at M / 8 on `threads` pool threads.
std::vector<std::uint8_t> samples(const std::vector<std::uint8_t>& file, int eighths, std::size_t threads) {
  base::PoolThreadLimit limit(threads);
  const auto markers = parse_markers(file);
  EXPECT_TRUE(markers);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target;
  if (eighths < 8) target = std::pair{(markers->width * eighths + 7) / 8, (markers->height * eighths + 7) / 8};
  auto raw = decode_secondary(file, *markers, target);
  EXPECT_TRUE(raw) << raw.error();
  if (!raw) return {};
  const auto& buf = std::get<convert::Samples<std::uint8_t>>(raw->buf);
  return {buf.begin(), buf.end()};
}

TEST(JpegBands, BandedDecodeEqualsWholeDecode) {
  const Shape shapes[] = {
      {1620, 1080, 3, 2, 2, 102},  // 4:2:0, one MCU row per interval (camera previews)
      {1000, 700, 3, 2, 1, 63},    // 4:2:2, one row per interval
      {1001, 699, 3, 1, 1, 50},    // 4:4:4, cuts every 25 MCU rows, a short last interval
      {900, 811, 1, 1, 1, 12},     // grey, partial last interval
      {1280, 960, 3, 2, 2, 7},     // intervals that rarely begin a row
  };
  for (const Shape& shape : shapes) {
    const auto file = encode(shape);
    const auto layout = restart_layout(file);
    ASSERT_TRUE(layout) << shape.width;
    EXPECT_GE(band_boundaries(*layout, 8).size(), 3u) << shape.width;
    for (int eighths : {1, 2, 3, 4, 5, 8}) {
      EXPECT_EQ(samples(file, eighths, 1), samples(file, eighths, 8)) << shape.width << " at " << eighths << "/8";
    }
  }
}

TEST(JpegBands, BandsLeaveMetadataSegmentsBehind) {
  // A large EXIF-like segment and a comment are not copied into every band;
  // the Adobe segment, which chooses the colour transform, is.
  const auto plain = encode({1024, 768, 3, 2, 2, 64});
  std::vector<std::uint8_t> file(plain.begin(), plain.begin() + 2);
  const std::uint8_t app1_head[] = {0xFF, 0xE1, 0xEA, 0x62};  // 60002 bytes of length
  file.insert(file.end(), std::begin(app1_head), std::end(app1_head));
  file.insert(file.end(), 60000, 0x5A);
  const std::uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
  file.insert(file.end(), std::begin(comment), std::end(comment));
  const std::uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
  file.insert(file.end(), std::begin(adobe), std::end(adobe));
  file.insert(file.end(), plain.begin() + 2, plain.end());
  const auto layout = restart_layout(file);
  ASSERT_TRUE(layout);
  EXPECT_LT(layout->header.size(), 2000u);
  EXPECT_NE(std::search(layout->header.begin(), layout->header.end(), std::begin(adobe), std::end(adobe)),
            layout->header.end());
  const auto cuts = band_boundaries(*layout, 4);
  ASSERT_EQ(cuts.size(), 5u);
  EXPECT_LT(band_file(file, *layout, cuts[0], cuts[1]).size(), file.size() / 2);
  for (int eighths : {2, 3, 8}) EXPECT_EQ(samples(file, eighths, 1), samples(file, eighths, 8)) << eighths;
}

TEST(JpegBands, DamagedIntervalsDecodeAsInOneGo) {
  // A flipped byte inside one interval, and an interval cut short: libjpeg
  // recovers at the next marker in both decodes alike.
  auto file = encode({1620, 1080, 3, 2, 2, 102});
  const auto layout = restart_layout(file);
  ASSERT_TRUE(layout);
  auto flipped = file;
  flipped[layout->markers[20] + 40] ^= 0x5A;
  if (flipped[layout->markers[20] + 40] == 0xFF) flipped[layout->markers[20] + 40] = 0x12;
  EXPECT_EQ(samples(flipped, 3, 1), samples(flipped, 3, 8));
  auto short_interval = file;
  short_interval.erase(short_interval.begin() + static_cast<std::ptrdiff_t>(layout->markers[30] + 10),
                       short_interval.begin() + static_cast<std::ptrdiff_t>(layout->markers[31] - 10));
  ASSERT_TRUE(restart_layout(short_interval));
  EXPECT_EQ(samples(short_interval, 4, 1), samples(short_interval, 4, 8));
}

TEST(JpegBands, LayoutRefusesWhatCannotBeCut) {
  const auto file = encode({640, 480, 3, 2, 2, 40});
  const auto layout = restart_layout(file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->markers.size() + 1, (40u * 30u + 39u) / 40u);
  EXPECT_FALSE(restart_layout(encode({640, 480, 3, 2, 2, 0}))) << "no restart interval";
  auto missing = file;  // one marker gone: the numbering breaks
  missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(layout->markers[5]),
                missing.begin() + static_cast<std::ptrdiff_t>(layout->markers[5] + 2));
  EXPECT_FALSE(restart_layout(missing));
  auto swapped = file;
  std::swap(swapped[layout->markers[2] + 1], swapped[layout->markers[3] + 1]);
  EXPECT_FALSE(restart_layout(swapped));
  auto truncated = file;
  truncated.resize(layout->eoi);
  EXPECT_FALSE(restart_layout(truncated));
  auto progressive = file;  // the frame marker of a progressive file
  for (std::size_t i = 2; i + 1 < layout->data_start; ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xC0) progressive[i + 1] = 0xC2;
  EXPECT_FALSE(restart_layout(progressive));
  // Each band on its own is a complete file of the band's rows.
  const auto cuts = band_boundaries(*layout, 3);
  ASSERT_EQ(cuts.size(), 4u);
  for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
    const auto band = band_file(file, *layout, cuts[b], cuts[b + 1]);
    const auto sub = restart_layout(band);
    ASSERT_TRUE(sub) << b;
    EXPECT_EQ(sub->height, (cuts[b + 1] - cuts[b]) * 16);
  }
}

}  // namespace
}  // namespace osprane::codecs::jpeg::bands
