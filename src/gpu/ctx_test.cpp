#include "gpu/ctx.h"

#include <bit>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/contract.h"
#include "base/log.h"
#include "base/testing/log_capture.h"
#include "gpu/gpu.h"
#include "gpu/testing/shared_gpu.h"

namespace osprane::gpu::ctx {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

TEST(GpuLimits, ParsesTheSettingAndSaturates) {
  const std::uint64_t max = UINT64_MAX;
  const struct {
    const char* text;
    std::optional<LimitsCap> want;
  } cases[] = {
      {"64MiB", LimitsCap{64 * kMiB, 128 * kMiB}},
      {" 64 mb ", LimitsCap{64 * kMiB, 128 * kMiB}},
      {"+64", LimitsCap{64 * kMiB, 128 * kMiB}},
      {"64", LimitsCap{64 * kMiB, 128 * kMiB}},
      {"64mibmib", LimitsCap{64 * kMiB, 128 * kMiB}},
      {"0", LimitsCap{kMiB, 2 * kMiB}},
      {"DEFAULT", LimitsCap{128 * kMiB, 256 * kMiB}},
      {"webgpu", LimitsCap{128 * kMiB, 256 * kMiB}},
      {"downlevel", LimitsCap{128 * kMiB, 256 * kMiB}},
      // n MiB would wrap round to a small or zero limit in 64 bits.
      {"17592186044416", LimitsCap{max, max}},
      {"8796093022208", LimitsCap{max / 2 + 1, max}},
      {"18446744073709551615", LimitsCap{max, max}},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"64 GB", std::nullopt},
      {"", std::nullopt},
      {"++64", std::nullopt},
      {"6 4", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_limits(c.text), c.want) << c.text;
}

TEST(GpuGroups, RoundUpAndNeverZero) {
  EXPECT_EQ(groups2(0, 0, 16, 16), (Groups{1, 1, 1}));
  EXPECT_EQ(groups2(17, 16, 16, 16), (Groups{2, 1, 1}));
  EXPECT_EQ(groups2(1000, 667, 64, 4), (Groups{16, 167, 1}));
}

TEST(GpuContext, SoftwareAdapterIsRefusedWithoutTheTestSwitch) {
  if (!testing::shared_gpu()) GTEST_SKIP() << "no Vulkan device on this machine";
  if (testing::shared_gpu()->info().type != vk::DeviceType::Cpu) GTEST_SKIP() << "a hardware adapter is present";
  osprane::testing::LogCapture logs;
  const auto made = Gpu::create(backend::kCompiled, false);
  ASSERT_FALSE(made.has_value());
  const std::string name = testing::shared_gpu()->info().name;
  EXPECT_EQ(made.error(), "software adapter (" + name + ") skipped: the CPU pipeline is faster");
  EXPECT_EQ(logs.messages("osprane_gpu::ctx"),
            std::vector<std::string>{"gpu: only a software adapter (" + name + "), using the CPU pipeline"});
}

TEST(GpuContext, BufferLimitAndPlaceholder) {
  OSPRANE_NEED_GPU(gpu);
  ASSERT_FALSE(failed());
  {
    Buf zero = gpu->buffer(0);
    EXPECT_EQ(zero.raw().size(), 4u);
    EXPECT_EQ(zero.len(), 0u);
  }
  const std::uint64_t largest = gpu->largest_buffer();
  if (largest <= (256ull << 20)) {
    // The largest buffer itself is made only where that is cheap.
    {
      Buf exact = gpu->buffer(largest / 4);
      EXPECT_EQ(exact.raw().size(), largest);
      EXPECT_FALSE(failed());
    }
    gpu->trim(0);
  }
  if (largest / 4 < (1ull << 31)) {
    Buf over = gpu->buffer(largest / 4 + 1);
    EXPECT_EQ(over.raw().size(), 16u);
    EXPECT_EQ(over.raw().label(), "placeholder");
    const auto f = take_failure();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, FailureKind::TooLarge);
    EXPECT_EQ(f->message, "a " + std::to_string((largest + 4 + kMiB - 1) / kMiB) + " MiB buffer exceeds the device's " +
                              std::to_string(largest / kMiB) + " MiB storage-buffer limit");
  }
  EXPECT_FALSE(failed());
}

