#include "preview/sysmem.h"

#include <malloc.h>

namespace osprane::sysmem {

std::uint64_t release_free_memory() {
  const auto before = ::mallinfo2();
  ::malloc_trim(0);
  const auto after = ::mallinfo2();
  // Memory the allocator holds from the system: the heap arenas and the
  // mapped blocks.
  const std::uint64_t held_before = before.arena + before.hblkhd;
  const std::uint64_t held_after = after.arena + after.hblkhd;
  return held_before > held_after ? held_before - held_after : 0;
}

}  // namespace osprane::sysmem
