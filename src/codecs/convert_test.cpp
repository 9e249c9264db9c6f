#include "codecs/convert.h"

#include <cmath>

#include <gtest/gtest.h>

#include "codecs/icc.h"
#include "codecs/testing/profiles.h"
#include "codecs/testing/tiff_bytes.h"
#include "raster/resample.h"

namespace osprane::codecs::convert {
namespace {

Raw rgb8(std::vector<std::uint8_t> samples, std::size_t w, std::size_t h, bool alpha = false) {
  Raw raw;
  raw.buf = Samples<std::uint8_t>(samples.begin(), samples.end());
  raw.width = w;
  raw.height = h;
  raw.has_alpha = alpha;
  raw.layout = SampleLayout::Rgb;
  return raw;
}

Result<Decoded> finish_plain(Raw raw, Meta meta = {}, DecodeOptions options = {}) {
  const auto w = static_cast<std::uint32_t>(raw.width), h = static_cast<std::uint32_t>(raw.height);
  return finish(Format::Png, std::move(raw), std::move(meta), w, h, options);
}

TEST(CheckSize, Limits) {
  EXPECT_EQ(check_size(Format::Png, 0, 100, 1000).error().message(), "malformed Png data: zero dimension");
  EXPECT_EQ(check_size(Format::Png, 100, 0, 1000).error().message(), "malformed Png data: zero dimension");
  EXPECT_EQ(check_size(Format::Psd, 65536, 65536, 1ull << 30).error(), Error::too_large(65536, 65536));
  EXPECT_TRUE(check_size(Format::Psd, 32768, 32768, 1ull << 30));
  // A product past 64 bits saturates and is too large for any smaller limit.
  const std::uint64_t big = 1ull << 40;
  EXPECT_EQ(pixel_count(big, big), ~0ull);
  EXPECT_FALSE(check_size(Format::Tiff, big, big, ~0ull - 1));
  EXPECT_TRUE(check_size(Format::Tiff, big, big, ~0ull));
}

TEST(Finish, SampleBufferMustCoverThePixels) {
  const auto short_buffer = finish_plain(rgb8(std::vector<std::uint8_t>(11), 2, 2));
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().message(), "malformed Png data: sample buffer too short");
  EXPECT_TRUE(finish_plain(rgb8(std::vector<std::uint8_t>(12), 2, 2)));
  EXPECT_FALSE(finish_plain(rgb8({}, 0, 0)));
  EXPECT_FALSE(finish_plain(rgb8(std::vector<std::uint8_t>(12), ~std::size_t{0}, 2)));
}

TEST(Finish, AlphaAndPremultiplication) {
  const auto straight = finish_plain(rgb8({255, 0, 0, 128, 10, 20, 30, 0}, 2, 1, true));
  ASSERT_TRUE(straight);
  ASSERT_TRUE(straight->alpha);
  EXPECT_TRUE(straight->has_alpha);
  EXPECT_FLOAT_EQ(straight->alpha->pixels[0], 128.0f / 255.0f);
  EXPECT_EQ(straight->image.pixels[0], (raster::Rgb{1, 0, 0}));
  EXPECT_EQ(straight->space, SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Assumed));

  Raw raw = rgb8({255, 0, 0, 128, 10, 20, 30, 0}, 2, 1, true);
  raw.premultiplied = true;
  const auto premultiplied = finish_plain(std::move(raw));
  ASSERT_TRUE(premultiplied);
  EXPECT_NEAR(premultiplied->image.pixels[0][0], 255.0f / 128.0f, 1e-5);  // not clamped
  EXPECT_EQ(premultiplied->image.pixels[1], straight->image.pixels[1]);   // alpha 0 keeps its colour
}

TEST(Finish, LinearSpaceTakesSamplesAsTheyAre) {
  Raw raw;
  raw.buf = Samples<float>{4.0f, -0.1f, std::nanf("")};
  raw.width = raw.height = 1;
  Meta meta;
  meta.linear = SourceSpace::of(NamedSpace::Rec2020, SpaceOrigin::Declared);
  meta.icc = icc::write_named(NamedSpace::Srgb);  // ignored: the linear space comes first
  const auto d = finish_plain(std::move(raw), std::move(meta));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image.pixels[0][0], 4.0f);
  EXPECT_EQ(d->image.pixels[0][1], -0.1f);
  EXPECT_TRUE(std::isnan(d->image.pixels[0][2]));
  EXPECT_EQ(d->space.named, NamedSpace::Rec2020);
  EXPECT_TRUE(d->float_samples);
}

