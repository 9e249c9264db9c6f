#include "raster/pixel_list.h"

#include <sys/mman.h>

#include "base/parallel.h"

namespace osprane::raster::pixel_memory {
namespace {

// From this size on a block is aligned and rounded to 2 MiB and offered to
// the kernel as a candidate for transparent huge pages: faulting in a
// full-size photo page by page costs several times more than the work done
// on it by most raster operations.
constexpr std::size_t HUGE_BLOCK = std::size_t{8} << 20;
constexpr std::size_t HUGE_ALIGN = std::size_t{2} << 20;
constexpr std::size_t SMALL_ALIGN = 64;

// Blocks at least this large are zeroed and copied by the pool.
constexpr std::size_t PARALLEL_BYTES = std::size_t{1} << 20;
constexpr std::size_t CHUNK_BYTES = std::size_t{256} << 10;

std::size_t rounded(std::size_t bytes) {
  return bytes >= HUGE_BLOCK ? (bytes + HUGE_ALIGN - 1) / HUGE_ALIGN * HUGE_ALIGN : bytes;
}

std::align_val_t alignment(std::size_t bytes) {
  return std::align_val_t{bytes >= HUGE_BLOCK ? HUGE_ALIGN : SMALL_ALIGN};
}

template <class Body>
void by_chunks(std::size_t bytes, Body&& body) {
  if (bytes < PARALLEL_BYTES) {
    body(0, bytes);
    return;
  }
  const std::size_t chunks = (bytes + CHUNK_BYTES - 1) / CHUNK_BYTES;
  base::parallel_ranges(chunks, [&](std::size_t begin, std::size_t end) {
    const std::size_t from = begin * CHUNK_BYTES;
    const std::size_t to = std::min(end * CHUNK_BYTES, bytes);
    body(from, to - from);
  });
}

}  // namespace

void* allocate(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  void* block = ::operator new(size, alignment(bytes));
  if (bytes >= HUGE_BLOCK) madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void release(void* block, std::size_t bytes) noexcept { ::operator delete(block, alignment(bytes)); }

void zero(void* block, std::size_t bytes) {
  if (bytes == 0) return;
  auto* base = static_cast<unsigned char*>(block);
  by_chunks(bytes, [&](std::size_t from, std::size_t length) { std::memset(base + from, 0, length); });
}

void copy(void* to, const void* from, std::size_t bytes) {
  if (bytes == 0) return;
  auto* target = static_cast<unsigned char*>(to);
  const auto* source = static_cast<const unsigned char*>(from);
  by_chunks(bytes, [&](std::size_t start, std::size_t length) { std::memcpy(target + start, source + start, length); });
}

}  // namespace osprane::raster::pixel_memory
