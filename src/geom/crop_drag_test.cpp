#include "geom/crop_drag.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/values.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;
using osprane::testing::kInf;
constexpr double kImageW = 6000;
constexpr double kImageH = 4000;
const CropGeometry kStart{{0.25, 0.25, 0.75, 0.75}, 0};

using Handle = CropHandle;

struct DragCase {
  const char* what;
  CropGeometry start;
  CropHandle handle;
  Point from, to;
  std::optional<double> aspect;
  Rect want;
};

void run_table(const DragCase* begin, const DragCase* end) {
  for (const DragCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->what);
    const CropGeometry got = drag_crop(c->start, c->handle, c->from, c->to, kImageW, kImageH, c->aspect);
    EXPECT_NEAR(got.rect.x0, c->want.x0, 1e-6);
    EXPECT_NEAR(got.rect.y0, c->want.y0, 1e-6);
    EXPECT_NEAR(got.rect.x1, c->want.x1, 1e-6);
    EXPECT_NEAR(got.rect.y1, c->want.y1, 1e-6);
    EXPECT_EQ(got.angle, c->start.angle);
    EXPECT_TRUE(CropGeometry::is_within_image(got, kImageW, kImageH));
  }
}

TEST(CropDrag, FreeAndMove) {
  const DragCase cases[] = {
      {"corner", kStart, Handle::bottomRight, {0.75, 0.75}, {0.8, 0.85}, {}, {0.25, 0.25, 0.8, 0.85}},
      {"corner stops at the border", kStart, Handle::bottomRight, {0.75, 0.75}, {1.2, 0.9}, {}, {0.25, 0.25, 1, 0.9}},
      {"edge stops short of the opposite edge", kStart, Handle::left, {0.25, 0.5}, {0.9, 0.5}, {},
       {4420.0 / 6000, 0.25, 0.75, 0.75}},
      {"move slides along the border", kStart, Handle::move, {0.5, 0.5}, {0.9, 0.6}, {}, {0.5, 0.35, 1, 0.85}},
      {"top-left corner", kStart, Handle::topLeft, {0.25, 0.25}, {0.1, 0.05}, {}, {0.1, 0.05, 0.75, 0.75}},
      {"top edge ignores horizontal movement", kStart, Handle::top, {0.5, 0.25}, {0.9, 0.2}, {}, {0.25, 0.2, 0.75, 0.75}},
      {"outside crop brought inside, move", {{0.5, 0.25, 1.2, 0.75}, 0}, Handle::move, {0.3, 0.3}, {0.3, 0.3}, {},
       {0.2921875, 0.25, 0.9921875, 0.75}},
      {"outside crop brought inside, edge", {{0.5, 0.25, 1.2, 0.75}, 0}, Handle::bottom, {0.3, 0.3}, {0.3, 0.3}, {},
       {0.2921875, 0.25, 0.9921875, 0.75}},
      {"turned crop corner", {{0.3, 0.3, 0.7, 0.7}, 10}, Handle::bottomRight, {0.7, 0.7}, {0.95, 0.95}, {},
       {0.3, 0.3, 0.95, 0.95}},
      {"turned crop move", {{0.3, 0.3, 0.7, 0.7}, 10}, Handle::move, {0.5, 0.5}, {0.9, 0.5}, {},
       {0.584204, 0.3, 0.984204, 0.7}},
  };
  run_table(std::begin(cases), std::end(cases));
}

TEST(CropDrag, FreeEdgeKeepsTheMinimumSize) {
  const CropGeometry got = drag_crop(kStart, Handle::left, {0.25, 0.5}, {0.9, 0.5}, kImageW, kImageH, std::nullopt);
  // 2 % of the shorter side, 80 pixels, before the right edge.
  EXPECT_NEAR(got.rect.x0, 0.736667, 1e-6);
  EXPECT_NEAR((got.rect.x1 - got.rect.x0) * kImageW, 80, 1e-9);
}

TEST(CropDrag, CornerStopsJustInsideTheBorder) {
  const CropGeometry got = drag_crop(kStart, Handle::bottomRight, {0.75, 0.75}, {1.2, 0.9}, kImageW, kImageH, std::nullopt);
  EXPECT_LE(got.rect.x1, 1.0);
  EXPECT_GT(got.rect.x1, 1.0 - 1e-14);
}