TEST(Finish, FloatWithoutColourInformationIsLinearSrgb) {
  Raw raw;
  raw.buf = Samples<float>{4.0f, -0.1f, std::nanf(""), 0.5f, 0.25f, 1.0f};
  raw.width = 2;
  raw.height = 1;
  const auto d = finish_plain(std::move(raw));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image.pixels[0], (raster::Rgb{4.0f, -0.1f, 0.0f}));
  EXPECT_EQ(d->image.pixels[1], (raster::Rgb{0.5f, 0.25f, 1.0f}));
  EXPECT_EQ(d->space.named, NamedSpace::Srgb);
  EXPECT_EQ(d->space.origin, SpaceOrigin::Assumed);
  EXPECT_EQ((*d->space.trc)[0], Trc::linear());
}

TEST(Finish, CmykWithoutUsableProfile) {
  Raw raw;
  raw.buf = Samples<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0};
  raw.width = 3;
  raw.height = 1;
  raw.layout = SampleLayout::Cmyk;
  const auto naive = finish_plain(raw);
  ASSERT_TRUE(naive);
  EXPECT_EQ(naive->image.pixels[0], (raster::Rgb{1, 1, 1}));
  EXPECT_EQ(naive->image.pixels[1], (raster::Rgb{0, 0, 0}));
  EXPECT_EQ(naive->image.pixels[2], (raster::Rgb{0, 1, 1}));
  EXPECT_EQ(naive->space.origin, SpaceOrigin::NaiveCmyk);
  EXPECT_TRUE(naive->cmyk);
  Meta meta;
  meta.icc = icc::write_named(NamedSpace::Srgb);  // an RGB profile cannot convert CMYK
  const auto ignored = finish_plain(raw, std::move(meta));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->image.pixels, naive->image.pixels);
  EXPECT_EQ(ignored->space.origin, SpaceOrigin::ProfileIgnored);
}

TEST(Finish, ProfilePrecedence) {
  // An unparsable profile beats a declared space: sRGB, ProfileIgnored.
  Meta broken;
  broken.icc = std::vector<std::uint8_t>(200, 7);
  broken.declared = SourceSpace::from_cicp(9, 8);
  const auto d = finish_plain(rgb8({128, 128, 128}, 1, 1), std::move(broken));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->space, SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::ProfileIgnored));
  EXPECT_FLOAT_EQ(d->image.pixels[0][0], Trc::srgb().to_linear(128.0f / 255.0f));

  // A declared space beats the EXIF Adobe RGB hint; the hint beats nothing.
  testing::TiffBuilder b(true);
  const std::uint32_t interop = b.ifd({{1, 2, 4, {'R', '0', '3', 0}}});
  const std::uint32_t exif_dir = b.ifd({b.short_entry(40961, 65535), b.long_entry(40965, interop)});
  b.first(b.ifd({b.long_entry(34665, exif_dir)}));
  Meta hinted;
  hinted.exif = b.bytes();
  const auto adobe = finish_plain(rgb8({128, 128, 128}, 1, 1), hinted);
  ASSERT_TRUE(adobe);
  EXPECT_EQ(adobe->space, SourceSpace::of(NamedSpace::AdobeRgb, SpaceOrigin::Declared));
  EXPECT_FLOAT_EQ(adobe->image.pixels[0][0], std::pow(128.0f / 255.0f, 2.19921875f));
  hinted.declared = SourceSpace::from_cicp(12, 13);
  const auto declared = finish_plain(rgb8({128, 128, 128}, 1, 1), hinted);
  EXPECT_EQ(declared->space, *SourceSpace::from_cicp(12, 13));
  // A declared space without curves is linearised with sRGB.
  Meta curveless;
  curveless.declared = SourceSpace::of(NamedSpace::ProPhoto, SpaceOrigin::Declared);
  curveless.declared->trc.reset();
  const auto srgb_curve = finish_plain(rgb8({128, 128, 128}, 1, 1), curveless);
  EXPECT_FLOAT_EQ(srgb_curve->image.pixels[0][0], Trc::srgb().to_linear(128.0f / 255.0f));
  EXPECT_EQ(srgb_curve->space.named, NamedSpace::ProPhoto);
}

