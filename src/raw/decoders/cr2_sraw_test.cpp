#include "raw/decoders/cr2_sraw.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "raw/decoders/cr2.h"
#include "raw/probe.h"
#include "raw/testing/cr2_file.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::cr2::sraw {
namespace {

namespace note = tiff::canon_note_tag;
using Samples = std::vector<std::uint16_t>;

// An image of W x H pixels as Canon stores it after re-assembly: smooth
// luma and colour differences of a few hundred around the chroma zero.
Planes picture(std::size_t w, std::size_t h, unsigned v) {
  Planes p;
  p.width = w;
  p.height = h;
  p.v = v;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      p.y.push_back(static_cast<std::uint16_t>(300 + 2600 * (0.5 + 0.5 * std::sin(0.05 * x + 0.08 * y))));
    }
  }
  for (std::size_t r = 0; r < h / v; ++r) {
    for (std::size_t c = 0; c < w / 2; ++c) {
      p.cb.push_back(static_cast<std::uint16_t>(16384 + 450 * std::sin(0.11 * c + 0.05 * r)));
      p.cr.push_back(static_cast<std::uint16_t>(16384 + 450 * std::cos(0.07 * c - 0.09 * r)));
    }
  }
  return p;
}

// Canon's rounding: add 0.49999997 with the value's sign, truncate, clamp.
std::uint16_t canon_round(float value) {
  const float t = std::trunc(value + std::copysign(0.49999997f, value));
  return static_cast<std::uint16_t>(std::clamp(t, 0.0f, 65535.0f));
}

// The conversion written out pixel by pixel, as the reference.
Samples expected_rgb(const Planes& p, float kr, float kb) {
  const float g_red = static_cast<float>(0.5093696763202726 * kr);
  const float g_blue = static_cast<float>(0.19420783645655879 * kb);
  Samples out;
  for (std::size_t y = 0; y < p.height; ++y) {
    for (std::size_t x = 0; x < p.width; ++x) {
      const float luma = p.y[y * p.width + x];
      const std::size_t c = (y / p.v) * (p.width / 2) + x / 2;
      const float dr = static_cast<float>(p.cr[c]) - 16384.0f, db = static_cast<float>(p.cb[c]) - 16384.0f;
      out.push_back(canon_round(luma + kr * dr));
      out.push_back(canon_round(luma - g_red * dr - g_blue * db));
      out.push_back(canon_round(luma + kb * db));
    }
  }
  return out;
}

// The lossless JPEG stream that re-assembles into `p` with slices of the
// given MCU counts: the frame is as wide as the image, and slice after
// slice its MCUs fill the frame in raster order.
std::vector<std::uint8_t> frame_stream(const Planes& p, const std::vector<std::size_t>& slice_mcus) {
  const std::size_t W = p.width, v = p.v, rows = p.height / v, m = W / 2;
  Samples fy(p.y.size()), fcb(p.cb.size()), fcr(p.cr.size());
  std::size_t first = 0;
  for (std::size_t mk : slice_mcus) {
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < mk; ++j) {
        const std::size_t f = first * rows + r * mk + j, fr = f / m, fc = f % m, x = first + j;
        for (std::size_t dy = 0; dy < v; ++dy) {
          for (std::size_t dx = 0; dx < 2; ++dx) fy[(fr * v + dy) * W + 2 * fc + dx] = p.y[(r * v + dy) * W + 2 * x + dx];
        }
        fcb[fr * m + fc] = p.cb[r * m + x];
        fcr[fr * m + fc] = p.cr[r * m + x];
      }
    }
    first += mk;
  }
  return testing::encode_subsampled(fy, fcb, fcr, static_cast<unsigned>(W), static_cast<unsigned>(p.height),
                                    static_cast<unsigned>(v), 15);
}

// A colour-data record of `version` with four blacks at `at`.
std::vector<std::uint16_t> color_data(std::uint16_t version, std::size_t at, std::array<std::uint16_t, 4> black,
                                      std::size_t size = 1300) {
  std::vector<std::uint16_t> words(size, 0);
  words[0] = version;
  for (std::size_t i = 0; i < 4 && at + i < size; ++i) words[at + i] = black[i];
  return words;
}

