// Handing the allocator's free memory back to the operating system.
#pragma once

#include <cstdint>

namespace osprane::sysmem {

// Asks the allocator to return the free memory it keeps (malloc_trim); the
// bytes it gave back as far as the allocator can tell, possibly 0.
std::uint64_t release_free_memory();

}  // namespace osprane::sysmem
