// Names of the program's own threads. The kernel keeps at most 15 bytes of
// a thread's name ("qv-preview-write" has 16), so it gets a shortened copy
// while the whole name stays with the thread for logs and the panics log.
#pragma once

#include <optional>
#include <string_view>

namespace osprane::base {

// The kernel's limit on a thread name, in bytes.
inline constexpr std::size_t KERNEL_THREAD_NAME_BYTES = 15;

// Names the calling thread: the whole name for thread_name(), at most 15
// bytes (never half a UTF-8 character) for the kernel. A kernel that
// refuses the name is ignored: naming never fails a thread's start.
void set_thread_name(std::string_view name);

// The name given by set_thread_name on this thread, if any.
std::optional<std::string_view> thread_name();

// `name` cut to the kernel's 15 bytes on a character boundary.
std::string_view kernel_thread_name(std::string_view name);

}  // namespace osprane::base
