// The GPU switches on arbitrary environment values and marker files: the
// backend word parser and its precedence, the window-renderer parser and
// order, the limits setting, the OSPRANE_GPU switch and the marker reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/log.h"
#include "gpu/backend.h"
#include "gpu/ctx.h"
#include "gpu/gpu.h"

using namespace osprane::gpu;

namespace {

// A marker file of this process, removed at exit.
struct MarkerFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("gpu_env_fuzz-" + std::to_string(::getpid()) + ".marker");
  ~MarkerFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::filesystem::path& marker_path() {
  static const MarkerFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    osprane::base::set_log_sink([](osprane::base::LogLevel, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // Two values split at the first NUL (environment values hold none).
  const std::size_t cut = all.find('\0');
  const std::string_view a = all.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

  const auto parsed = backend::parse_backends(a);
  if (parsed && parsed->kind == backend::BackendChoice::Kind::Set && parsed->set.empty()) __builtin_trap();
  const auto choice = backend::choose(a, b);
  const auto compute = backend::compute_backends_for(choice);
  if (compute && *compute != backend::kCompiled) __builtin_trap();
  if (choice.kind == backend::BackendChoice::Kind::Off && compute) __builtin_trap();
  const auto forced = backend::forced_window_renderer(a, b);
  const auto saved = backend::WindowRenderer::parse(b);
  for (std::string_view system : {"linux", "macos", "windows"}) {
    const auto order = backend::window_renderer_order(forced, saved, backend::WindowRenderer::parse(a), system,
                                                      backend::window_backends_for(choice), !a.empty());
    // On other systems every backend is a default, so something is always
    // left; on macOS and Windows the defaults may all be disallowed.
    if (system == "linux" && order.empty()) __builtin_trap();
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = i + 1; j < order.size(); ++j) {
        if (order[i] == order[j]) __builtin_trap();
      }
    }
  }
  if (const auto cap = ctx::parse_limits(a)) {
    if (cap->binding < (1u << 20) || cap->buffer < cap->binding) __builtin_trap();
  }
  (void)gpu_variable_says_off(a);
  (void)env_switch_text(a, choice);

  // The marker file holding the input.
  if (std::FILE* f = std::fopen(marker_path().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto text = backend::read_init_marker(marker_path());
    if (text && (size > backend::kMaxMarkerBytes || text->size() > size)) __builtin_trap();
  }
  return 0;
}
