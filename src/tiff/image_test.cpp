#include "tiff/image.h"

#include <gtest/gtest.h>

namespace osprane::tiff::image {
namespace {

Ifd ifd_of(std::vector<std::pair<std::uint16_t, Value>> tags) {
  std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Ifd ifd;
  for (auto& [tag, v] : tags) ifd.entries.push_back(Entry{tag, std::move(v), 0});
  return ifd;
}

std::vector<std::uint32_t> iota_offsets(std::size_t n, std::uint32_t step = 100) {
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(1000 + i * step);
  return v;
}

TEST(ImageInfo, StripsOfAFourThousandWideImage) {
  const Ifd ifd = ifd_of({{256, Value::long_({4000})},
                          {257, Value::long_({3000})},
                          {278, Value::short_({16})},
                          {273, Value::long_(iota_offsets(188))},
                          {279, Value::long_(std::vector<std::uint32_t>(188, 100))}});
  const auto info = ImageInfo::from_ifd(ifd);
  ASSERT_TRUE(info);
  const auto chunks = info->chunks(1 << 20);
  ASSERT_EQ(chunks.size(), 188u);
  EXPECT_EQ(chunks.back().y, 2992u);
  EXPECT_EQ(chunks.back().height, 8u);
  EXPECT_EQ(chunks.back().width, 4000u);
  EXPECT_EQ(chunks[1].y, 16u);
  EXPECT_EQ(info->bits_per_sample, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(info->samples_per_pixel, 1);
  EXPECT_EQ(info->compression, 1);
}

TEST(ImageInfo, RowsPerStripVariants) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> rows;
    std::uint32_t expect;
  };
  for (const Case& c : {Case{"missing", std::nullopt, 30}, Case{"zero", 0u, 1}, Case{"larger", 500u, 30}}) {
    std::vector<std::pair<std::uint16_t, Value>> tags = {
        {256, Value::long_({10})}, {257, Value::long_({30})}, {273, Value::long_({8})}};
    if (c.rows) tags.push_back({278, Value::long_({*c.rows})});
    const auto info = ImageInfo::from_ifd(ifd_of(tags));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(std::get<StripLayout>(info->layout).rows_per_strip, c.expect) << c.name;
  }
}

TEST(ImageInfo, TiledGridKeepsFullEdgeTiles) {
  const Ifd ifd = ifd_of({{256, Value::long_({1000})},
                          {257, Value::long_({600})},
                          {322, Value::short_({256})},
                          {323, Value::short_({256})},
                          {324, Value::long_(iota_offsets(12))},
                          {325, Value::long_(std::vector<std::uint32_t>(12, 50))}});
  const auto info = ImageInfo::from_ifd(ifd);
  ASSERT_TRUE(info);
  const auto chunks = info->chunks(1 << 20);
  ASSERT_EQ(chunks.size(), 12u);
  EXPECT_EQ(chunks[3].x, 768u);
  EXPECT_EQ(chunks[3].width, 256u);
  EXPECT_EQ(chunks[11].y, 512u);
  EXPECT_EQ(chunks[11].height, 256u);
  EXPECT_EQ(chunks[4].x, 0u);
  EXPECT_EQ(chunks[4].y, 256u);
}

TEST(ImageInfo, PlanarStripsRestartPerPlane) {
  const Ifd ifd = ifd_of({{256, Value::long_({10})},
                          {257, Value::long_({100})},
                          {277, Value::short_({3})},
                          {258, Value::short_({16, 16, 16})},
                          {278, Value::long_({10})},
                          {284, Value::short_({2})},
                          {273, Value::long_(iota_offsets(30))},
                          {279, Value::long_(std::vector<std::uint32_t>(30, 20))}});
  const auto info = ImageInfo::from_ifd(ifd);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bits_per_sample, (std::vector<std::uint16_t>{16, 16, 16}));
  const auto chunks = info->chunks(1 << 20);
  ASSERT_EQ(chunks.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(chunks[i].plane, i / 10) << i;
    EXPECT_EQ(chunks[i].y, (i % 10) * 10) << i;
    EXPECT_EQ(chunks[i].index, i);
  }
}

