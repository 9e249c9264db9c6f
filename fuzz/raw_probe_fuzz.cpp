// The raw front door on arbitrary bytes: probing, the header-only and full
// decode dispatch, the embedded-preview search with its colour space, and
// partial-read plans followed pass by pass as the loader would.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "raw/decode.h"
#include "raw/preview.h"
#include "raw/probe.h"
#include "raw/sparse.h"

using namespace osprane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const io::Bytes file(data, size);
  (void)raw::probe(file);
  if (auto info = raw::probe_info(file)) (void)info->developed_size();
  if (auto image = raw::decode(file)) {
    if (!image->check(true)) __builtin_trap();  // a decoder let an inconsistent image out
  }

  (void)raw::preview::embedded_preview(file);
  (void)raw::preview::embedded_preview_covering(file, 600);
  (void)raw::preview::embedded_preview_color_space(file);
  (void)raw::preview::embedded_preview_dynamic_range_optimized(file);
  (void)raw::preview::bounded_preview(file);
  (void)raw::preview::embedded_preview_from_range(file, size / 2);

  // The loader's loop: read what each pass asks for, until the plan settles.
  // Each pass must ask for something new, so it ends.
  raw::sparse::Ranges present;
  present.insert(0, std::min<std::size_t>(size, 4096));
  for (int pass = 0; pass < 64; ++pass) {
    const auto plan = raw::sparse::preview_plan(file, size, present);
    const auto* need = std::get_if<raw::sparse::Need>(&plan);
    if (!need) break;
    const raw::sparse::Ranges fresh = need->ranges.minus(present);
    if (fresh.empty()) __builtin_trap();
    for (const auto& [s, e] : fresh.intervals()) {
      if (e > size) __builtin_trap();  // a plan never asks past the file
      present.insert(s, e);
    }
  }
  return 0;
}
