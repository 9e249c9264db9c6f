#include "catalog/internal/photo_pass.h"

#include <string>

#include "base/parallel.h"
#include "catalog/rule_dates.h"
#include "catalog/rules.h"

namespace osprane::catalog::internal {

void photo_pass(std::size_t count, base::FunctionRef<void(std::size_t, std::size_t)> test) {
  if (rules::smart_albums_evaluating() > 0 || count < 2) {
    test(0, count);
    return;
  }
  const std::string moment = rules::now();
  base::parallel_ranges(count, [&](std::size_t begin, std::size_t end) {
    const rules::NowScope scope(moment);
    test(begin, end);
  });
}

}  // namespace osprane::catalog::internal
