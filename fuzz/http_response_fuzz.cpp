// The response reader (status line, headers, every body framing) over a
// connection in memory that hands the bytes out in pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fetch/http.h"

using namespace osprane::fetch::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the piece size, so that lines straddle refills.
  const std::size_t piece = 1 + data[0] % 64;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  RequestOptions options;
  auto response = Response::read_head(std::make_unique<MemoryStream>(std::move(bytes), piece), options);
  if (!response) return 0;
  if (response->headers.size() > kMaxHeaderFields + 1) __builtin_trap();
  std::uint8_t buffer[97];
  std::size_t total = 0;
  for (;;) {
    auto n = response->read(buffer, options);
    if (!n || *n == 0) break;
    if (*n > sizeof buffer) __builtin_trap();
    total += *n;
    if (total > size) __builtin_trap();  // a body is never longer than its input
  }
  return 0;
}
