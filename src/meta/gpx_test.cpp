#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/shared_data.h"
#include "meta/gpx.h"
#include "meta/internal/testing_util.h"

namespace osprane::meta::gpx {
namespace {

std::string doc(std::string_view segments, std::string_view root = "gpx") {
  return "<?xml version=\"1.0\"?><" + std::string(root) + " xmlns=\"http://www.topografix.com/GPX/1/1\"><trk>" +
         std::string(segments) + "</trk></" + std::string(root) + ">";
}

std::string pt(std::string_view lat, std::string_view lon, std::string_view time, std::string_view ele = "") {
  std::string s = "<trkpt lat=\"" + std::string(lat) + "\" lon=\"" + std::string(lon) + "\">";
  if (!ele.empty()) s += "<ele>" + std::string(ele) + "</ele>";
  if (!time.empty()) s += "<time>" + std::string(time) + "</time>";
  return s + "</trkpt>";
}

Tracklog parse_ok(const std::string& text) {
  auto r = parse_gpx(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return r ? *r : Tracklog{};
}

TEST(GpxReading, RootAndStructureErrors) {
  EXPECT_EQ(parse_gpx("<kml><gpx><trk><trkseg>" + pt("1", "2", "2024-05-01T10:00:00Z") + "</trkseg></trk></gpx></kml>")
                .error()
                .display(),
            "not a GPX file (no <gpx> element)");
  EXPECT_TRUE(parse_gpx("<g:gpx xmlns:g=\"x\"></g:gpx>").has_value());
  EXPECT_EQ(parse_gpx("<gpx><trk><trkseg>").error().display(), "malformed GPX: unclosed GPX elements");
  auto mismatch = parse_gpx("<gpx><trk></trkseg></gpx>");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), GpxError::Kind::Malformed);
  std::string deep = "<gpx>";
  for (int i = 0; i < 63; ++i) deep += "<a>";
  EXPECT_TRUE(parse_gpx(deep).error().kind() == GpxError::Kind::Malformed);  // 64 open: reading continues
  EXPECT_EQ(parse_gpx(deep + "<a>").error().display(), "GPX file too large or too deeply nested");
}

TEST(GpxReading, PointsAreCheckedAndSorted) {
  const Tracklog log = parse_ok(doc(
      "<trkseg>" + pt("1", "1", "2024-05-01") + pt("2", "2", "2024-05-01T10:00:00+02:00", "12.5") +
      pt("91", "0", "2024-05-01T09:00:00Z") + pt("0", "-180.5", "2024-05-01T09:00:00Z") +
      pt("-90", "180", "2024-05-01T07:00:00Z") + pt("x", "1", "2024-05-01T07:00:00Z") +
      "<trkpt lat=\"5\" lon=\"5\"/>" + pt("3", "3", "2024-05-01T07:00:00.500Z") + pt("4", "4", "2024-05-01T07:00:00.5Z") +
      "</trkseg>"));
  ASSERT_EQ(log.points.size(), 4u);
  EXPECT_EQ(log.points[0].lat, -90);
  EXPECT_EQ(log.points[1].lat, 3);  // equal times keep document order
  EXPECT_EQ(log.points[2].lat, 4);
  EXPECT_EQ(log.points[3].lat, 2);
  EXPECT_DOUBLE_EQ(log.points[3].time, *parse_time("2024-05-01T08:00:00Z"));
  EXPECT_EQ(log.points[3].ele, 12.5);
  EXPECT_DOUBLE_EQ(log.points[1].time - log.points[0].time, 0.5);
}

TEST(GpxReading, SegmentsThatContributeGetTheirOwnNumber) {
  const Tracklog log = parse_ok(doc("<trkseg>" + pt("1", "1", "2024-01-01T00:00:00Z") + "</trkseg><trkseg></trkseg>" +
                                    "<trkseg>" + pt("2", "2", "2024-01-01T00:00:10Z") + "</trkseg>"));
  ASSERT_EQ(log.points.size(), 2u);
  EXPECT_EQ(log.points[0].segment, 0u);
  EXPECT_EQ(log.points[1].segment, 1u);
}

TEST(GpxLocate, InterpolatesWithinASegmentAndFallsBackToNearest) {
  Tracklog one{{{0, 10, 20, 100.0, 0}, {10, 20, 40, std::nullopt, 0}}};
  auto mid = one.locate(5, 600);
  ASSERT_TRUE(mid.has_value());
  EXPECT_DOUBLE_EQ(mid->lat, 15);
  EXPECT_DOUBLE_EQ(mid->lon, 30);
  EXPECT_EQ(mid->ele, 100.0);
  EXPECT_FALSE(mid->nearest);
  Tracklog two{{{0, 10, 20, std::nullopt, 0}, {10, 20, 40, std::nullopt, 1}}};
  auto tie = two.locate(5, 600);
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->lat, 10);
  EXPECT_TRUE(tie->nearest);
  EXPECT_EQ(two.locate(7, 600)->lat, 20);
  EXPECT_EQ(one.locate(-5, 600)->lat, 10);
  EXPECT_TRUE(one.locate(-5, 600)->nearest);
  EXPECT_FALSE(one.locate(-700, 600).has_value());
  EXPECT_TRUE(one.locate(5, 5)->nearest);  // too far apart to interpolate, the nearer point is close enough
  EXPECT_FALSE(one.locate(5, 4).has_value());
  EXPECT_FALSE(one.locate(std::nan(""), 600).has_value());
  EXPECT_FALSE(Tracklog{}.locate(0, 600).has_value());
  auto exact = one.locate(10, 0);
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->nearest);
  Tracklog same_time{{{5, 1, 1, std::nullopt, 0}, {5, 2, 2, std::nullopt, 0}}};
  EXPECT_EQ(same_time.locate(5, 0)->lat, 1);
}

