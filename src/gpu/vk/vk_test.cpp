#include "gpu/vk/vk.h"

#include <dlfcn.h>

#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace osprane::gpu::vk {
namespace {

// Keeps the software driver loaded to the end (see testing/shared_gpu.cpp).
[[maybe_unused]] const bool kDriverPinned = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) != nullptr;

constexpr const char* kDouble = R"(#version 450
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer P_ { uint P[]; };
layout(std430, binding = 1) readonly buffer A_ { float a[]; };
layout(std430, binding = 2) buffer D_ { float dst[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= P[0]) return;
  dst[i] = 2.0 * a[i] + 1.0;
}
)";

struct Fixture {
  Device device;
  BindGroupLayout layout;
  ComputePipeline pipeline;
};

// The first adapter, software ones included; skips when the machine has no
// Vulkan driver at all.
std::optional<Fixture> make(Limits* cap = nullptr) {
  auto instance = Instance::create({});
  if (!instance) return std::nullopt;
  auto adapter = instance->request_adapter();
  if (!adapter) return std::nullopt;
  Limits limits = adapter->limits();
  if (cap) limits = *cap;
  auto device = adapter->request_device("test", limits);
  if (!device) return std::nullopt;
  Fixture f{*device, {}, {}};
  f.layout = f.device.create_bind_group_layout(3);
  auto spirv = compile_glsl(kDouble);
  EXPECT_TRUE(spirv.has_value()) << spirv.error();
  f.pipeline = f.device.create_compute_pipeline("double", f.layout, *spirv);
  return f;
}

std::vector<float> read(const Device& device, CommandEncoder& encoder, const Buffer& src, std::size_t n) {
  Buffer staging = device.create_buffer("readback", 4 * n, usage::kMapRead | usage::kCopyDst);
  encoder.copy_buffer_to_buffer(src, 0, staging, 0, 4 * n);
  CommandBuffer cb = encoder.finish();
  device.submit(std::span(&cb, 1));
  std::promise<bool> mapped;
  staging.map_async([&](std::expected<void, std::string> r) { mapped.set_value(r.has_value()); });
  EXPECT_TRUE(device.poll(true, std::chrono::seconds(60)).has_value());
  EXPECT_TRUE(mapped.get_future().get());
  std::vector<float> out(n);
  std::memcpy(out.data(), staging.mapped().data(), 4 * n);
  staging.unmap();
  return out;
}

#define NEED_DEVICE(f)                                               \
  if (!(f)) GTEST_SKIP() << "no Vulkan device on this machine";

TEST(VkLayer, AdaptersAreRankedAndDescribed) {
  auto instance = Instance::create({});
  if (!instance) GTEST_SKIP() << instance.error();
  auto all = instance->adapters();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].info().type, all[i].info().type);
  for (const auto& a : all) {
    EXPECT_FALSE(a.info().name.empty());
    EXPECT_EQ(a.info().backend, "Vulkan");
    EXPECT_GT(a.limits().max_storage_buffer_binding_size, 0u);
  }
}

TEST(VkLayer, DispatchRoundTripAndZeroFilledBuffers) {
  auto f = make();
  NEED_DEVICE(f);
  const std::vector<std::uint32_t> params = {1000};
  std::vector<float> input(1000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) * 0.5f;
  std::vector<std::uint32_t> words(input.size());
  std::memcpy(words.data(), input.data(), 4 * input.size());
  const std::uint32_t storage = usage::kStorage | usage::kCopySrc | usage::kCopyDst;
  Buffer p = f->device.create_buffer_init("params", params, storage);
  Buffer a = f->device.create_buffer_init("a", words, storage);
  Buffer fresh = f->device.create_buffer("fresh", 4096, storage);
  Buffer dst = f->device.create_buffer("dst", 4 * 1000, storage);
  const Buffer bindings[] = {p, a, dst};
  BindGroup group = f->device.create_bind_group(f->layout, bindings);
  CommandEncoder enc = f->device.create_command_encoder();
  enc.dispatch(f->pipeline, group, 16, 1, 1);
  const auto out = read(f->device, enc, dst, 1000);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 2.0f * input[i] + 1.0f) << i;
  CommandEncoder enc2 = f->device.create_command_encoder();
  for (float v : read(f->device, enc2, fresh, 1024)) ASSERT_EQ(v, 0.0f);
  EXPECT_TRUE(dst.idle());
}

