// One render context for the whole test binary, on whatever adapter the
// machine has (the software one included); null when there is none.
#pragma once

#include "gpu/ctx.h"

namespace osprane::gpu::testing {

ctx::Gpu* shared_gpu();

}  // namespace osprane::gpu::testing

#define OSPRANE_NEED_GPU(name)                                              \
  ::osprane::gpu::ctx::Gpu* name = ::osprane::gpu::testing::shared_gpu(); \
  if (!name) GTEST_SKIP() << "no Vulkan device on this machine"
