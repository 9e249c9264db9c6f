#include "base/sample_vector.h"

#include <sys/mman.h>

#include <cstdint>

namespace osprane::base {

namespace {
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
}

void advise_huge_pages(void* data, std::size_t bytes) {
  if (!data || bytes < 2 * HUGE_PAGE) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace osprane::base
