// The sidecar merge with an arbitrary existing sidecar (and an arbitrary or
// a real program packet); a merge that succeeds must read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/xmp.h"
#include "meta/xmp_merge.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // Input: existing sidecar, a NUL, then an optional packet of our own.
  const auto split = all.find('\0');
  const std::string_view existing = all.substr(0, split);
  const auto policy = xmp_merge::MergePolicy::sidecar();
  Metadata m;
  m.rating = 3;
  m.title = "t";
  m.keywords = {"a", "b"};
  m.captured = DateTime{2024, 1, 2, 3, 4, 5, 0, std::nullopt};
  const std::string ours = xmp::write_xmp_qv(m, {{"settings", "{\"v\":1}"}});
  for (std::string_view packet : {std::string_view(ours), split == std::string_view::npos
                                                               ? std::string_view(ours)
                                                               : all.substr(split + 1)}) {
    auto merged = xmp_merge::merge_xmp(existing, packet, policy);
    if (merged && !xmp::parse_xmp(*merged)) __builtin_trap();
  }
  (void)xmp_merge::scan(existing);
  return 0;
}
