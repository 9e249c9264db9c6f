// Curve-preset files, our own preset files (JSON route) and slugs from any
// bytes: never a crash; every curve read back writes and reads again to the
// same presets; a slug holds only a-z, 0-9 and inner single hyphens.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/cmd/curves.h"
#include "engine/presets/preset_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace curves = osprane::engine::cmd::curves;
  if (auto read = curves::parse_file(bytes)) {
    // Points too large for a double read as infinities, which JSON cannot
    // hold; only finite lists must come back equal.
    bool finite = true;
    for (const auto& p : *read)
      for (const auto* list : {&p.master, &p.red, &p.green, &p.blue})
        for (const auto& pt : *list) finite = finite && std::isfinite(pt[0]) && std::isfinite(pt[1]);
    if (finite) {
      auto again = curves::parse_file(curves::to_file(*read));
      for (auto& p : *read) p.builtin = false;
      if (!again || *again != *read) std::abort();
    }
    for (const auto& p : *read) (void)curves::normalize(p.master);
  }
  (void)osprane::engine::presets::parse_preset_file("fuzz.qvpreset", bytes);
  const std::string slug = osprane::engine::presets::slug(bytes);
  if (slug.empty() || slug.front() == '-' || slug.back() == '-' || slug.find("--") != std::string::npos) std::abort();
  for (const char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
  }
  return 0;
}
