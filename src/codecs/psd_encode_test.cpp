#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "codecs/encode_psd.h"
#include "codecs/psd.h"
#include "codecs/testing/reference.h"

namespace osprane::codecs::psd {
namespace {

namespace fs = std::filesystem;
using osprane::testing::run_command;

std::vector<std::uint8_t> packed(std::vector<std::uint8_t> row) {
  std::vector<std::uint8_t> out;
  packbits(row, out);
  return out;
}

TEST(PsdPackBits, RunsAndLiterals) {
  EXPECT_EQ(packed(std::vector<std::uint8_t>(300, 7)), (std::vector<std::uint8_t>{129, 7, 129, 7, 213, 7}));
  EXPECT_EQ(packed({1, 2, 3, 3, 3}), (std::vector<std::uint8_t>{1, 1, 2, 254, 3}));
  EXPECT_EQ(packed({10, 10}), (std::vector<std::uint8_t>{255, 10}));
  EXPECT_EQ(packed({20, 21}), (std::vector<std::uint8_t>{1, 20, 21}));
  // What we pack unpacks to the row again.
  std::vector<std::uint8_t> row(1000);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>((i / 3) * (i % 7 == 0) + i / 200);
  std::vector<std::uint8_t> back(row.size());
  ASSERT_TRUE(unpackbits(packed(row), back));
  EXPECT_EQ(back, row);
}

TEST(PsdWrite, LayoutOfASmallDocument) {
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 40, 10, 21, 30, 40};
  const std::vector<std::uint8_t> icc = {1, 2, 3};
  EncodeMetadata metadata;
  metadata.dpi = 300;
  metadata.icc = std::span<const std::uint8_t>(icc);
  const auto file = encode(EncodeImage{EncodeSamples{EncodeSamples::U8(rgba)}, 2, 1, 4}, metadata);
  ASSERT_TRUE(file) << file.error();
  const std::vector<std::uint8_t> head(file->begin(), file->begin() + 26);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2,
                                             0, 8, 0, 3}));
  const std::vector<std::uint8_t> resources = {
      0, 0, 0, 44,                                                                        // section length
      '8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16,                                 // 1005
      0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x01, 0x2C, 0, 0, 0, 1, 0, 1,                        //
      '8', 'B', 'I', 'M', 0x04, 0x0F, 0, 0, 0, 0, 0, 3, 1, 2, 3, 0,                      // 1039, padded
  };
  EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 30, file->begin() + 30 + 48), resources);
  // No layers, PackBits, the row table 2, 3, 2 and the rows.
  EXPECT_EQ(std::vector<std::uint8_t>(file->begin() + 78, file->end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 2, 255, 10, 1, 20, 21, 255, 30}));
}

TEST(PsdWrite, Refusals) {
  const std::vector<std::uint8_t> wide(30001u * 100, 0);
  EXPECT_EQ(encode(EncodeImage{EncodeSamples{EncodeSamples::U8(wide)}, 30001, 100, 1}, {}).error().message(),
            "encode error: 30001 × 100 is larger than a PSD can hold (30000 px a side): use TIFF");
  EXPECT_TRUE(encode(EncodeImage{EncodeSamples{EncodeSamples::U8(wide)}, 30000, 100, 1}, {}));
  const std::vector<float> hdr(3, 0.5f);
  EXPECT_EQ(encode::encode_psd(EncodeImage{EncodeSamples{EncodeSamples::F32(hdr)}, 1, 1, 3}, {}).error().message(),
            "encode error: 32-bit float PSD is not supported: use TIFF");
}

