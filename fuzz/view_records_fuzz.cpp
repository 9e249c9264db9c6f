// The view's stored records on arbitrary bytes: a library source, a browse
// state or a selection that reads writes back as text that reads to the
// same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/view/selection.h"
#include "engine/view/source.h"
#include "json/codec.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto read = osprane::json::from_text<T>(text);
  if (!read) return;
  auto again = osprane::json::from_text<T>(osprane::json::to_text(*read));
  if (!again || !(*again == *read)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<osprane::engine::view::LibrarySource>(text);
  round_trip<osprane::engine::view::Browse>(text);
  round_trip<osprane::engine::view::Selection>(text);
  return 0;
}