// A plain 16-bit RGB directory for the file's third place.
tiff::IfdBuilder rgb16_preview(const Samples& rgb, std::size_t w, std::size_t h, std::uint16_t bits = 16) {
  tiff::IfdBuilder ifd;
  ifd.set(tiff::tag::ImageWidth, tiff::Value::long_({static_cast<std::uint32_t>(w)}));
  ifd.set(tiff::tag::ImageLength, tiff::Value::long_({static_cast<std::uint32_t>(h)}));
  ifd.set(tiff::tag::BitsPerSample, tiff::Value::short_({bits, bits, bits}));
  ifd.set(tiff::tag::Compression, tiff::Value::short_({1}));
  ifd.set(tiff::tag::PhotometricInterpretation, tiff::Value::short_({2}));
  ifd.set(tiff::tag::SamplesPerPixel, tiff::Value::short_({3}));
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t s : rgb) {
    if (bits == 16) bytes.push_back(static_cast<std::uint8_t>(s));
    bytes.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  ifd.set_image(tiff::Strips{static_cast<std::uint32_t>(h), {bytes}});
  return ifd;
}

struct Case {
  std::size_t width, height;
  unsigned v;
  std::vector<std::size_t> slice_mcus;  // n equal slices, then the last
};

testing::Cr2Spec sraw_spec(const Planes& p, const Case& c) {
  const std::size_t g = 2 * c.v + 2;
  testing::Cr2Spec spec;
  spec.stream = frame_stream(p, c.slice_mcus);
  spec.raw_type = 4;
  spec.slices = std::vector<std::uint16_t>{static_cast<std::uint16_t>(c.slice_mcus.size() - 1),
                                           static_cast<std::uint16_t>(c.slice_mcus.front() * g),
                                           static_cast<std::uint16_t>(c.slice_mcus.back() * g)};
  tiff::IfdBuilder maker;
  maker.set(note::ColorData, tiff::Value::short_(color_data(12, 326, {511, 512, 512, 513})));
  spec.maker = maker;
  return spec;
}

TEST(SrawDecode, BothSubsamplingsBitExact) {
  const Case cases[] = {
      {96, 40, 1, {16, 16, 16}},  // 4:2:2, three slices of 16 MCUs (64 samples each)
      {96, 40, 2, {20, 28}},      // 4:2:0, two slices of unequal width
      {64, 24, 2, {32}},          // 4:2:0, one slice
  };
  for (const Case& c : cases) {
    const Planes p = picture(c.width, c.height, c.v);
    const auto file = testing::write_cr2(sraw_spec(p, c));
    ASSERT_EQ(probe(file), RawFormat::Cr2);
    for (std::size_t threads : {1, 8}) {
      base::PoolThreadLimit limit(threads);
      const auto image = cr2::decode(file, false);
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      EXPECT_EQ(image->samples_per_pixel, 3u);
      EXPECT_EQ(image->bits_per_sample, 14u);
      EXPECT_FALSE(image->cfa);
      // Black (511 + 512 + 512 + 513) / 4 = 512 from the colour data.
      EXPECT_EQ(image->white, std::vector<float>{13887.125f});
      EXPECT_EQ(image->active_area, (Rect{0, 0, c.width, c.height}));
      // No preview to calibrate against: the scales stay 1.
      EXPECT_EQ(image->data.u16()->to_vector(), expected_rgb(p, 1, 1)) << c.width << "x" << c.height << " v" << c.v;

      const auto header = cr2::decode(file, true);
      ASSERT_TRUE(header) << header.error();
      RawImage described = *image;
      described.data = RawData();
      EXPECT_EQ(*header, described);
    }
  }
}

TEST(SrawDecode, Refusals) {
  const Planes p = picture(130, 8, 1);
  const Case many{130, 8, 1, std::vector<std::size_t>(65, 1)};  // 64 slices of one MCU and the last
  EXPECT_TRUE(cr2::decode(testing::write_cr2(sraw_spec(p, many)), false));

  struct Bad {
    const char* what;
    std::optional<std::vector<std::uint16_t>> slices;
    RawError error;
  };
  const Bad bad[] = {
      {"no slice tag", std::nullopt, RawError::corrupt("sRAW without slice layout")},
      {"65 slices", std::vector<std::uint16_t>{65, 4, 4}, RawError::corrupt("sRAW slice layout")},
      {"two values", std::vector<std::uint16_t>{1, 260}, RawError::corrupt("sRAW slice layout")},
      {"zero width", std::vector<std::uint16_t>{1, 0, 260}, RawError::corrupt("sRAW slice layout")},
      {"zero last width", std::vector<std::uint16_t>{1, 260, 0}, RawError::corrupt("sRAW slice layout")},
      {"part of an MCU", std::vector<std::uint16_t>{0, 4, 1297}, RawError::corrupt("sRAW slice is not a whole number of MCUs")},
      {"slices do not divide", std::vector<std::uint16_t>{0, 4, 12},
       RawError::corrupt("sRAW slices (12 samples per row) do not divide the frame (2080 samples)")},
  };
  for (const Bad& b : bad) {
    auto spec = sraw_spec(p, many);
    spec.slices = b.slices;
    for (bool header_only : {false, true}) {
      const auto image = cr2::decode(testing::write_cr2(spec), header_only);
      ASSERT_FALSE(image) << b.what;
      EXPECT_EQ(image.error(), b.error) << b.what;
    }
  }
}