TEST(ImageInfo, MissingCountsAreEstimatedFromTheNextOffset) {
  // Strips out of file order, one count zero, the others missing.
  const Ifd ifd = ifd_of({{256, Value::long_({4})},
                          {257, Value::long_({4})},
                          {278, Value::long_({1})},
                          {273, Value::long_({300, 100, 200, 400, 50})},
                          {279, Value::long_({0})}});
  const auto info = ImageInfo::from_ifd(ifd);
  ASSERT_TRUE(info);
  const auto chunks = info->chunks(450);
  // Only the four strips of the grid; the fifth offset is surplus.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].len, 100u);  // 300 -> 400
  EXPECT_EQ(chunks[1].len, 100u);  // 100 -> 200
  EXPECT_EQ(chunks[2].len, 100u);  // 200 -> 300
  EXPECT_EQ(chunks[3].len, 50u);   // 400 -> end of file
  const auto short_file = info->chunks(350);
  EXPECT_EQ(short_file[3].len, 0u);  // past the end: 0, not negative
}

TEST(ImageInfo, FewerOffsetsThanTheGrid) {
  const Ifd ifd = ifd_of({{256, Value::long_({4})},
                          {257, Value::long_({40})},
                          {278, Value::long_({4})},
                          {273, Value::long_({10, 20, 30})},
                          {279, Value::long_({10, 10, 10})}});
  EXPECT_EQ(ImageInfo::from_ifd(ifd)->chunks(100).size(), 3u);
}

TEST(ImageInfo, ErrorsNameTheFirstUnmetRequirement) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, Value>> tags;
    TiffError error;
  };
  const Case cases[] = {
      {"no width", {{257, Value::long_({1})}, {273, Value::long_({8})}}, TiffError::missing_tag(256)},
      {"rational width",
       {{256, Value::rational({{4, 1}})}, {257, Value::long_({1})}, {273, Value::long_({8})}},
       TiffError::missing_tag(256)},
      {"no height", {{256, Value::long_({1})}, {273, Value::long_({8})}}, TiffError::missing_tag(257)},
      {"zero width",
       {{256, Value::long_({0})}, {257, Value::long_({1})}, {273, Value::long_({8})}},
       TiffError::invalid("zero image dimension")},
      {"no strip offsets", {{256, Value::long_({1})}, {257, Value::long_({1})}}, TiffError::missing_tag(273)},
      {"tile width without length",
       {{256, Value::long_({1})}, {257, Value::long_({1})}, {322, Value::long_({16})}},
       TiffError::missing_tag(323)},
      {"zero tile",
       {{256, Value::long_({1})}, {257, Value::long_({1})}, {322, Value::long_({0})}, {323, Value::long_({16})}},
       TiffError::invalid("zero tile size")},
      {"tiles without offsets",
       {{256, Value::long_({1})}, {257, Value::long_({1})}, {322, Value::long_({16})}, {323, Value::long_({16})}},
       TiffError::missing_tag(324)},
      {"tiles without counts",
       {{256, Value::long_({1})},
        {257, Value::long_({1})},
        {322, Value::long_({16})},
        {323, Value::long_({16})},
        {324, Value::long_({8})}},
       TiffError::missing_tag(325)},
  };
  for (const Case& c : cases) {
    const auto r = ImageInfo::from_ifd(ifd_of(c.tags));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(TiffError::missing_tag(323).message(), "missing required tag 323");
}

TEST(ImageInfo, TilesMayUseStripTags) {
  const Ifd ifd = ifd_of({{256, Value::long_({32})},
                          {257, Value::long_({16})},
                          {322, Value::long_({16})},
                          {323, Value::long_({16})},
                          {273, Value::long_({100, 200})},
                          {279, Value::long_({5, 6})},
                          {258, Value::long_({70000})}});
  const auto info = ImageInfo::from_ifd(ifd);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->tiled());
  EXPECT_EQ(info->offsets, (std::vector<std::uint64_t>{100, 200}));
  EXPECT_EQ(info->byte_counts, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(info->bits_per_sample, (std::vector<std::uint16_t>{65535}));
}

TEST(ChunkBytes, CutAtTheEndOfTheFile) {
  const std::vector<std::uint8_t> file(100, 7);
  const Bytes b(file.data(), file.size());
  Chunk c;
  c.offset = 90;
  c.len = 50;
  ASSERT_TRUE(chunk_bytes(b, c));
  EXPECT_EQ(chunk_bytes(b, c)->size(), 10u);
  c.offset = 100;
  EXPECT_FALSE(chunk_bytes(b, c));
  c.offset = 10;
  c.len = ~std::uint64_t{0};
  EXPECT_EQ(chunk_bytes(b, c)->size(), 90u);
}

}  // namespace
}  // namespace osprane::tiff::image
