#include "engine/guard.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "base/format.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "engine/config.h"

namespace osprane::engine::guard {
namespace {

constexpr std::string_view kTarget = "osprane_engine::guard";

struct HookState {
  std::mutex mutex;
  std::shared_ptr<const std::filesystem::path> path;
  std::terminate_handler previous = nullptr;
  bool installed = false;
};

HookState& hook_state() {
  static HookState* s = new HookState;  // lives past static destruction: terminate may run then
  return *s;
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string where_of(const std::exception_ptr& payload) {
  if (!payload) return "unknown";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return demangled(typeid(e));
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangled(*type) : "unknown";
  }
}

// The log is opened afresh for each line: O_NOFOLLOW refuses a planted
// symbolic link, 0600 keeps the messages (which may hold paths) private.
void append_line(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void on_terminate() {
  if (std::exception_ptr payload = std::current_exception()) {
    base::log_error(kTarget, base::format("uncaught exception: {}", panic_message(payload)));
    record_panic(payload);
  }
  std::terminate_handler previous;
  {
    std::lock_guard lock(hook_state().mutex);
    previous = hook_state().previous;
  }
  if (previous && previous != on_terminate) previous();
  std::abort();
}

}  // namespace

std::string panic_message(const std::exception_ptr& payload) {
  if (!payload) return "unknown panic";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? std::string(text) : std::string("unknown panic");
  } catch (...) {
    return "unknown panic";
  }
}

void record_panic(const std::exception_ptr& payload) {
  std::shared_ptr<const std::filesystem::path> path;
  {
    std::lock_guard lock(hook_state().mutex);
    path = hook_state().path;
  }
  if (!path) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  const std::string thread(base::thread_name().value_or("unnamed"));
  std::string line = base::format("{} [{}] panic at {}: {}", seconds, thread, where_of(payload), panic_message(payload));
  line += '\n';
  append_line(*path, line);
}

std::string report_panic(std::string_view label, const std::exception_ptr& payload) {
  std::string text = base::format("{} failed unexpectedly: {}", label, panic_message(payload));
  base::log_error(kTarget, text);
  record_panic(payload);
  return text;
}

std::filesystem::path panics_log_in(const std::filesystem::path& settings_folder) {
  return settings_folder / "osprane-panics.log";
}

std::optional<std::filesystem::path> default_panics_log() {
  auto folder = config::config_dir();
  if (!folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  return panics_log_in(*folder);
}

void install_default_hook() { install_hook(default_panics_log()); }

void install_hook(std::optional<std::filesystem::path> path) {
  HookState& s = hook_state();
  std::lock_guard lock(s.mutex);
  s.path = path ? std::make_shared<const std::filesystem::path>(std::move(*path)) : nullptr;
  if (!s.installed) {
    s.previous = std::set_terminate(on_terminate);
    s.installed = true;
  }
}

}  // namespace osprane::engine::guard
