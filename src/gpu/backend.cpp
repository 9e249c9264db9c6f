#include "gpu/backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"

namespace osprane::gpu::backend {
namespace {

constexpr std::string_view kTarget = "osprane_gpu::backend";

void warn(std::string_view text) { base::log(base::LogLevel::Warn, kTarget, text); }

// Trimmed of white space at both ends; invalid UTF-8 is trimmed of ASCII
// white space only.
std::string_view trim(std::string_view s) {
  if (base::is_valid_utf8(s)) return base::trim_white_space(s);
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view text(v);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view backend_name(Backend b) {
  switch (b) {
    case Backend::Noop: return "Noop";
    case Backend::Vulkan: return "Vulkan";
    case Backend::Metal: return "Metal";
    case Backend::Dx12: return "Dx12";
    case Backend::Gl: return "Gl";
    case Backend::BrowserWebGpu: return "BrowserWebGpu";
  }
  return "?";
}

std::string BackendSet::text() const {
  std::string out;
  for (Backend b : {Backend::Noop, Backend::Vulkan, Backend::Metal, Backend::Dx12, Backend::Gl, Backend::BrowserWebGpu}) {
    if (!contains(b)) continue;
    if (!out.empty()) out += " | ";
    out += backend_name(b);
  }
  return out.empty() ? "(none)" : out;
}

std::optional<BackendChoice> parse_backends(std::string_view text) {
  const std::string t = lower_ascii(trim(text));
  if (t.empty()) return std::nullopt;
  if (t == "0" || t == "no" || t == "off" || t == "cpu" || t == "none" || t == "false") return BackendChoice{BackendChoice::Kind::Off, {}};
  if (t == "auto" || t == "glow" || t == "default") return BackendChoice{BackendChoice::Kind::Auto, {}};
  BackendSet set;
  std::string_view rest = t;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view word = trim(rest.substr(0, comma));
    if (word == "vulkan" || word == "vk") {
      set = set | BackendSet::of(Backend::Vulkan);
    } else if (word == "metal" || word == "mtl") {
      set = set | BackendSet::of(Backend::Metal);
    } else if (word == "dx12" || word == "d3d12") {
      set = set | BackendSet::of(Backend::Dx12);
    } else if (word == "gl" || word == "gles" || word == "opengl") {
      set = set | BackendSet::of(Backend::Gl);
    } else if (word == "webgpu") {
      set = set | BackendSet::of(Backend::BrowserWebGpu);
    } else if (word == "noop") {
      set = set | BackendSet::of(Backend::Noop);
    } else if (!word.empty()) {
      warn(base::format("gpu: unknown backend name \"{}\" skipped", word));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (set.empty()) return std::nullopt;
  return BackendChoice{BackendChoice::Kind::Set, set};
}

BackendChoice choose(std::optional<std::string_view> primary, std::optional<std::string_view> secondary) {
  if (primary) {
    if (auto c = parse_backends(*primary)) return *c;
    warn(base::format("gpu: {}={} names no known backend; ignored", kBackendVariable, *primary));
  }
  if (!secondary) return {};
  const auto c = parse_backends(*secondary);
  if (!c) {
    warn(base::format("gpu: {}={} names no known backend; ignored", kSecondaryVariable, *secondary));
    return {};
  }
  if (c->kind == BackendChoice::Kind::Off) {
    warn(base::format("gpu: {}={} is ignored: it cannot switch GPU compute off; set {}=off for that", kSecondaryVariable,
                      *secondary, kBackendVariable));
    return {};
  }
  return *c;
}

BackendChoice env_choice() {
  static const BackendChoice choice = choose(env(std::string(kBackendVariable).c_str()), std::nullopt);
  return choice;
}

std::optional<BackendSet> compute_backends_for(const BackendChoice& choice) {
  switch (choice.kind) {
    case BackendChoice::Kind::Auto: return kCompiled;
    case BackendChoice::Kind::Off: return std::nullopt;
    case BackendChoice::Kind::Set: break;
  }
  if ((choice.set & kCompiled) == kCompiled) return kCompiled;
  warn(base::format("gpu: backend {} is not in this build ({}); using {}", choice.set.text(), kCompiled.text(), kCompiled.text()));
  return kCompiled;
}

std::optional<BackendSet> compute_backends() { return compute_backends_for(env_choice()); }

BackendSet window_backends_for(const BackendChoice& choice) {
  if (choice.kind != BackendChoice::Kind::Set || (choice.set & kCompiled) == kCompiled) return kCompiled;
  warn(base::format("gpu: backend {} is not in this build ({}); using {}", choice.set.text(), kCompiled.text(), kCompiled.text()));
  return kCompiled;
}

BackendSet window_backends() { return window_backends_for(env_choice()); }

std::optional<WindowRenderer> WindowRenderer::parse(std::string_view text) {
  const std::string t = lower_ascii(trim(text));
  if (t == "glow") return gl();
  const auto c = parse_backends(t);
  if (!c || c->kind != BackendChoice::Kind::Set) return std::nullopt;
  for (Backend b : {Backend::Vulkan, Backend::Metal, Backend::Dx12, Backend::Gl}) {
    if (c->set == BackendSet::of(b)) return on(b);
  }
  return std::nullopt;
}

std::optional<WindowRenderer> forced_window_renderer(std::optional<std::string_view> primary,
                                                     std::optional<std::string_view> secondary) {
  if (primary) {
    if (auto r = WindowRenderer::parse(*primary)) return r;
  }
  if (secondary) return WindowRenderer::parse(*secondary);
  return std::nullopt;
}

std::vector<WindowRenderer> window_renderer_order(std::optional<WindowRenderer> forced, std::optional<WindowRenderer> saved,
                                                  std::optional<WindowRenderer> failed, std::string_view system,
                                                  BackendSet allowed, bool opengl_allowed) {
  std::vector<Backend> platform;
  BackendSet defaults;
  if (system == "macos" || system == "ios") {
    platform = {Backend::Metal};
    defaults = BackendSet::of(Backend::Metal);
  } else if (system == "windows") {
    platform = {Backend::Dx12, Backend::Vulkan, Backend::Gl};
    defaults = BackendSet::of(Backend::Dx12);
  } else {
    platform = {Backend::Vulkan, Backend::Gl};
    defaults = BackendSet::all();
  }
  if (saved && failed && *saved == *failed) saved.reset();
  std::vector<WindowRenderer> candidates;
  if (forced) candidates.push_back(*forced);
  if (saved) candidates.push_back(*saved);
  for (Backend b : platform) {
    const WindowRenderer r = WindowRenderer::on(b);
    if (failed && !failed->opengl && r == *failed) continue;
    candidates.push_back(r);
  }
  if (!(failed && failed->opengl)) candidates.push_back(WindowRenderer::gl());
  if (failed) candidates.push_back(*failed);
  std::vector<WindowRenderer> out;
  for (const WindowRenderer& c : candidates) {
    bool present = false;
    for (const auto& o : out) present = present || o == c;
    if (present) continue;
    if (c.opengl ? !opengl_allowed : !allowed.contains(c.backend)) continue;
    out.push_back(c);
  }
  if (out.empty()) {
    const BackendSet both = defaults & allowed;
    for (Backend b : {Backend::Vulkan, Backend::Metal, Backend::Dx12, Backend::Gl, Backend::BrowserWebGpu}) {
      if (both.contains(b)) {
        out.push_back(WindowRenderer::on(b));
        break;
      }
    }
  }
  return out;
}

vk::InstanceFlags instance_flags_from_env(vk::InstanceFlags flags) {
  flags.validate_indirect_dispatch = false;
  return flags;
}

// ---- marker ----

namespace {

std::mutex g_marker_mutex;
std::optional<std::filesystem::path> g_marker;
std::mutex g_active_mutex;
std::size_t g_active = 0;

}  // namespace

void set_init_marker(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_marker_mutex);
  g_marker = std::move(path);
}

std::optional<std::filesystem::path> init_marker() {
  std::lock_guard lock(g_marker_mutex);
  return g_marker;
}

std::optional<std::string> read_init_marker(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO planted in the marker's place cannot hold
  // the start up; only a small regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxMarkerBytes) {
    std::string bytes(kMaxMarkerBytes + 1, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (ok && got <= kMaxMarkerBytes && base::is_valid_utf8(bytes)) out = std::string(base::trim_white_space(bytes));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> take_init_marker(const std::filesystem::path& path) {
  auto text = read_init_marker(path);
  if (text) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return text;
}

std::string marker_text(std::string_view description) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return base::format("GPU {} started (unix time {})\n", description, seconds < 0 ? 0 : seconds);
}

Armed::Armed(std::optional<std::filesystem::path> path, std::string_view description) : path_(std::move(path)) {
  if (!path_) return;
  std::lock_guard lock(g_active_mutex);
  if (g_active == 0) {
    std::error_code ec;
    if (path_->has_parent_path()) std::filesystem::create_directories(path_->parent_path(), ec);
    const std::string text = marker_text(description);
    const int fd = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      const ssize_t written = ::write(fd, text.data(), text.size());
      (void)written;
      ::fsync(fd);
      ::close(fd);
    }
  }
  ++g_active;
}

Armed::~Armed() {
  if (!path_) return;
  std::lock_guard lock(g_active_mutex);
  const std::size_t before = g_active;
  if (g_active > 0) --g_active;
  if (before <= 1) {
    std::error_code ec;
    std::filesystem::remove(*path_, ec);
  }
}

}  // namespace osprane::gpu::backend
