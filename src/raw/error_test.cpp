#include "raw/error.h"

#include <gtest/gtest.h>

#include "raw/format.h"

namespace osprane::raw {
namespace {

TEST(RawError, MessagesCarryTheirPayload) {
  EXPECT_EQ(RawError::not_raw().message(), "not a recognised raw file");
  EXPECT_EQ(RawError::unsupported("2 samples per pixel").message(), "unsupported raw variant: 2 samples per pixel");
  EXPECT_EQ(RawError::corrupt("bad dimensions").message(), "corrupt raw data: bad dimensions");
  EXPECT_EQ(RawError::limit("image too large").message(), "limit exceeded: image too large");
  // A TIFF failure keeps its own text, without a prefix.
  EXPECT_EQ(RawError::tiff(tiff::TiffError::truncated(12)).message(), "data truncated at offset 12");
}

TEST(RawError, KindTextAndEquality) {
  const RawError limit = RawError::limit("chunk too large");
  EXPECT_EQ(limit.kind(), RawError::Kind::Limit);
  EXPECT_EQ(limit.text(), "chunk too large");
  EXPECT_EQ(limit, RawError::limit("chunk too large"));
  EXPECT_NE(RawError::corrupt("x"), RawError::unsupported("x"));
  EXPECT_EQ(RawError::not_raw().text(), "");
  EXPECT_EQ(RawError::not_raw().tiff_error(), nullptr);
  const RawError wrapped = RawError::tiff(tiff::TiffError::bad_header());
  ASSERT_NE(wrapped.tiff_error(), nullptr);
  EXPECT_EQ(*wrapped.tiff_error(), tiff::TiffError::bad_header());
}

TEST(RawFormat, NamesFollowTheVariants) {
  EXPECT_EQ(format_name(RawFormat::Dng), "Dng");
  EXPECT_EQ(format_name(RawFormat::CfaTiff), "CfaTiff");
  EXPECT_EQ(format_name(RawFormat::KodakDcs), "KodakDcs");
  EXPECT_EQ(format_name(RawFormat::OtherTiff), "OtherTiff");
  // The discriminants are stored: the order must not move.
  EXPECT_EQ(static_cast<int>(RawFormat::Crw), 11);
  EXPECT_EQ(static_cast<int>(RawFormat::OtherTiff), 18);
  for (std::size_t i = 0; i < std::size(kAllRawFormats); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kAllRawFormats[i]), i);
    EXPECT_NE(format_name(kAllRawFormats[i]), "?");
  }
}

}  // namespace
}  // namespace osprane::raw
