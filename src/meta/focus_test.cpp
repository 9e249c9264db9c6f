#include <gtest/gtest.h>

#include <algorithm>

#include "io/byte_writer.h"
#include "meta/exif.h"
#include "meta/focus.h"
#include "meta/internal/testing_util.h"

namespace osprane::meta::focus {
namespace {

using meta::testing::Tags;

std::uint8_t encipher(std::uint8_t b) { return b > 248 ? b : static_cast<std::uint8_t>((unsigned(b) * b * b) % 249); }

std::vector<std::uint8_t> block(std::uint8_t mode, std::uint8_t used) {
  std::vector<std::uint8_t> b(24, 0);
  b[22] = encipher(mode);
  b[23] = encipher(used);
  return b;
}

tiff::Ifd note(const Tags& tags) {
  tiff::Ifd ifd;
  for (const auto& [t, v] : tags) ifd.entries.push_back(tiff::Entry{t, v, 0});
  std::sort(ifd.entries.begin(), ifd.entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  return ifd;
}

Tags base(std::uint32_t x = 3000, std::uint32_t y = 2000) {
  return {{8231, tiff::Value::long_({6000, 4000, x, y})}, {8219, meta::testing::shrt(2)}};
}

std::optional<FocusPoint> decode(Tags tags, geom::Orientation o = geom::Orientation::Normal) {
  return decode_sony(note(tags), tiff::ByteOrder::Little, o);
}

TEST(SonyFocus, CentreRule) {
  Tags wide = base();
  wide.emplace_back(8220, meta::testing::shrt(0));
  EXPECT_FALSE(decode(wide).has_value());
  Tags centre = base();
  centre.emplace_back(8220, meta::testing::shrt(1));
  auto p = decode(centre);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->area, "Center");
  EXPECT_EQ(p->mode, "AF-S");
  EXPECT_NEAR((p->rect.x0 + p->rect.x1) / 2, 0.5, 1e-12);
  // 120 pixels square without a frame size: 0.02 of the width, 0.03 of the height.
  EXPECT_NEAR(p->rect.x1 - p->rect.x0, 0.02, 1e-12);
  EXPECT_NEAR(p->rect.y1 - p->rect.y0, 0.03, 1e-12);
  Tags off = base(3001);
  off.emplace_back(8220, meta::testing::shrt(0));
  EXPECT_TRUE(decode(off).has_value());
  Tags agreed_multi = base();
  agreed_multi.emplace_back(37890, tiff::Value::undefined(block(2, 0)));
  EXPECT_FALSE(decode(agreed_multi).has_value());
}

TEST(SonyFocus, UsedAreaAndTrackingWords) {
  Tags face = base(100, 100);
  face.emplace_back(37890, tiff::Value::undefined(block(2, 15)));
  EXPECT_EQ(decode(face)->tracking, "Face Tracking");
  Tags multi = base(100, 100);
  multi.emplace_back(37890, tiff::Value::undefined(block(2, 0)));
  multi.emplace_back(8225, meta::testing::shrt(2));
  EXPECT_EQ(decode(multi)->tracking, "Lock On AF");
  Tags same = base(100, 100);
  same.emplace_back(8220, meta::testing::shrt(1));
  same.emplace_back(37890, tiff::Value::undefined(block(2, 1)));
  EXPECT_FALSE(decode(same)->tracking.has_value());
  Tags disagree = base(100, 100);
  disagree.emplace_back(37890, tiff::Value::undefined(block(3, 15)));
  EXPECT_FALSE(decode(disagree)->tracking.has_value());
  Tags nothing = base(100, 100);
  nothing.emplace_back(37890, tiff::Value::undefined(block(2, 255)));
  EXPECT_FALSE(decode(nothing).has_value());
}

TEST(SonyFocus, RejectsBadInput) {
  EXPECT_FALSE(decode({{8231, tiff::Value::long_({6000, 4000, 7000, 10})}}).has_value());
  EXPECT_FALSE(decode({{8231, tiff::Value::long_({0, 4000, 0, 10})}}).has_value());
  EXPECT_FALSE(decode({{8231, tiff::Value::long_({6000, 4000, 10})}}).has_value());
  Tags manual = base(100, 100);
  manual[1].second = meta::testing::shrt(0);
  EXPECT_FALSE(decode(manual).has_value());
}

TEST(SonyFocus, FrameSizeOrientationAndClamping) {
  Tags framed = base(3000, 1000);
  framed.emplace_back(8247, tiff::Value::undefined({200, 0, 100, 0, 1, 0}));
  auto p = decode(framed);
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(p->rect.x1 - p->rect.x0, 200.0 / 6000, 1e-12);
  EXPECT_NEAR(p->rect.y1 - p->rect.y0, 100.0 / 4000, 1e-12);
  Tags zero_tail = base(3000, 1000);
  zero_tail.emplace_back(8247, tiff::Value::undefined({200, 0, 100, 0, 0, 0}));
  EXPECT_NEAR(decode(zero_tail)->rect.x1 - decode(zero_tail)->rect.x0, 0.02, 1e-12);

  auto rotated = decode(base(1000, 1000), geom::Orientation::Rotate90);
  ASSERT_TRUE(rotated.has_value());
  EXPECT_LT(rotated->rect.x0, rotated->rect.x1);
  EXPECT_LT(rotated->rect.y0, rotated->rect.y1);
  EXPECT_NEAR((rotated->rect.x0 + rotated->rect.x1) / 2, 1.0 - 0.25, 1e-12);
  EXPECT_NEAR((rotated->rect.y0 + rotated->rect.y1) / 2, 1.0 / 6, 1e-12);

  auto edge = decode(base(0, 2000 + 1));
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->rect.x0, 0.0);
}

// A stream whose EXIF maker note is a headerless Sony directory with the
// focus location (offsets count from the stream start, as in the files).
std::vector<std::uint8_t> sony_stream(const std::string& make, const std::string& model) {
  auto build = [&](const std::vector<std::uint8_t>& note) {
    return meta::testing::tiff_stream({{271, meta::testing::ascii(make)}, {272, meta::testing::ascii(model)}},
                                      {{37500, tiff::Value::undefined(note)}});
  };
  std::vector<std::uint8_t> note(46, 0);
  const auto probe = tiff::Tiff::parse(build(note));
  const std::uint64_t at = probe->exif()->get(37500)->offset;
  auto put16 = [&](std::size_t i, std::uint32_t v) { io::store_uint(note.data() + i, v, 2, io::ByteOrder::Little); };
  auto put32 = [&](std::size_t i, std::uint32_t v) { io::store_uint(note.data() + i, v, 4, io::ByteOrder::Little); };
  put16(0, 2);
  put16(2, 8219), put16(4, 3), put32(6, 1), put16(10, 3);
  put16(14, 8231), put16(16, 4), put32(18, 4), put32(22, static_cast<std::uint32_t>(at + 30));
  put32(26, 0);
  put32(30, 6000), put32(34, 4000), put32(38, 1500), put32(42, 1000);
  auto stream = build(note);
  EXPECT_EQ(tiff::Tiff::parse(stream)->exif()->get(37500)->offset, at);
  return stream;
}

TEST(SonyFocus, ReadChecksTheCamera) {
  auto focus_of = [](std::string make, std::string model) { return exif::read_exif(sony_stream(make, model)).focus; };
  auto p = focus_of("sOnY corporation", "  ILCE-1 ");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->mode, "AF-C");
  EXPECT_NEAR(p->rect.x0, 0.25 - 0.01, 1e-12);
  EXPECT_TRUE(focus_of("SONY", "ILCE-7SM3").has_value());
  EXPECT_FALSE(focus_of("Canon", "ILCE-1").has_value());
  EXPECT_FALSE(focus_of("SONY", "ILCE-1M2").has_value());
}

