#include "gpu/develop.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "gpu/gpu.h"
#include "gpu/testing/shared_gpu.h"
#include "pipeline/lut.h"

namespace osprane::gpu {
namespace {

using develop::settings::DevelopSettings;
using pipeline::RenderRequest;
using raster::Image;
using raster::Rgb;

pipeline::SharedImage ramp(std::size_t w, std::size_t h) {
  return std::make_shared<Image<Rgb>>(raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    return Rgb{0.05f + 0.01f * static_cast<float>(x), 0.1f + 0.01f * static_cast<float>(y), 0.2f};
  }));
}

RenderRequest box(std::uint64_t w, std::uint64_t h) {
  RenderRequest r;
  r.width = w;
  r.height = h;
  r.exact = true;
  return r;
}

TEST(GpuDevelop, RequestsTheGpuServes) {
  RenderRequest r = box(10, 10);
  EXPECT_TRUE(handles(r));
  r.kind = pipeline::RenderKind::Rgb16;
  EXPECT_FALSE(handles(r));
  r = box(10, 10);
  r.overlay = pipeline::Overlay{pipeline::Overlay::HdrRange{}};
  EXPECT_FALSE(handles(r));
}

TEST(GpuDevelop, JobGate) {
  DevelopSettings s;
  const RenderRequest r = box(10, 10);
  EXPECT_TRUE(job_may_use_gpu(true, s, r));
  EXPECT_FALSE(job_may_use_gpu(false, s, r));
  develop::settings::Mask m;
  m.refine = 20;
  m.visible = false;
  s.masks.push_back(m);
  EXPECT_TRUE(job_may_use_gpu(true, s, r));  // a hidden mask's refinement does not count
  s.masks[0].visible = true;
  EXPECT_FALSE(job_may_use_gpu(true, s, r));
  DevelopSettings lut;
  pipeline::lut::register_profile("lut:test.gpu.gate", std::make_shared<pipeline::lut::Lut3d>());
  lut.profile.id = "lut:test.gpu.gate";
  EXPECT_FALSE(job_may_use_gpu(true, lut, r));
  pipeline::lut::unregister_profile("lut:test.gpu.gate");
}

// The path every machine here takes: the only adapter is a software one, so
// the render is declined with the adapter's text, logged once.
TEST(GpuDevelop, SoftwareAdapterDeclines) {
  OSPRANE_NEED_GPU(gpu);
  if (gpu->info().type != vk::DeviceType::Cpu) GTEST_SKIP() << "a hardware adapter is present";
  std::mutex mutex;
  std::vector<std::string> lines;
  base::LogSink previous = base::set_log_sink([&](base::LogLevel, std::string_view, std::string_view text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  }, base::LogLevel::Warn);
  const auto src = ramp(20, 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(try_render(src, {}, DevelopSettings{}, box(20, 10), nullptr).kind, Outcome::Kind::Declined);
  base::set_log_sink(std::move(previous), base::LogLevel::Warn);
  const std::string text = "software adapter (" + gpu->info().name + ") skipped: the CPU pipeline is faster";
  EXPECT_EQ(unavailable_reason(), text);
  EXPECT_TRUE(ready());
  EXPECT_FALSE(available());
  EXPECT_EQ(adapter_name(), std::nullopt);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "gpu: rendering on the CPU: " + text), 1);
}

// These switch the GPU off for the rest of the process; each runs in its own.
bool break_tests() { return std::getenv("OSPRANE_GPU_BREAK_TESTS") != nullptr; }

TEST(GpuBroken, PanicSwitchesTheGpuOff) {
  if (!break_tests()) GTEST_SKIP() << "runs in its own process";
  OSPRANE_NEED_GPU(gpu);
  const auto got = try_render_on(*gpu, ramp(20, 10), {}, DevelopSettings{}, box(20, 10), nullptr,
                                 [](ctx::Gpu&) { throw std::runtime_error("boom"); });
  ASSERT_EQ(got.kind, Outcome::Kind::Fallback);
  EXPECT_EQ(got.reason, "a GPU render panicked; the GPU is not used again");
  EXPECT_FALSE(enabled());
  EXPECT_EQ(unavailable_reason(), "stopped after a GPU failure: a GPU render panicked");
  EXPECT_EQ(try_render_on(*gpu, ramp(20, 10), {}, DevelopSettings{}, box(20, 10), nullptr).kind,
            Outcome::Kind::Declined);
}

TEST(GpuBroken, ContractFailureIsAPanic) {
  if (!break_tests()) GTEST_SKIP() << "runs in its own process";
  OSPRANE_NEED_GPU(gpu);
  const auto got = try_render_on(*gpu, ramp(20, 10), {}, DevelopSettings{}, box(20, 10), nullptr,
                                 [](ctx::Gpu&) { base::contract_fail("broken precondition"); });
  EXPECT_EQ(got.reason, "a GPU render panicked; the GPU is not used again");
}

TEST(GpuBroken, BreakByAnotherThreadDropsTheImage) {
  if (!break_tests()) GTEST_SKIP() << "runs in its own process";
  OSPRANE_NEED_GPU(gpu);
  const auto got = try_render_on(*gpu, ramp(20, 10), {}, DevelopSettings{}, box(20, 10), nullptr,
                                 [](ctx::Gpu&) { mark_broken("device lost (injected)"); });
  ASSERT_EQ(got.kind, Outcome::Kind::Fallback);
  EXPECT_EQ(got.reason, "device failure during the render: stopped after a GPU failure: device lost (injected)");
}

}  // namespace
}  // namespace osprane::gpu