TEST(SrawColorDataBlack, VersionsAndSpread) {
  struct Row {
    std::vector<std::uint16_t> words;
    float black;
  };
  const Row rows[] = {
      {color_data(8, 326, {511, 512, 512, 513}), 0},      // no black in this version
      {color_data(14, 326, {511, 512, 512, 513}), 0},
      {color_data(12, 326, {511, 512, 512, 513}), 512},
      {color_data(13, 326, {1024, 1024, 1025, 1027}), 1025},
      {color_data(15, 326, {256, 256, 256, 256}), 256},
      {color_data(6, 231, {600, 601, 602, 603}), 601.5f},
      {color_data(7, 231, {600, 601, 602, 603}), 601.5f},
      {color_data(9, 231, {600, 601, 602, 603}), 601.5f},
      {color_data(10, 276, {2048, 2048, 2048, 2048}), 2048},
      {color_data(11, 276, {2048, 2048, 2048, 2048}), 2048},
      {color_data(12, 326, {500, 500, 500, 509}), 0},     // spread 9
      {color_data(12, 326, {500, 500, 500, 508}), 502},   // spread 8
      {color_data(12, 326, {255, 255, 255, 255}), 0},     // below 256
      {color_data(12, 326, {4096, 4096, 4096, 4096}), 4096},
      {color_data(12, 326, {4097, 4097, 4097, 4097}), 0},
      {color_data(12, 326, {512, 512, 512, 512}, 329), 0},  // the record ends inside the blacks
      {color_data(12, 326, {512, 512, 512, 512}, 330), 512},
  };
  for (const Row& r : rows) {
    const std::vector<std::uint64_t> words(r.words.begin(), r.words.end());
    EXPECT_EQ(color_data_black(words), r.black) << "version " << r.words[0];
  }
  EXPECT_EQ(color_data_black(std::nullopt), 0);
  EXPECT_EQ(color_data_black(std::vector<std::uint64_t>{}), 0);
  // The white levels these give: 16383 x 0.875 and (16383 - 512) x 0.875.
  EXPECT_EQ((16383.0f - 0) * 0.875f, 14335.125f);
  EXPECT_EQ((16383.0f - 512) * 0.875f, 13887.125f);
}

TEST(SrawToRgb, NeutralClampedAndRounded) {
  struct Row {
    std::uint16_t y, cb, cr;
    float kr, kb;
    std::array<std::uint16_t, 3> rgb;
  };
  const Row rows[] = {
      {1000, 16384, 16384, 1, 1, {1000, 1000, 1000}},      // no colour difference
      {1000, 16384, 16384, 1.7f, 0.6f, {1000, 1000, 1000}},
      {100, 16384, 0, 1, 1, {0, 8446, 100}},                // red far below zero clamps to 0
      {65000, 32767, 16384, 1, 1, {65000, 61818, 65535}},   // blue above the top clamps
      {1000, 16384, 16385, 0.5f, 1, {1001, 1000, 1000}},    // 1000.5 rounds up; green 999.745 to 1000
      {1000, 16384, 16383, 0.5f, 1, {1000, 1000, 1000}},    // 999.5 rounds up too
      {1000, 16386, 16384, 1, 1.25f, {1000, 1000, 1003}},   // 1002.5 rounds away from zero
  };
  for (const Row& r : rows) {
    Planes p;
    p.width = 2;
    p.height = 1;
    p.v = 1;
    p.y = {r.y, r.y};
    p.cb = {r.cb};
    p.cr = {r.cr};
    const auto rgb = p.to_rgb(r.kr, r.kb).to_vector();
    const Samples expected = {r.rgb[0], r.rgb[1], r.rgb[2], r.rgb[0], r.rgb[1], r.rgb[2]};
    EXPECT_EQ(rgb, expected) << r.y << " " << r.cb << " " << r.cr;
    EXPECT_EQ(rgb, expected_rgb(p, r.kr, r.kb));
  }
}

