// The panic guard: a unit of work (a render job, a command, an export) runs
// inside catch_panic, so an exception escaping it becomes that unit's error
// text instead of ending the process; install_hook makes every panic, caught
// or not, one line of the panics log.
#pragma once

#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace osprane::engine::guard {

// The message of an exception: what() of a std::exception, the text of a
// thrown string, "unknown panic" for anything else.
std::string panic_message(const std::exception_ptr& payload);

// Appends one line for the exception to the panics log, when one is
// installed: "{seconds} [{thread}] panic at {where}: {message}". `where` is
// the exception's type ("std::runtime_error"), since C++ exceptions carry
// no throw site.
void record_panic(const std::exception_ptr& payload);

// "{label} failed unexpectedly: {message}", logged at error level under
// osprane_engine::guard and written to the panics log.
std::string report_panic(std::string_view label, const std::exception_ptr& payload);

// Runs `unit`; its value, or the error text of an exception it threw.
template <class F>
auto catch_panic(std::string_view label, F&& unit) -> std::expected<std::invoke_result_t<F&&>, std::string> {
  using T = std::invoke_result_t<F&&>;
  try {
    if constexpr (std::is_void_v<T>) {
      std::forward<F>(unit)();
      return {};
    } else {
      return std::forward<F>(unit)();
    }
  } catch (...) {
    return std::unexpected(report_panic(label, std::current_exception()));
  }
}

// The panics log in a settings folder: osprane-panics.log inside it.
std::filesystem::path panics_log_in(const std::filesystem::path& settings_folder);

// Installs the panics log at `path` (none: no log) and a terminate handler
// that writes uncaught exceptions there before the previous handler runs.
// Called once at start-up; a later call replaces the path.
void install_hook(std::optional<std::filesystem::path> path);

// The panics log of this process: osprane-panics.log in the settings
// folder (created when missing); none when there is no settings folder. It
// never lies in a shared temporary folder, where another local user could
// plant a link under the fixed name.
std::optional<std::filesystem::path> default_panics_log();

// install_hook(default_panics_log()): the application's start-up step.
void install_default_hook();

}  // namespace osprane::engine::guard
