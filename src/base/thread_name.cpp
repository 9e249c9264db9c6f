#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace osprane::base {
namespace {

thread_local std::optional<std::string> current_name;

}  // namespace

std::string_view kernel_thread_name(std::string_view name) {
  if (name.size() <= KERNEL_THREAD_NAME_BYTES) return name;
  std::size_t end = KERNEL_THREAD_NAME_BYTES;
  // Back off continuation bytes (10xxxxxx) so no character is cut in half.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void set_thread_name(std::string_view name) {
  current_name = std::string(name);
  const std::string kernel(kernel_thread_name(name));
  (void)pthread_setname_np(pthread_self(), kernel.c_str());
}

std::optional<std::string_view> thread_name() {
  if (!current_name) return std::nullopt;
  return std::string_view(*current_name);
}

}  // namespace osprane::base
