// Reading a file in parts: for arbitrary file contents, the record read
// with tiny first reads and tiny read blocks (so that every structure lies
// beyond what was read at first) must equal the record of the whole bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "meta/extract.h"
#include "meta/internal/file_reads.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("extract_file_fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  const Metadata whole = extract(std::span<const std::uint8_t>(data, size));
  for (const file_reads::ReadSizes sizes : {file_reads::ReadSizes{16, 8}, file_reads::ReadSizes{100, 64},
                                            file_reads::ReadSizes{}}) {
    const auto in_parts = file_reads::extract_file(path, sizes);
    if (!in_parts || !(*in_parts == whole)) __builtin_trap();
  }
  return 0;
}