TEST(GpuContext, UploadRunAndReadBack) {
  OSPRANE_NEED_GPU(gpu);
  const std::size_t n = 1000;
  std::vector<std::uint32_t> words(n);
  for (std::size_t i = 0; i < n; ++i) words[i] = std::bit_cast<std::uint32_t>(static_cast<float>(i) - 500.0f);
  RenderScope scope(*gpu);
  auto scopes = ErrorScopes::push(gpu->device());
  Buf p = gpu->upload(words);
  Buf pre = gpu->buffer(2 * n);
  vk::CommandEncoder enc = gpu->device().create_command_encoder();
  const std::uint32_t params[] = {static_cast<std::uint32_t>(n)};
  const Buf* bufs[] = {&p, nullptr, nullptr, &pre};
  gpu->run(enc, "guided_pre", params, bufs, {4, 1, 1});
  const auto out = gpu->finish_and_read<float>(std::move(enc), pre, 2 * n);
  EXPECT_FALSE(scopes.pop().has_value());
  ASSERT_FALSE(take_failure().has_value());
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(i) - 500.0f;
    ASSERT_EQ(out[2 * i], v);
    ASSERT_EQ(out[2 * i + 1], v * v);
  }
}

TEST(GpuContext, NewBuffersReadZerosEvenFromThePool) {
  OSPRANE_NEED_GPU(gpu);
  const std::size_t n = 4096;
  Buf b = gpu->buffer(n);
  vk::CommandEncoder enc = gpu->device().create_command_encoder();
  for (float v : gpu->finish_and_read<float>(std::move(enc), b, n)) ASSERT_EQ(v, 0.0f);
}

