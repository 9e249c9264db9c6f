#include "codecs/decode.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"
#include "codecs/internal/guard.h"
#include "color/transfer.h"

namespace osprane::codecs {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Error, Messages) {
  struct Case {
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {Error::unrecognised(), "unrecognised image format"},
      {Error::unsupported(Format::Tiff, "CIE L*a*b* TIFF"), "Tiff decoding is not supported: CIE L*a*b* TIFF"},
      {Error::malformed(Format::Png, "zero dimension"), "malformed Png data: zero dimension"},
      {Error::malformed(Format::RawTiffLike, "x"), "malformed RawTiffLike data: x"},
      {Error::too_large(70000, 20000), "image too large: 70000\u00d720000"},
      {Error::encode("AV1: out of memory"), "encode error: AV1: out of memory"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.want);
}

TEST(Entry, UnrecognisedBytes) {
  for (const auto& bytes : {bytes_of("GIF"), std::vector<std::uint8_t>(16, 0), std::vector<std::uint8_t>{}}) {
    const auto decoded = decode(bytes, {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "unrecognised image format");
    const auto header = read_header(bytes);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message(), "unrecognised image format");
  }
}

TEST(Entry, RefusedFormats) {
  using std::string_literals::operator""s;
  struct Case {
    std::string bytes;
    std::string prefix;
  };
  const Case cases[] = {
      {"\0\0\0\x14" "ftypavif\0\0\0\0mif1"s, "Avif decoding is not supported: "},
      {"\0\0\0\x14" "ftypcrx \0\0\0\0isom"s,
       "RawOther decoding is not supported: camera raw: decode with osprane-raw"},
      {"II*\0\x08\0\0\0\x01\0\x12\xC6\x01\0\x04\0\0\0\x01\x04\0\0\0\0\0\0"s,
       "RawTiffLike decoding is not supported: camera raw: decode with osprane-raw"},
  };
  for (const Case& c : cases) {
    const auto bytes = bytes_of(c.bytes);
    const auto decoded = decode(bytes, {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), Error::Kind::Unsupported);
    EXPECT_TRUE(decoded.error().message().starts_with(c.prefix)) << decoded.error();
    const auto header = read_header(bytes);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), decoded.error());
  }
}

TEST(Entry, GuardTurnsAnythingThrownIntoMalformed) {
  const auto contract = internal::guarded(Format::Jpeg, "decoder panicked", []() -> Result<int> {
    base::contract_fail("index out of range");
  });
  ASSERT_FALSE(contract);
  EXPECT_EQ(contract.error().message(), "malformed Jpeg data: decoder panicked");
  const auto other = internal::guarded(Format::Gif, "header reader panicked", []() -> Result<int> { throw 7; });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "malformed Gif data: header reader panicked");
  const auto fine = internal::guarded(Format::Gif, "x", []() -> Result<int> { return 3; });
  EXPECT_EQ(fine, 3);
  const auto none = internal::guarded_optional([]() -> std::optional<int> { throw std::bad_alloc(); });
  EXPECT_EQ(none, std::nullopt);
}

Decoded one_row(std::vector<raster::Rgb> pixels, NamedSpace space, std::optional<std::vector<float>> alpha = {}) {
  Decoded d;
  const std::size_t w = pixels.size();
  d.image = raster::Image<raster::Rgb>{raster::PixelList<raster::Rgb>(pixels), w, 1};
  if (alpha) d.alpha = raster::Image<float>{raster::PixelList<float>(*alpha), alpha->size(), 1};
  d.has_alpha = alpha.has_value();
  d.space = SourceSpace::of(space, SpaceOrigin::Assumed);
  d.width = static_cast<std::uint32_t>(w);
  d.height = 1;
  return d;
}

