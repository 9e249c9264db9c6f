#include "gpu/gpu.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "gpu/exit.h"

namespace osprane::gpu {
namespace {

std::atomic<bool> g_enabled{true};
std::atomic<bool> g_broken{false};
std::mutex g_reason_mutex;
std::optional<std::string> g_reason;

const std::optional<std::string>& env_text() {
  static const std::optional<std::string> text = [] {
    const char* v = std::getenv("OSPRANE_GPU");
    std::optional<std::string_view> value;
    if (v) value = std::string_view(v);
    return env_switch_text(value, backend::env_choice());
  }();
  return text;
}

}  // namespace

bool gpu_variable_says_off(std::optional<std::string_view> value) {
  if (!value || !base::is_valid_utf8(*value)) return false;
  const std::string_view t = base::trim_white_space(*value);
  return t == "0" || t == "no" || t == "off" || t == "false";
}

std::optional<std::string> env_switch_text(std::optional<std::string_view> gpu_variable,
                                           const backend::BackendChoice& choice) {
  if (choice.kind == backend::BackendChoice::Kind::Off) return std::string("disabled by OSPRANE_GPU_BACKEND=off");
  if (gpu_variable_says_off(gpu_variable)) return std::string("disabled by OSPRANE_GPU=0");
  return std::nullopt;
}

bool enabled() { return g_enabled.load() && !g_broken.load() && !env_text(); }

std::optional<std::string> switched_off() {
  if (env_text()) return env_text();
  if (!g_enabled.load()) return std::string("disabled by the GPU rendering preference (app.gpu)");
  return std::nullopt;
}

void set_enabled(bool on) { g_enabled.store(on); }

void mark_broken(std::string_view reason) {
  g_broken.store(true);
  std::lock_guard lock(g_reason_mutex);
  if (!g_reason) g_reason = std::string(reason);
}

bool broken() { return g_broken.load(); }

std::optional<std::string> broken_reason() {
  std::lock_guard lock(g_reason_mutex);
  return g_reason;
}

void begin_shutdown() { exit::gate().begin_shutdown(); }
bool shutting_down() { return exit::gate().shutting_down(); }
bool wait_idle(std::chrono::milliseconds limit) { return exit::wait_idle(limit); }

std::optional<std::string> start_up_marker(const std::optional<std::filesystem::path>& path, bool read_only) {
  if (!path) return std::nullopt;
  std::optional<std::string> text;
  if (read_only) {
    text = backend::read_init_marker(*path);
  } else {
    text = backend::take_init_marker(*path);
    backend::set_init_marker(*path);
  }
  if (text) set_enabled(false);
  return text;
}

}  // namespace osprane::gpu