// A preview that the image maps onto with red and blue scales kr and kb:
// each preview pixel the mean of a 4 x 4 block, plus the scaled means of
// its chroma.
Samples preview_of(const Planes& p, std::size_t pw, std::size_t ph, double kr, double kb) {
  const std::size_t bw = p.width / pw, bh = p.height / ph;
  Samples rgb;
  for (std::size_t d = 0; d < ph; ++d) {
    for (std::size_t i = 0; i < pw; ++i) {
      double ym = 0, cbm = 0, crm = 0;
      for (std::size_t y = d * bh; y < (d + 1) * bh; ++y) {
        for (std::size_t x = i * bw; x < (i + 1) * bw; ++x) ym += p.y[y * p.width + x];
      }
      ym /= static_cast<double>(bw * bh);
      std::size_t n = 0;
      for (std::size_t r = d * bh / p.v; r < ((d + 1) * bh + p.v - 1) / p.v; ++r) {
        for (std::size_t c = i * bw / 2; c < ((i + 1) * bw + 1) / 2; ++c, ++n) {
          cbm += p.cb[r * (p.width / 2) + c];
          crm += p.cr[r * (p.width / 2) + c];
        }
      }
      cbm = cbm / static_cast<double>(n) - 16384;
      crm = crm / static_cast<double>(n) - 16384;
      rgb.push_back(static_cast<std::uint16_t>(std::lround(ym + kr * crm)));
      rgb.push_back(static_cast<std::uint16_t>(std::lround(ym)));
      rgb.push_back(static_cast<std::uint16_t>(std::lround(ym + kb * cbm)));
    }
  }
  return rgb;
}

TEST(SrawChromaScales, FitAgainstThePreview) {
  for (unsigned v : {1u, 2u}) {
    const Planes p = picture(192, 128, v);
    const Samples preview = preview_of(p, 48, 32, 1.5, 0.8);
    const auto scales = chroma_scales(p, Rect{0, 0, 192, 128}, preview, 48, 32);
    ASSERT_TRUE(scales) << "v" << v;
    EXPECT_NEAR(scales->first, 1.5, 0.01);
    EXPECT_NEAR(scales->second, 0.8, 0.01);

    // Too few usable pixels: a dark image, or a preview with a channel at
    // 4096 or 0 everywhere.
    Planes dark = p;
    for (auto& y : dark.y) y = 100;
    EXPECT_FALSE(chroma_scales(dark, Rect{0, 0, 192, 128}, preview_of(dark, 48, 32, 1.5, 0.8), 48, 32));
    Samples saturated = preview;
    for (std::size_t i = 1; i < saturated.size(); i += 3) saturated[i] = 4096;
    EXPECT_FALSE(chroma_scales(p, Rect{0, 0, 192, 128}, saturated, 48, 32));
    // Scales outside [0.25, 16] are not believed.
    EXPECT_FALSE(chroma_scales(p, Rect{0, 0, 192, 128}, preview_of(p, 48, 32, 0.2, 0.8), 48, 32));
    // A preview larger than the image fits no placement.
    EXPECT_FALSE(chroma_scales(p, Rect{0, 0, 192, 128}, Samples(3 * 400 * 200, 1000), 400, 200));
    EXPECT_FALSE(chroma_scales(p, Rect{0, 0, 192, 128}, {}, 0, 0));
  }
}

TEST(SrawDecode, CalibratesAgainstTheSixteenBitPreview) {
  const Case c{192, 128, 2, {24, 24, 24, 24}};
  const Planes p = picture(c.width, c.height, c.v);
  const Samples preview = preview_of(p, 48, 32, 1.5, 0.8);
  const auto scales = chroma_scales(p, Rect{0, 0, c.width, c.height}, preview, 48, 32);
  ASSERT_TRUE(scales);

  auto spec = sraw_spec(p, c);
  spec.preview = rgb16_preview(preview, 48, 32);
  const auto image = cr2::decode(testing::write_cr2(spec), false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->data.u16()->to_vector(), expected_rgb(p, scales->first, scales->second));

  // An 8-bit preview is not used: the scales stay 1.
  spec.preview = rgb16_preview(preview, 48, 32, 8);
  const auto plain = cr2::decode(testing::write_cr2(spec), false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->data.u16()->to_vector(), expected_rgb(p, 1, 1));
}

}  // namespace
}  // namespace osprane::raw::vendor::cr2::sraw