TEST(CropDrag, LockedAspect) {
  const DragCase cases[] = {
      {"corner", kStart, Handle::bottomRight, {0.75, 0.75}, {0.8, 0.85}, 1.5, {0.25, 0.25, 0.825, 0.825}},
      {"right edge grows both ways", kStart, Handle::right, {0.75, 0.5}, {0.85, 0.5}, 1.5, {0.25, 0.2, 0.85, 0.8}},
      {"top edge", kStart, Handle::top, {0.5, 0.25}, {0.5, 0}, 1.5, {0.125, 0, 0.875, 0.75}},
      {"edge slides along to stay inside", {{0.25, 0, 0.5, 0.25}, 0}, Handle::right, {0.5, 0.1}, {0.75, 0.1}, 1.5,
       {0.25, 0, 0.75, 0.5}},
      {"shrinks to the minimum width", kStart, Handle::bottomRight, {0.75, 0.75}, {0, 0}, 1.5, {0.25, 0.25, 0.27, 0.27}},
      {"aspect 100 used as 20", kStart, Handle::right, {0.75, 0.5}, {0.8, 0.5}, 100.0,
       {0.25, 0.479375, 0.8, 0.520625}},
      {"corner limited by the border", kStart, Handle::bottomRight, {0.75, 0.75}, {1.5, 1.2}, 1.5,
       {0.25, 0.25, 1, 1}},
      {"corner limited by the bottom border", kStart, Handle::bottomRight, {0.75, 0.75}, {0.8, 1.5}, 1.5,
       {0.25, 0.25, 0.25 + 4500.0 / 6000, 1}},
      {"top-left corner", kStart, Handle::topLeft, {0.25, 0.25}, {0.2, 0.2}, 1.5, {0.2, 0.2, 0.75, 0.75}},
      {"move ignores the aspect", kStart, Handle::move, {0.5, 0.5}, {0.4, 0.45}, 1.5, {0.15, 0.2, 0.65, 0.7}},
  };
  run_table(std::begin(cases), std::end(cases));
}

TEST(CropDrag, InvalidInputReturnsTheStart) {
  struct Case {
    const char* what;
    CropGeometry start;
    Point to;
    double w, h;
    std::optional<double> aspect;
  } cases[] = {
      {"zero width", {{0.5, 0.25, 0.5, 0.75}, 0}, {0.9, 0.9}, kImageW, kImageH, {}},
      {"reversed", {{0.75, 0.25, 0.25, 0.75}, 0}, {0.9, 0.9}, kImageW, kImageH, {}},
      {"aspect 0", kStart, {0.9, 0.9}, kImageW, kImageH, 0.0},
      {"negative aspect", kStart, {0.9, 0.9}, kImageW, kImageH, -1.5},
      {"infinite aspect", kStart, {0.9, 0.9}, kImageW, kImageH, kInf},
      {"infinite pointer", kStart, {kInf, 0.9}, kImageW, kImageH, {}},
      {"NaN pointer", kStart, {0.9, kNaN}, kImageW, kImageH, {}},
      {"NaN angle", {{0.25, 0.25, 0.75, 0.75}, kNaN}, {0.9, 0.9}, kImageW, kImageH, {}},
      {"NaN coordinate", {{0.25, kNaN, 0.75, 0.75}, 0}, {0.9, 0.9}, kImageW, kImageH, {}},
      {"zero width image", kStart, {0.9, 0.9}, 0, kImageH, {}},
      {"negative height image", kStart, {0.9, 0.9}, kImageW, -1, {}},
  };
  for (const auto& c : cases) {
    for (CropHandle handle : {Handle::bottomRight, Handle::right, Handle::move}) {
      const CropGeometry got = drag_crop(c.start, handle, {0.75, 0.75}, c.to, c.w, c.h, c.aspect);
      // Bit for bit, so a NaN start compares too.
      EXPECT_EQ(std::memcmp(&got, &c.start, sizeof got), 0) << c.what;
    }
  }
}

