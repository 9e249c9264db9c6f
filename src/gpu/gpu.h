// The process-wide GPU switches: the user's preference, the environment
// switch, the broken state that a device failure sets for good, and the
// shutdown gate's entry points for the shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/backend.h"

namespace osprane::gpu {

// True when `value` (OSPRANE_GPU), trimmed, is exactly "0", "no", "off" or
// "false".
bool gpu_variable_says_off(std::optional<std::string_view> value);
// The environment's refusal text for the two switches, or nothing.
std::optional<std::string> env_switch_text(std::optional<std::string_view> gpu_variable,
                                           const backend::BackendChoice& choice);

// The preference is on, the GPU is not broken and the environment allows it.
bool enabled();
// Why GPU rendering is off by switch: the environment first, then the
// preference; nothing when neither.
std::optional<std::string> switched_off();
void set_enabled(bool on);
void mark_broken(std::string_view reason);
bool broken();
std::optional<std::string> broken_reason();

void begin_shutdown();
bool shutting_down();
bool wait_idle(std::chrono::milliseconds limit);

// The shell's start-up step for the marker at `path`: normally take the
// marker left by the previous run and arm this run's marker at `path`; with
// `read_only` (demo and in-memory runs) only read it. A marker found means
// the last start died creating a GPU device: GPU rendering is switched off
// and the marker's text returned for the user.
std::optional<std::string> start_up_marker(const std::optional<std::filesystem::path>& path, bool read_only);

}  // namespace osprane::gpu
