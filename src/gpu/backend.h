// Which graphics backends the compute devices may use, the order in which a
// window tries its renderers, and the start-up marker: a small file that is
// on disk exactly while a GPU device or its kernels are being created, so
// that a start dying inside a driver leaves evidence for the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/vk/vk.h"

namespace osprane::gpu::backend {

enum class Backend : std::uint8_t { Noop, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };

class BackendSet {
 public:
  constexpr BackendSet() = default;
  static constexpr BackendSet of(Backend b) { return BackendSet(static_cast<std::uint8_t>(1u << static_cast<unsigned>(b))); }
  static constexpr BackendSet all() { return BackendSet(0x3f); }
  constexpr bool contains(Backend b) const { return (bits_ & of(b).bits_) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr BackendSet operator|(BackendSet o) const { return BackendSet(bits_ | o.bits_); }
  constexpr BackendSet operator&(BackendSet o) const { return BackendSet(bits_ & o.bits_); }
  constexpr bool operator==(const BackendSet&) const = default;
  // "Vulkan", "Vulkan | Metal", "(none)".
  std::string text() const;

 private:
  constexpr explicit BackendSet(std::uint8_t bits) : bits_(bits) {}
  std::uint8_t bits_ = 0;
};

std::string_view backend_name(Backend b);

// ASCII letters lower-cased, every other byte kept: settings words compare
// so, whatever else the value holds.
std::string lower_ascii(std::string_view text);

// The backends this build can run on.
inline constexpr BackendSet kCompiled = BackendSet::of(Backend::Vulkan);

struct BackendChoice {
  enum class Kind : std::uint8_t { Auto, Off, Set };
  Kind kind = Kind::Auto;
  BackendSet set;
  bool operator==(const BackendChoice&) const = default;
};

inline constexpr std::string_view kBackendVariable = "OSPRANE_GPU_BACKEND";
// Messages name the second source of choice so; the Vulkan layer has no
// backend variable of its own, so the process never has one.
inline constexpr std::string_view kSecondaryVariable = "the GPU interface's backend variable";

// The word parser: nothing for an unrecognised text.
std::optional<BackendChoice> parse_backends(std::string_view text);
// The precedence of the two sources, with its warnings.
BackendChoice choose(std::optional<std::string_view> primary, std::optional<std::string_view> secondary);
// choose() over the environment, computed once per process.
BackendChoice env_choice();
// What compute devices are created for under `choice`; nothing when off.
std::optional<BackendSet> compute_backends_for(const BackendChoice& choice);
std::optional<BackendSet> compute_backends();
BackendSet window_backends_for(const BackendChoice& choice);
BackendSet window_backends();

struct WindowRenderer {
  bool opengl = false;               // the OpenGL renderer
  Backend backend = Backend::Vulkan;  // else the GPU-interface renderer on it
  static WindowRenderer gl() { return {true, Backend::Gl}; }
  static WindowRenderer on(Backend b) { return {false, b}; }
  static std::optional<WindowRenderer> parse(std::string_view text);
  friend bool operator==(const WindowRenderer& a, const WindowRenderer& b) {
    return a.opengl == b.opengl && (a.opengl || a.backend == b.backend);
  }
};

std::optional<WindowRenderer> forced_window_renderer(std::optional<std::string_view> primary,
                                                     std::optional<std::string_view> secondary);
std::vector<WindowRenderer> window_renderer_order(std::optional<WindowRenderer> forced, std::optional<WindowRenderer> saved,
                                                  std::optional<WindowRenderer> failed, std::string_view system,
                                                  BackendSet allowed, bool opengl_allowed);

// The instance flags the devices are created with: indirect-dispatch
// validation cleared (the kernels never dispatch indirectly, so the layer has
// no such check to switch on).
vk::InstanceFlags instance_flags_from_env(vk::InstanceFlags flags);

// ---- start-up marker ----

// Largest marker file read back; a bigger or special file is no marker.
inline constexpr std::size_t kMaxMarkerBytes = 4096;
inline constexpr std::string_view kMarkerFileName = "gpu-init.marker";

void set_init_marker(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> init_marker();
// The file's text trimmed of white space; nothing unless it is a regular file
// of at most kMaxMarkerBytes bytes of valid UTF-8.
std::optional<std::string> read_init_marker(const std::filesystem::path& path);
// read_init_marker, and the file removed when a text came back.
std::optional<std::string> take_init_marker(const std::filesystem::path& path);
// "GPU {description} started (unix time {seconds})\n".
std::string marker_text(std::string_view description);

// One creation inside the marker: the file is written by the first of
// overlapping creations and removed when the last one ends.
class Armed {
 public:
  Armed(std::optional<std::filesystem::path> path, std::string_view description);
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

 private:
  std::optional<std::filesystem::path> path_;
};

template <class F>
auto with_marker(std::string_view description, F&& work) {
  Armed armed(init_marker(), description);
  return std::forward<F>(work)();
}

template <class F>
auto with_init_marker(BackendSet backends, F&& make) {
  return with_marker("device and kernel creation (backends " + backends.text() + ")", std::forward<F>(make));
}

}  // namespace osprane::gpu::backend
