#include "gpu/testing/shared_gpu.h"

#include <dlfcn.h>

namespace osprane::gpu::testing {

ctx::Gpu* shared_gpu() {
  static ctx::Gpu* gpu = [] {
    // The loader unloads the software driver when its last instance goes;
    // the few allocations the driver keeps to the end would then carry no
    // library name for the leak checker's suppression to match.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    auto made = ctx::Gpu::create(backend::kCompiled, true);
    return made ? made->release() : nullptr;
  }();
  return gpu;
}

}  // namespace osprane::gpu::testing
