// Any bytes as each of the library's three settings files: reading never
// crashes, and a file that reads is written and read again to an equal
// record whose text is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/library/settings_files.h"

namespace {

namespace library = osprane::engine::library;

template <class Read, class Write>
void round_trip(std::string_view bytes, Read read, Write write) {
  auto first = read(bytes);
  if (!first) return;
  const std::string text = write(*first);
  auto second = read(text);
  if (!second) std::abort();
  if (!(*second == *first)) std::abort();
  if (write(*second) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  round_trip(bytes, library::read_prefs_file, library::write_prefs_file);
  round_trip(bytes, library::read_presets_file, library::write_presets_file);
  round_trip(bytes, library::read_view_file, library::write_view_file);
  (void)library::bytes_hash(bytes);
  return 0;
}
