// Reports what the GPU start-up would do on this machine: the marker step,
// the switch that keeps the GPU off or the outcome of creating the render
// context, and every log line on the way; optionally writes the SPIR-V of
// every kernel entry point.
//
//   gpu_info [--allow-cpu-adapter] [--marker FILE] [--dump-spirv DIR]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "gpu/backend.h"
#include "gpu/ctx.h"
#include "gpu/develop.h"
#include "gpu/gpu.h"

namespace gpu = osprane::gpu;

int main(int argc, char** argv) {
  bool allow_cpu = false;
  std::optional<std::filesystem::path> marker, spirv_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--allow-cpu-adapter") {
      allow_cpu = true;
    } else if (a == "--marker" && i + 1 < argc) {
      marker = argv[++i];
    } else if (a == "--dump-spirv" && i + 1 < argc) {
      spirv_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: gpu_info [--allow-cpu-adapter] [--marker FILE] [--dump-spirv DIR]\n");
      return 2;
    }
  }
  osprane::base::set_log_sink([](osprane::base::LogLevel level, std::string_view target, std::string_view text) {
    std::printf("%s %.*s: %.*s\n", std::string(osprane::base::log_level_name(level)).c_str(), static_cast<int>(target.size()),
                target.data(), static_cast<int>(text.size()), text.data());
  }, osprane::base::LogLevel::Debug);
  if (marker) {
    if (const auto left = gpu::start_up_marker(marker, false)) {
      std::printf("start-up: the last start died creating a GPU device (%s); GPU rendering switched off\n", left->c_str());
    } else {
      std::printf("start-up: no marker left\n");
    }
  }
  if (const auto off = gpu::switched_off()) {
    std::printf("%s\n", off->c_str());
    std::printf("available: no\nunavailable_reason: %s\n", gpu::unavailable_reason().value_or("").c_str());
    return 0;
  }
  const auto backends = gpu::backend::compute_backends();
  if (!backends) {
    std::printf("disabled by OSPRANE_GPU_BACKEND=off\n");
    return 0;
  }
  auto made = gpu::backend::with_init_marker(*backends, [&] { return gpu::ctx::Gpu::create(*backends, allow_cpu); });
  if (!made) {
    std::printf("%s\n", made.error().c_str());
    std::printf("available: %s\n", gpu::available() ? "yes" : "no");
    std::printf("unavailable_reason: %s\n", gpu::unavailable_reason().value_or("").c_str());
    return 1;
  }
  const auto& info = (*made)->info();
  std::printf("adapter: %s (%s, %s), driver %s %s, largest buffer %llu bytes\n", info.name.c_str(), info.backend.c_str(),
              std::string(gpu::vk::device_type_name(info.type)).c_str(), info.driver.c_str(), info.driver_info.c_str(),
              static_cast<unsigned long long>((*made)->largest_buffer()));
  if (spirv_dir) {
    std::filesystem::create_directories(*spirv_dir);
    for (const auto& [name, words] : (*made)->spirv()) {
      std::ofstream out(*spirv_dir / (name + ".spv"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    }
    std::printf("wrote %zu kernels to %s\n", (*made)->spirv().size(), spirv_dir->c_str());
  }
  made->reset();
  // The develop render's own view of the same machine.
  gpu::allow_software_adapter(allow_cpu);
  const bool available = gpu::available();
  std::printf("available: %s\n", available ? "yes" : "no");
  std::printf("adapter_name: %s\n", gpu::adapter_name().value_or("").c_str());
  std::printf("unavailable_reason: %s\n", gpu::unavailable_reason().value_or("").c_str());
  return 0;
}