TEST(Decoded, ToWorkingRec2020IsBitExact) {
  const Decoded d = one_row({{0.1f, -0.5f, 3.0f}, {std::nanf(""), 0, 1}}, NamedSpace::Rec2020);
  const auto w = d.to_working();
  EXPECT_EQ(w.pixels[0], (raster::Rgb{0.1f, -0.5f, 3.0f}));
  EXPECT_TRUE(std::isnan(w.pixels[1][0]));
}

TEST(Decoded, ToWorkingFromSrgbIsTheMatrixUnclamped) {
  const Decoded d = one_row({{1, 0, 0}, {2, 2, 2}}, NamedSpace::Srgb);
  const auto w = d.to_working();
  const auto m = color::SRGB.to_space(color::REC2020);
  EXPECT_NEAR(w.pixels[0][0], m.at(0, 0), 1e-6);
  EXPECT_NEAR(w.pixels[0][1], m.at(1, 0), 1e-6);
  EXPECT_NEAR(w.pixels[0][2], m.at(2, 0), 1e-6);
  for (float c : w.pixels[1]) EXPECT_NEAR(c, 2.0f, 1e-5);
}

TEST(Decoded, ToWorkingCompositesOverWhite) {
  const Decoded d = one_row({{0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}}, NamedSpace::Rec2020,
                            std::vector<float>{0.0f, 1.0f, 0.5f});
  const auto w = d.to_working();
  EXPECT_EQ(w.pixels[0], (raster::Rgb{1, 1, 1}));
  EXPECT_EQ(w.pixels[1], (raster::Rgb{0.2f, 0.4f, 0.6f}));
  EXPECT_FLOAT_EQ(w.pixels[2][0], 0.6f);
  // An alpha plane of another size is ignored.
  Decoded odd = one_row({{0.2f, 0.4f, 0.6f}}, NamedSpace::Rec2020, std::vector<float>{0.0f, 0.0f});
  EXPECT_EQ(odd.to_working().pixels[0], (raster::Rgb{0.2f, 0.4f, 0.6f}));
}

TEST(Decoded, ToSrgb8) {
  const Decoded d = one_row({{0, 1, 2}, {-1, 0.5f, std::nanf("")}}, NamedSpace::Srgb);
  const auto s = d.to_srgb8();
  EXPECT_EQ(s.pixels[0], (raster::Rgba8{0, 255, 255, 255}));
  EXPECT_EQ(s.pixels[1], (raster::Rgba8{0, 188, 0, 255}));
  const Decoded a = one_row({{1, 1, 1}, {1, 1, 1}}, NamedSpace::Srgb, std::vector<float>{0.5f, 2.0f});
  const auto sa = a.to_srgb8();
  EXPECT_EQ(sa.pixels[0][3], 128);
  EXPECT_EQ(sa.pixels[1][3], 255);
  // Another space goes through its matrix: Rec.2020 green is outside sRGB.
  const Decoded g = one_row({{0, 1, 0}}, NamedSpace::Rec2020);
  const auto sg = g.to_srgb8();
  EXPECT_EQ(sg.pixels[0][0], 0);
  EXPECT_EQ(sg.pixels[0][1], 255);

  // Rows go four values at a time: every value encodes as it does alone,
  // across the whole range, its edges and beyond it.
  std::vector<raster::Rgb> row;
  const float edges[] = {0.0f, -0.0f, 1e-45f, 1e-7f, 0.0031308f, 0.5f, 0.99999994f, 1.0f, 1.0000001f,
                            -1.0f, INFINITY, -INFINITY, std::nanf("")};
  for (float v : edges) row.push_back({v, v, v});
  for (int i = 0; i <= 3000; ++i) {
    const float v = static_cast<float>(i) / 3000.0f;
    row.push_back({v, v * v, std::sqrt(v)});
  }
  const auto many = one_row(row, NamedSpace::Srgb).to_srgb8();
  for (std::size_t x = 0; x < row.size(); ++x)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(many.pixels[x][c], color::encode_srgb8(row[x][c])) << x << " " << c;
}

}  // namespace
}  // namespace osprane::codecs