TEST(GpuContext, FailuresStopWorkAndReadbacksGiveZeros) {
  OSPRANE_NEED_GPU(gpu);
  const std::uint64_t before = allocated_bytes();
  Buf b = gpu->upload(std::vector<std::uint32_t>(16, 0x3f800000u));
  vk::CommandEncoder enc = gpu->device().create_command_encoder();
  const Buf* bufs[] = {&b, &b};
  gpu->run(enc, "no_such_kernel", {}, bufs, {1, 1, 1});
  EXPECT_EQ(take_failure(), (Failure{FailureKind::Device, "unknown kernel no_such_kernel"}));
  fail(FailureKind::Suspect, "first");
  fail(FailureKind::Device, "second");
  for (float v : gpu->finish_and_read<float>(std::move(enc), b, 16)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(take_failure(), (Failure{FailureKind::Suspect, "first"}));
  vk::CommandEncoder enc2 = gpu->device().create_command_encoder();
  EXPECT_THROW(gpu->run(enc2, "guided_pre", {}, bufs, {1, 1, 1}), base::ContractFailure);  // wrong binding count
  EXPECT_THROW((void)gpu->finish_and_read<float>(std::move(enc2), b, 17), base::ContractFailure);
  EXPECT_GE(allocated_bytes(), before);
}

TEST(GpuContext, PoolTakesTheBestFitAndTrimsTheOldest) {
  OSPRANE_NEED_GPU(gpu);
  gpu->trim(0);
  {
    Buf a = gpu->buffer(250), b = gpu->buffer(300), c = gpu->buffer(325);  // 1000, 1200, 1300 bytes
  }
  EXPECT_EQ(gpu->pool_sizes(), (std::vector<std::uint64_t>{1300, 1200, 1000}));
  {
    Buf x = gpu->buffer(250);
    EXPECT_EQ(x.raw().size(), 1000u);
    Buf y = gpu->buffer(275);  // 1100 bytes: at most 1375 fits
    EXPECT_EQ(y.raw().size(), 1200u);
  }
  gpu->trim(0);
  {
    Buf big = gpu->buffer(350);  // 1400 bytes
  }
  {
    Buf z = gpu->buffer(275);
    EXPECT_EQ(z.raw().size(), 1100u);
  }
  gpu->trim(0);
  const std::uint64_t limit = pool_limit();
  set_pool_limit(3000);
  {
    Buf a = gpu->buffer(250), b = gpu->buffer(250), c = gpu->buffer(250), d = gpu->buffer(250);
  }
  EXPECT_EQ(gpu->pool_sizes().size(), 3u);
  EXPECT_LE(pooled_bytes(), 3000u);
  set_pool_limit(limit);
  gpu->trim(0);
  EXPECT_EQ(pooled_bytes(), 0u);
}

TEST(GpuContext, BuffersGivenBackInARenderWaitForSubmissionOrTheScopeEnd) {
  OSPRANE_NEED_GPU(gpu);
  gpu->trim(0);
  {
    RenderScope outer(*gpu);
    {
      RenderScope inner(*gpu);
      { Buf a = gpu->buffer(100); }
      EXPECT_EQ(retired_bytes(), 400u);
    }
    EXPECT_EQ(retired_bytes(), 400u);  // nested scopes flush only at the outermost end
    EXPECT_TRUE(gpu->pool_sizes().empty());
  }
  EXPECT_EQ(retired_bytes(), 0u);
  EXPECT_EQ(gpu->pool_sizes(), std::vector<std::uint64_t>{400});
  gpu->trim(0);
  {
    RenderScope scope(*gpu);
    { Buf a = gpu->buffer(100); }
    gpu->submit({});
    EXPECT_EQ(retired_bytes(), 0u);
    EXPECT_EQ(gpu->pool_sizes(), std::vector<std::uint64_t>{400});
  }
  gpu->trim(0);
  // Another thread's submission does not flush this thread's retired list.
  {
    RenderScope scope(*gpu);
    { Buf a = gpu->buffer(100); }
    std::thread([&] { gpu->submit({}); }).join();
    EXPECT_EQ(retired_bytes(), 400u);
    EXPECT_TRUE(gpu->pool_sizes().empty());
  }
  gpu->trim(0);
}

TEST(GpuContext, PooledBuffersAreLentOrDestroyedOnlyAfterTheirWork) {
  OSPRANE_NEED_GPU(gpu);
  gpu->trim(0);
  const std::size_t n = 1 << 18;
  const auto record = [&] {
    vk::CommandEncoder enc = gpu->device().create_command_encoder();
    Buf src = gpu->buffer(n);
    Buf dst = gpu->buffer(n);
    const std::uint32_t params[] = {256, static_cast<std::uint32_t>(n / 256), 1, 40, 16};
    const Buf* bufs[] = {&src, &dst};
    gpu->run(enc, "box_h", params, bufs, {4, static_cast<std::uint32_t>(n / 256 / 4), 1});
    vk::CommandBuffer cb = enc.finish();
    gpu->submit(std::span(&cb, 1));
  };
  for (int i = 0; i < 4; ++i) {
    record();
    // Whatever the pool lends now is no longer named by running work.
    Buf again = gpu->buffer(n);
    EXPECT_TRUE(again.raw().idle());
  }
  // Trimmed while the work may still run: the device objects live on until
  // the fences signal (the validation-layer run checks no buffer in use is
  // destroyed).
  record();
  gpu->trim(0);
  EXPECT_TRUE(gpu->device().poll(true, std::chrono::seconds(60)).has_value());
  EXPECT_EQ(pooled_bytes(), 0u);
}

TEST(GpuContext, ErrorScopesCatchAnOverLimitBufferOnTheirThreadOnly) {
  OSPRANE_NEED_GPU(gpu);
  auto scopes = ErrorScopes::push(gpu->device());
  std::optional<Failure> other;
  std::thread([&] {
    auto mine = ErrorScopes::push(gpu->device());
    // Past the device's own size limit: our check, a validation error.
    (void)gpu->device().create_buffer("too big", gpu->device().limits().max_buffer_size + 4, vk::usage::kStorage);
    other = mine.pop();
  }).join();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->kind, FailureKind::Device);
  EXPECT_TRUE(other->message.starts_with("device error: buffer \"too big\""));
  EXPECT_FALSE(scopes.pop().has_value());
  // Too many workgroups is a validation error.
  auto again = ErrorScopes::push(gpu->device());
  Buf a = gpu->buffer(16), b = gpu->buffer(16);
  vk::CommandEncoder enc = gpu->device().create_command_encoder();
  const Buf* bufs[] = {&a, &b};
  const std::uint32_t params[] = {1, 1, 1, 0, 16};
  gpu->run(enc, "box_h", params, bufs, {gpu->device().limits().max_compute_workgroups_per_dimension + 1, 1, 1});
  const auto f = again.pop();
  ASSERT_TRUE(f.has_value());
  EXPECT_NE(f->message.find("workgroup count"), std::string::npos);
}

