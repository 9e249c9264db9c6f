// The JSON readers of the render's stored records (soft-proof settings and
// camera tone curves) on arbitrary text: whatever reads writes back and
// reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pipeline/proof_json.h"
#include "pipeline/tone_json.h"

using namespace osprane;

template <class T>
void round_trip(std::string_view text) {
  auto first = json::from_text<T>(text);
  if (!first) return;
  auto again = json::from_text<T>(json::to_text(*first));
  if (!again || !(*again == *first)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<pipeline::output::Proof>(text);
  round_trip<pipeline::tone::CameraTone>(text);
  return 0;
}