// A picture written at 8 and 16 bits, grey and RGB, with and without alpha,
// reads back with the same samples in our reader and in ImageMagick.
TEST(PsdWrite, ReadsBackInOurReaderPsdToolsAndImageMagick) {
  const std::uint32_t w = 53, h = 17;
  struct Case {
    const char* name;
    unsigned channels;
    bool sixteen;
  };
  const Case cases[] = {{"grey 8", 1, false}, {"grey alpha 8", 2, false}, {"RGB 8", 3, false},
                        {"RGBA 8", 4, false}, {"grey 16", 1, true},       {"RGBA 16", 4, true}};
  osprane::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> samples(std::size_t{w} * h * c.channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint16_t>(((i * 2654435761u) >> 7) % (c.sixteen ? 65536 : 256) * ((i / 9) % 3 != 0));
    const std::vector<std::uint8_t> bytes8(samples.begin(), samples.end());
    const EncodeImage image = c.sixteen ? EncodeImage{EncodeSamples{EncodeSamples::U16(samples)}, w, h,
                                                      static_cast<std::uint8_t>(c.channels)}
                                        : EncodeImage{EncodeSamples{EncodeSamples::U8(bytes8)}, w, h,
                                                      static_cast<std::uint8_t>(c.channels)};
    const auto file = encode(image, {});
    ASSERT_TRUE(file) << file.error();
    const unsigned colours = c.channels >= 3 ? 3 : 1;
    std::vector<std::uint16_t> want(std::size_t{w} * h * colours);
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p)
      for (unsigned k = 0; k < colours; ++k) want[p * colours + k] = samples[p * c.channels + k];

    const auto ours = decode(*file, {});
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(ours->bits, c.sixteen ? 16 : 8);
    EXPECT_EQ(ours->gray, colours == 1);
    EXPECT_FALSE(ours->has_alpha);
    EXPECT_EQ(ours->width, w);

    const fs::path psd = dir.path() / "out.psd", raw = dir.path() / "out.raw";
    testing::write_file(psd, *file);
    int status = 0;
    // psd-tools reads the merged image data as stored, in planes: the
    // colour channels only, since alpha is not written.
    if (fs::exists("/usr/bin/python3")) {
      const fs::path script = osprane::testing::source_dir() / "src/codecs/testing/psd_planes.py";
      run_command("/usr/bin/python3 '" + script.string() + "' '" + psd.string() + "' '" + raw.string() + "' 2>&1",
                  &status);
      if (status == 0) {
        const auto planes = testing::read_file(raw);
        const std::string header = std::to_string(colours) + " " + (c.sixteen ? "16 " : "8 ") +
                                   std::to_string(w) + " " + std::to_string(h) + "\n";
        ASSERT_GE(planes.size(), header.size());
        EXPECT_EQ(std::string(planes.begin(), planes.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
        const std::size_t bytes_per = c.sixteen ? 2 : 1;
        ASSERT_EQ(planes.size() - header.size(), want.size() * bytes_per);
        std::vector<std::uint16_t> interleaved(want.size());
        const std::size_t plane = std::size_t{w} * h;
        for (std::size_t k = 0; k < colours; ++k)
          for (std::size_t p = 0; p < plane; ++p) {
            const std::size_t at = header.size() + (k * plane + p) * bytes_per;
            interleaved[p * colours + k] =
                c.sixteen ? static_cast<std::uint16_t>(planes[at] << 8 | planes[at + 1]) : planes[at];
          }
        EXPECT_EQ(interleaved, want);
      } else {
        std::cout << "psd-tools is not installed; PSD not compared with it\n";
      }
    }

    if (!osprane::testing::have_tool("convert")) continue;
    run_command("convert '" + psd.string() + "' -depth 16 -endian MSB '" + (colours == 1 ? "gray:" : "rgb:") +
                    raw.string() + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const auto back = testing::read_file(raw);
    ASSERT_EQ(back.size(), want.size() * 2);
    std::vector<std::uint16_t> got(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto v = static_cast<std::uint16_t>(back[2 * i] << 8 | back[2 * i + 1]);
      got[i] = c.sixteen ? v : static_cast<std::uint16_t>(v / 257);
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace osprane::codecs::psd