TEST(VkLayer, OwnChecksRaiseValidationErrorsInTheScopeOfTheirThread) {
  auto f = make();
  NEED_DEVICE(f);
  std::vector<std::string> uncaptured;
  f->device.set_uncaptured_error_callback([&](const Error& e) { uncaptured.push_back(e.message); });
  const std::uint32_t storage = usage::kStorage | usage::kCopySrc | usage::kCopyDst;
  Buffer p = f->device.create_buffer("p", 4, storage);
  Buffer small = f->device.create_buffer("small", 16, storage);
  Buffer other = f->device.create_buffer("other", 16, storage);
  struct Case {
    const char* what;
    std::function<void(CommandEncoder&)> act;
  };
  const std::uint32_t most = f->device.limits().max_compute_workgroups_per_dimension;
  const Buffer three[] = {p, small, other};
  const Buffer two[] = {p, small};
  const Case cases[] = {
      {"too many groups", [&](CommandEncoder& e) { e.dispatch(f->pipeline, f->device.create_bind_group(f->layout, three), most + 1, 1, 1); }},
      {"binding count", [&](CommandEncoder&) { (void)f->device.create_bind_group(f->layout, two); }},
      {"copy past the end", [&](CommandEncoder& e) { e.copy_buffer_to_buffer(small, 8, other, 0, 12); }},
      {"unaligned copy", [&](CommandEncoder& e) { e.copy_buffer_to_buffer(small, 0, other, 0, 6); }},
      {"clear past the end", [&](CommandEncoder& e) { e.clear_buffer(small, 4, 16); }},
      {"buffer over the limit", [&](CommandEncoder&) { (void)f->device.create_buffer("huge", f->device.limits().max_buffer_size + 4, storage); }},
      {"readback buffer bound as storage", [&](CommandEncoder&) {
         Buffer r = f->device.create_buffer("r", 16, usage::kMapRead | usage::kCopyDst);
         const Buffer bad[] = {p, r, other};
         (void)f->device.create_bind_group(f->layout, bad);
       }},
  };
  for (const Case& c : cases) {
    f->device.push_error_scope(ErrorFilter::Validation);
    CommandEncoder e = f->device.create_command_encoder();
    c.act(e);
    const auto error = f->device.pop_error_scope();
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_EQ(error->kind, ErrorFilter::Validation) << c.what;
    CommandBuffer cb = e.finish();
    f->device.submit(std::span(&cb, 1));
  }
  EXPECT_TRUE(f->device.poll(true, std::chrono::seconds(60)).has_value());
  EXPECT_TRUE(uncaptured.empty());
  // Another thread's scope does not see this thread's error; outside any
  // scope the error reaches the handler.
  f->device.push_error_scope(ErrorFilter::Validation);
  std::thread([&] { (void)f->device.create_buffer("odd", 6, storage); }).join();
  EXPECT_FALSE(f->device.pop_error_scope().has_value());
  ASSERT_EQ(uncaptured.size(), 1u);
  EXPECT_NE(uncaptured[0].find("odd"), std::string::npos);
}

TEST(VkLayer, DeviceLossIsNotifiedOnceAndStopsWork) {
  auto f = make();
  NEED_DEVICE(f);
  int calls = 0;
  std::string reason;
  f->device.set_device_lost_callback([&](std::string_view r, std::string_view) {
    ++calls;
    reason = r;
  });
  f->device.lose_for_testing();
  f->device.lose_for_testing();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reason, "Unknown");
  EXPECT_TRUE(f->device.lost());
  Buffer b = f->device.create_buffer("after", 16, usage::kStorage);
  EXPECT_FALSE(b.valid());
}

}  // namespace
}  // namespace osprane::gpu::vk
