#include "raw/dng/semantic_mask.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::raw::semantic {
namespace {

namespace tag = tiff::tag;
using tiff::IfdBuilder;
using tiff::Value;
using Bytes = std::vector<std::uint8_t>;

// A mask directory of 8-bit samples.
IfdBuilder mask_ifd(std::uint32_t width, std::uint32_t height, const Bytes& samples, const char* name,
                    const std::function<void(IfdBuilder&)>& edit = {}) {
  IfdBuilder ifd;
  ifd.set(tag::NewSubfileType, Value::long_({65540}))
      .set(tag::ImageWidth, Value::long_({width}))
      .set(tag::ImageLength, Value::long_({height}))
      .set(tag::BitsPerSample, Value::short_({8}))
      .set(tag::PhotometricInterpretation, Value::short_({32844}))
      .set(tag::SamplesPerPixel, Value::short_({1}));
  if (name) ifd.set(tag::SemanticName, Value::ascii(name));
  ifd.set_image(tiff::Strips{height, {samples}});
  if (edit) edit(ifd);
  return ifd;
}

Bytes file_of(std::vector<IfdBuilder> ifds) { return *tiff::TiffWriter{io::ByteOrder::Little, false}.write(ifds); }

TEST(SemanticMasks, FindsAndReadsMaskDirectories) {
  std::vector<IfdBuilder> ifds;
  ifds.push_back(mask_ifd(2, 1, {255, 128}, "Sky", [](IfdBuilder& ifd) {
    ifd.set(tag::SemanticInstanceId, Value::ascii(""));
    ifd.set(tag::MaskSubArea, Value::long_({1, 0, 2, 1}));  // top + height beyond the full height
  }));
  ifds.push_back(mask_ifd(1, 1, {1}, nullptr));  // no name: skipped
  ifds.push_back(mask_ifd(1, 1, {0}, "Skin", [](IfdBuilder& ifd) {
    ifd.set(tag::NewSubfileType, Value::long_({0}));
    ifd.set(tag::PhotometricInterpretation, Value::short_({52527}));
    ifd.set(tag::SemanticInstanceId, Value::ascii("face 1"));
    ifd.set(tag::MaskSubArea, Value::long_({1, 2, 4, 3}));
  }));
  Bytes floats;
  for (float f : {1.5f, -0.2f, std::nanf(""), 0.5f}) tiff::put_u32(io::ByteOrder::Little, floats, std::bit_cast<std::uint32_t>(f));
  ifds.push_back(mask_ifd(4, 1, floats, "Hair", [](IfdBuilder& ifd) {
    ifd.set(tag::BitsPerSample, Value::short_({32})).set(tag::SampleFormat, Value::short_({3}));
  }));
  const auto masks = semantic_masks(file_of(ifds));
  ASSERT_EQ(masks.size(), 3u);
  EXPECT_EQ(masks[0].name, "Sky");
  EXPECT_EQ(masks[0].samples, (std::vector<std::uint16_t>{65535, 32896}));
  EXPECT_FALSE(masks[0].instance_id);
  EXPECT_FALSE(masks[0].mask_area);
  EXPECT_EQ(masks[1].instance_id, "face 1");
  EXPECT_EQ(masks[1].mask_area, (SubArea{1, 2, 4, 3}));
  EXPECT_EQ(masks[2].samples, (std::vector<std::uint16_t>{65535, 0, 0, 32768}));
  EXPECT_TRUE(semantic_masks(Bytes{1, 2, 3}).empty());
}

TEST(SemanticMasks, AtMostSixteenCandidates) {
  std::vector<IfdBuilder> ifds;
  ifds.push_back(mask_ifd(1, 1, {1}, nullptr));
  for (int i = 0; i < 19; ++i) ifds.push_back(mask_ifd(1, 1, {1}, "Mask"));
  EXPECT_EQ(semantic_masks(file_of(ifds)).size(), 15u);
}

TEST(SemanticMasks, ValueAtAndDeveloped) {
  SemanticMask mask{"m", {0, 65535}, std::nullopt, 2, 1, std::nullopt};
  EXPECT_FLOAT_EQ(SemanticMask::value_at(mask, 2.0, 0.5), 1.0f);
  EXPECT_EQ(SemanticMask::value_at(mask, 2.001, 0.5), 0.0f);
  EXPECT_FLOAT_EQ(SemanticMask::value_at(mask, 1.0, 0.5), 0.5f);
  EXPECT_EQ(SemanticMask::value_at(mask, std::nan(""), 0.5), 0.0f);

  SemanticMask big{"m", std::vector<std::uint16_t>(1024 * 768, 65535), std::nullopt, 1024, 768, std::nullopt};
  const auto whole = SemanticMask::developed(big, Rect{0, 0, 6000, 4000}, Rect{0, 0, 6000, 4000});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 1024u);
  EXPECT_EQ(whole->height, 768u);
  EXPECT_EQ(whole->pixels[0], 255);
  const auto quarter = SemanticMask::developed(big, Rect{0, 0, 6000, 4000}, Rect{3000, 2000, 3000, 2000});
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->width, 512u);
  EXPECT_EQ(quarter->height, 384u);
  EXPECT_FALSE(SemanticMask::developed(big, Rect{0, 0, 6000, 4000}, Rect{7000, 0, 10, 10}));
}

}  // namespace
}  // namespace osprane::raw::semantic