TEST(Finish, GrayWithProfiles) {
  Raw gray16;
  gray16.buf = Samples<std::uint16_t>{32768};
  gray16.width = gray16.height = 1;
  gray16.layout = SampleLayout::Gray;
  gray16.bits = 16;
  // An RGB matrix profile: its green curve and its matrix.
  Meta rgb_profile;
  rgb_profile.icc = icc::write_named(NamedSpace::ProPhoto);
  const auto with_rgb = finish_plain(gray16, rgb_profile);
  ASSERT_TRUE(with_rgb);
  EXPECT_EQ(with_rgb->space.origin, SpaceOrigin::Profile);
  EXPECT_EQ(with_rgb->space.named, NamedSpace::ProPhoto);
  const float v = with_rgb->image.pixels[0][0];
  EXPECT_NEAR(v, std::pow(32768.0f / 65535.0f, 1.8f), 1e-4);
  EXPECT_EQ(with_rgb->image.pixels[0][1], v);
  EXPECT_TRUE(with_rgb->gray);
  EXPECT_EQ(with_rgb->bits, 16);
  // A grey profile: sRGB primaries with the profile's curve.
  Meta gray_profile;
  gray_profile.icc = codecs::testing::gray_gamma_profile(2.0);
  const auto with_gray = finish_plain(gray16, gray_profile);
  ASSERT_TRUE(with_gray);
  EXPECT_EQ(with_gray->space.named, NamedSpace::Srgb);
  EXPECT_EQ(with_gray->space.origin, SpaceOrigin::Profile);
  EXPECT_EQ((*with_gray->space.trc)[0], Trc::gamma(2.0f));
  EXPECT_NEAR(with_gray->image.pixels[0][2], std::pow(32768.0f / 65535.0f, 2.0f), 1e-5);
  // A grey profile on RGB data is ignored.
  const auto rgb_with_gray = finish_plain(rgb8({128, 128, 128}, 1, 1), gray_profile);
  EXPECT_EQ(rgb_with_gray->space.origin, SpaceOrigin::ProfileIgnored);
}

TEST(Finish, SixteenBitCurvesPerChannel) {
  Raw raw;
  raw.buf = Samples<std::uint16_t>{65535, 32768, 0};
  raw.width = raw.height = 1;
  raw.bits = 16;
  Meta meta;
  meta.declared = SourceSpace::of(NamedSpace::Srgb, SpaceOrigin::Declared);
  meta.declared->trc = std::array<Trc, 3>{Trc::linear(), Trc::gamma(2.0f), Trc::table({65535, 0})};
  const auto d = finish_plain(std::move(raw), std::move(meta));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image.pixels[0][0], 1.0f);
  EXPECT_FLOAT_EQ(d->image.pixels[0][1], std::pow(32768.0f / 65535.0f, 2.0f));
  EXPECT_EQ(d->image.pixels[0][2], 1.0f);
}

TEST(Finish, Orientation) {
  testing::TiffBuilder b(false);
  b.first(b.ifd({b.short_entry(274, 6)}));
  struct Case {
    std::optional<std::vector<std::uint8_t>> exif;
    std::optional<std::uint16_t> stated;
    std::uint16_t want;
  };
  const Case cases[] = {{b.bytes(), std::nullopt, 6}, {b.bytes(), 9, 1}, {b.bytes(), 3, 3},
                        {std::nullopt, std::nullopt, 1}, {std::nullopt, 0, 1}};
  for (const Case& c : cases) {
    Meta meta;
    meta.exif = c.exif;
    meta.orientation = c.stated;
    EXPECT_EQ(finish_plain(rgb8({1, 2, 3}, 1, 1), std::move(meta))->orientation, c.want);
  }
}

TEST(Finish, FitToTarget) {
  const std::size_t w = 60, h = 40;
  std::vector<std::uint8_t> samples(w * h * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 37) % 256);
  const auto full = finish_plain(rgb8(samples, w, h, true));
  ASSERT_TRUE(full);
  struct Case {
    TargetSize target;
    std::optional<raster::ResampleFilter> filter;
  };
  const Case cases[] = {{{10, 10}, raster::ResampleFilter::Box},
                        {{40, 40}, raster::ResampleFilter::Mitchell},
                        {{0, 10}, std::nullopt},
                        {{80, 80}, std::nullopt}};
  for (const Case& c : cases) {
    DecodeOptions options;
    options.target = c.target;
    const auto d = finish_plain(rgb8(samples, w, h, true), {}, options);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->full_width, w);
    if (!c.filter) {
      EXPECT_EQ(d->image, full->image);
      continue;
    }
    const auto want = raster::fit(full->image, c.target.width, c.target.height, *c.filter);
    EXPECT_EQ(d->image, want) << c.target.width;
    EXPECT_EQ(d->alpha->width, want.width);
    EXPECT_EQ(d->width, want.width);
    EXPECT_EQ(d->height, want.height);
  }
}

}  // namespace
}  // namespace osprane::codecs::convert