TEST(CropDrag, HandleNames) {
  const char* names[] = {"topLeft", "topRight", "bottomRight", "bottomLeft", "top",
                         "right",   "bottom",   "left",        "move"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(crop_handle_from_name(names[i]), static_cast<CropHandle>(i));
    EXPECT_EQ(crop_handle_from_number(i), static_cast<CropHandle>(i));
    EXPECT_EQ(crop_handle_name(static_cast<CropHandle>(i)), names[i]);
  }
  for (const char* bad : {"BottomLeft", "bottom-left", "", " bottomLeft", "bottomleft"}) {
    EXPECT_FALSE(crop_handle_from_name(bad).has_value()) << bad;
  }
  EXPECT_FALSE(crop_handle_from_number(9).has_value());
  EXPECT_FALSE(crop_handle_from_number(-1).has_value());
}

TEST(CropDrag, BisectRange) {
  EXPECT_EQ(bisect_range([](double) { return true; }), 1.0);
  EXPECT_EQ(bisect_range([](double) { return false; }), 0.0);
  const double t = bisect_range([](double t) { return t <= 0.3; });
  EXPECT_LE(t, 0.3);
  EXPECT_GT(t, 0.3 - 1e-14);
}

// Random drags of every handle, free and locked, on straight and turned
// crops: the result always stays inside the image and, when locked (and not
// moved), keeps the aspect.
TEST(CropDrag, PropertyStaysInsideAndKeepsAspect) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_real_distribution<double> pointer(-0.5, 1.5);
  std::uniform_real_distribution<double> log_aspect(-2, 2);
  const double angles[] = {0.0, 0.0, -0.0, 3.0, -12.5, 30.0, 44.0};
  const struct {
    double w, h;
  } sizes[] = {{6000, 4000}, {4000, 6000}, {1000, 1000}, {300, 2000}};
  int locked_checked = 0;
  for (int n = 0; n < 1500; ++n) {
    const auto size = sizes[n % 4];
    const double angle = angles[rng() % std::size(angles)];
    const CropGeometry start =
        crop_fit_angle(size.w, size.h, angle, std::exp(log_aspect(rng)));
    // Shrink and move the fitted crop a little so not every start is centred.
    const CropGeometry moved =
        drag_crop(start, Handle::move, {0.5, 0.5}, {pointer(rng), pointer(rng)}, size.w, size.h, std::nullopt);
    const auto handle = static_cast<CropHandle>(rng() % 9);
    const bool lock = rng() % 2 == 0;
    const double start_aspect =
        (moved.rect.x1 - moved.rect.x0) * size.w / ((moved.rect.y1 - moved.rect.y0) * size.h);
    const std::optional<double> aspect = lock ? std::optional(start_aspect) : std::nullopt;
    const Point from{unit(rng), unit(rng)};
    const Point to{pointer(rng), pointer(rng)};
    const CropGeometry got = drag_crop(moved, handle, from, to, size.w, size.h, aspect);
    ASSERT_TRUE(CropGeometry::is_within_image(got, size.w, size.h))
        << "handle " << crop_handle_name(handle) << " angle " << angle << " size " << size.w << "x" << size.h
        << " moved " << moved.rect.x0 << "," << moved.rect.y0 << "," << moved.rect.x1 << "," << moved.rect.y1
        << " inside " << CropGeometry::is_within_image(moved, size.w, size.h) << " got " << got.rect.x0 << ","
        << got.rect.y0 << "," << got.rect.x1 << "," << got.rect.y1 << " from " << from.x << "," << from.y
        << " to " << to.x << "," << to.y;
    ASSERT_LT(got.rect.x0, got.rect.x1);
    ASSERT_LT(got.rect.y0, got.rect.y1);
    EXPECT_EQ(got.angle, moved.angle);
    if (lock && start_aspect >= 0.05 && start_aspect <= 20) {
      const double got_aspect = (got.rect.x1 - got.rect.x0) * size.w / ((got.rect.y1 - got.rect.y0) * size.h);
      ASSERT_NEAR(got_aspect / start_aspect, 1.0, 1e-9) << "handle " << crop_handle_name(handle);
      ++locked_checked;
    }
  }
  EXPECT_GT(locked_checked, 500);
}

}  // namespace
}  // namespace osprane::geom
