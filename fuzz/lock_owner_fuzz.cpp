// The library lock's owner record on arbitrary bytes: a record that reads
// writes back as text that reads to the same record, and describes itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/lock.h"

using namespace osprane::catalog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto owner = LockOwner::parse(text);
  if (!owner) return 0;
  auto again = LockOwner::parse(owner->to_text());
  if (!again || !(*again == *owner)) __builtin_trap();
  if (owner->describe().empty()) __builtin_trap();
  (void)LockError{owner}.display();
  return 0;
}
