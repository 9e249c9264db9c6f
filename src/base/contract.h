// Contract failures: a broken precondition ends the current command or job.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace osprane::base {

// Raised when a caller breaks a precondition (two images of different sizes,
// an index outside a list). It is caught at the boundary of the command or
// background job and reported as that command's or job's error; ordinary
// input never raises it.
class ContractFailure : public std::logic_error {
 public:
  explicit ContractFailure(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void contract_fail(std::string_view message);

// Checks a precondition; on failure raises ContractFailure with the message.
inline void require(bool condition, std::string_view message) {
  if (!condition) contract_fail(message);
}

// Runs f at a command or job boundary. A ContractFailure raised inside
// becomes the caller's error through to_error(message); f's own result is
// passed through. f must return std::expected<T, E>.
template <class F, class ToError>
auto at_boundary(F&& f, ToError&& to_error) -> decltype(std::forward<F>(f)()) {
  using Result = decltype(std::forward<F>(f)());
  try {
    return std::forward<F>(f)();
  } catch (const ContractFailure& failure) {
    return Result(std::unexpect, to_error(std::string(failure.what())));
  }
}

}  // namespace osprane::base