TEST(GpuContext, IsolatedWorkSeesOnlyItsOwnThreadsFailure) {
  fail(FailureKind::Suspect, "outer");
  bool seen = false;
  isolated([&] { seen = failed(); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(take_failure(), (Failure{FailureKind::Suspect, "outer"}));
}

// Both of these mark the process's GPU broken, so each runs in a process of
// its own (OSPRANE_GPU_BREAK_TESTS, see CMakeLists.txt).
TEST(GpuContextZ, AnInjectedDeviceLossIsReportedOnce) {
  if (!std::getenv("OSPRANE_GPU_BREAK_TESTS")) GTEST_SKIP() << "runs in its own process";
  if (!testing::shared_gpu()) GTEST_SKIP() << "no Vulkan device on this machine";
  auto made = Gpu::create(backend::kCompiled, true);
  ASSERT_TRUE(made.has_value()) << made.error();
  osprane::testing::LogCapture logs;
  (*made)->device().lose_for_testing();
  (*made)->device().lose_for_testing();
  const auto lines = logs.messages("osprane_gpu::ctx");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "gpu: device lost (Unknown): the device was lost (injected)");
  EXPECT_TRUE(broken());
  // Work after the loss is skipped and reads back zeros.
  Buf b = (*made)->buffer(8);
  vk::CommandEncoder enc = (*made)->device().create_command_encoder();
  for (float v : (*made)->finish_and_read<float>(std::move(enc), b, 8)) EXPECT_EQ(v, 0.0f);
  const auto f = take_failure();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind, FailureKind::Device);
}

TEST(GpuContextZ, AnErrorOutsideAScopeMarksTheGpuBroken) {
  if (!std::getenv("OSPRANE_GPU_BREAK_TESTS")) GTEST_SKIP() << "runs in its own process";
  OSPRANE_NEED_GPU(gpu);
  osprane::testing::LogCapture logs;
  (void)gpu->device().create_buffer("odd", 6, vk::usage::kStorage);
  EXPECT_TRUE(broken());
  ASSERT_TRUE(broken_reason().has_value());
  // The first reason stays.
  const std::string first = *broken_reason();
  EXPECT_TRUE(first.starts_with("device error: buffer \"odd\"") || first.starts_with("device lost (Unknown)")) << first;
  mark_broken("later");
  EXPECT_EQ(broken_reason(), first);
  EXPECT_FALSE(enabled());
  ASSERT_FALSE(logs.records().empty());
  EXPECT_EQ(logs.records()[0].level, base::LogLevel::Error);
  EXPECT_TRUE(logs.records()[0].message.starts_with("gpu: buffer \"odd\""));
}

}  // namespace
}  // namespace osprane::gpu::ctx
