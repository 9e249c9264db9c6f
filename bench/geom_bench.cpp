// Geometry hot paths: one pointer move of a locked-aspect crop drag (the UI
// recomputes it on every move, so it must stay well under 2 ms), and
// homography application per pixel, on points and on interval blocks.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "geom/crop_drag.h"
#include "geom/crop_geometry.h"
#include "geom/homography.h"

namespace {

using osprane::geom::CropGeometry;
using osprane::geom::CropHandle;
using osprane::geom::Homography;
using osprane::geom::Interval;
using osprane::geom::Point;

// A locked edge drag on a straightened crop that must slide along its edge:
// the costliest path (offset search plus width search).
void BM_DragCropLockedEdge(benchmark::State& state) {
  const CropGeometry start{{0.30, 0.05, 0.70, 0.45}, 8.0};
  for (auto _ : state) {
    CropGeometry got = osprane::geom::drag_crop(start, CropHandle::right, {0.70, 0.25}, {0.98, 0.25}, 6000,
                                                4000, 1.5);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_DragCropLockedEdge)->Unit(benchmark::kMicrosecond);

void BM_DragCropLockedCorner(benchmark::State& state) {
  const CropGeometry start{{0.25, 0.25, 0.75, 0.75}, 5.0};
  for (auto _ : state) {
    CropGeometry got = osprane::geom::drag_crop(start, CropHandle::bottomRight, {0.75, 0.75}, {1.1, 1.05},
                                                6000, 4000, 1.5);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_DragCropLockedCorner)->Unit(benchmark::kMicrosecond);

Homography sample_homography() {
  const std::array<Point, 4> src = {Point{0, 0}, Point{6000, 0}, Point{6000, 4000}, Point{0, 4000}};
  const std::array<Point, 4> dst = {Point{120, 80}, Point{5900, 10}, Point{6050, 3900}, Point{-40, 4020}};
  return *Homography::from_quads(src, dst);
}

// One output row of 4096 pixels mapped point by point.
void BM_HomographyApplyRow(benchmark::State& state) {
  const Homography h = sample_homography();
  std::vector<Point> out(4096);
  double y = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = Homography::apply(h, {static_cast<double>(i) + 0.5, y + 0.5});
    }
    benchmark::DoNotOptimize(out.data());
    y = y < 4000 ? y + 1 : 0;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(out.size()));
}
BENCHMARK(BM_HomographyApplyRow);

// Bounds of a 64 × 64 block, as the render pipeline evaluates per block.
void BM_HomographyApplyIntervalBlock(benchmark::State& state) {
  const Homography h = sample_homography();
  double x = 0;
  for (auto _ : state) {
    auto bounds = Homography::apply_real(h, Interval{x, x + 64}, Interval{1000, 1064});
    benchmark::DoNotOptimize(bounds);
    x = x < 5900 ? x + 64 : 0;
  }
}
BENCHMARK(BM_HomographyApplyIntervalBlock);

void BM_HomographyFromQuads(benchmark::State& state) {
  const std::array<Point, 4> src = {Point{0, 0}, Point{6000, 0}, Point{6000, 4000}, Point{0, 4000}};
  std::array<Point, 4> dst = {Point{120, 80}, Point{5900, 10}, Point{6050, 3900}, Point{-40, 4020}};
  for (auto _ : state) {
    auto h = Homography::from_quads(src, dst);
    benchmark::DoNotOptimize(h);
    dst[0].x += 1e-3;
  }
}
BENCHMARK(BM_HomographyFromQuads);

}  // namespace