TEST(SonyFocus, CameraSupported) {
  EXPECT_TRUE(camera_supported("sony ILCE-7SM3"));
  EXPECT_TRUE(camera_supported("SONY  ILCE-1 "));
  EXPECT_FALSE(camera_supported("SONYILCE-1"));
  EXPECT_FALSE(camera_supported("Sony ILCE-7M3"));
  EXPECT_FALSE(camera_supported("son"));
  EXPECT_EQ(decoder_tag(), "sony-v1:ILCE-1,ILCE-7SM3");
}

FocusPoint at(geom::Rect r) { return FocusPoint{r, std::nullopt, std::nullopt, std::nullopt}; }

TEST(FocusPointValue, WordsAndSanitize) {
  FocusPoint p{{0.5, 0.6, 0.1, 0.2}, std::string("AF-C"), std::nullopt, std::string("Lock On AF")};
  EXPECT_EQ(p.words(), (std::vector<std::string>{"AF-C", "Lock On AF"}));
  p.area = "";
  EXPECT_EQ(p.words().size(), 2u);
  auto s = FocusPoint::sanitized(p);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->rect, (geom::Rect{0.1, 0.2, 0.5, 0.6}));
  EXPECT_EQ(FocusPoint::sanitized(at({-0.5, 0.2, 1.5, 0.4}))->rect, (geom::Rect{0, 0.2, 1, 0.4}));
  EXPECT_FALSE(FocusPoint::sanitized(at({0.1, 0.2, 0.1, 0.4})).has_value());
  EXPECT_FALSE(FocusPoint::sanitized(at({NAN, 0.2, 0.3, 0.4})).has_value());
  EXPECT_FALSE(FocusPoint::sanitized(at({1.2, 0.2, 1.5, 0.4})).has_value());
}

TEST(SonyFocus, NameTables) {
  EXPECT_EQ(focus_mode_name(7), "AF-D");
  EXPECT_FALSE(focus_mode_name(1));
  EXPECT_FALSE(focus_mode_name(8));
  EXPECT_EQ(area_setting_name(13), "Custom AF Area");
  EXPECT_FALSE(area_setting_name(14));
  EXPECT_EQ(area_used_name(21), "Human Eye Tracking");
  EXPECT_FALSE(area_used_name(16));
  EXPECT_FALSE(area_used_name(22));
}

}  // namespace
}  // namespace osprane::meta::focus