TEST(GpxLocate, AcrossTheAntimeridian) {
  Tracklog log{{{0, 0, 179, std::nullopt, 0}, {100, 0, -179, std::nullopt, 0}}};
  EXPECT_DOUBLE_EQ(log.locate(50, 600)->lon, 180);
  EXPECT_DOUBLE_EQ(log.locate(75, 600)->lon, -179.5);
  Tracklog west{{{0, 0, -179, std::nullopt, 0}, {100, 0, 179, std::nullopt, 0}}};
  EXPECT_DOUBLE_EQ(west.locate(75, 600)->lon, 179.5);
  EXPECT_DOUBLE_EQ(west.locate(25, 600)->lon, -179.5);
}

// Positions worked out by hand from the points of a real track file.
TEST(GpxLocate, SharedTrackMatchesHandComputedPositions) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto bytes = meta::testing::read_file(data / "gpx/exiftool_Geotag.gpx");
  auto log = parse_gpx(std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(log.has_value()) << log.error().display();
  ASSERT_EQ(log->points.size(), 9u);
  const TrackPoint& a = log->points[0];
  const TrackPoint& b = log->points[1];
  const double t = a.time + (b.time - a.time) * 0.25;
  auto fix = log->locate(t, 3600);
  ASSERT_TRUE(fix.has_value());
  EXPECT_NEAR(fix->lat, a.lat + 0.25 * (b.lat - a.lat), 1e-12);
  EXPECT_NEAR(fix->lon, a.lon + 0.25 * (b.lon - a.lon), 1e-12);
}

TEST(GpxReading, SharedFilesRead) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  for (const auto& entry : std::filesystem::directory_iterator(data / "gpx")) {
    if (entry.path().extension() != ".gpx") continue;
    const auto bytes = meta::testing::read_file(entry.path());
    auto log = parse_gpx(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(log.has_value()) << entry.path() << ": " << (log ? "" : log.error().display());
  }
}

}  // namespace
}  // namespace osprane::meta::gpx
