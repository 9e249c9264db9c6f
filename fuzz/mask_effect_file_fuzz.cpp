// The mask-effect file readers on arbitrary bytes, under each of the four
// file kinds (the first byte picks one): they refuse, skip or give effects
// that are already normalised and that a written .qveffect gives back
// unchanged; grouping what was found never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/mask_effect_files.h"

namespace files = osprane::engine::cmd::mask_effect_files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"a.qveffect", "Folder/b.xmp", "c.lrtemplate", "Bundle Looks.zip"};
  const std::string_view name = kNames[data[0] % 4];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<files::Found> found;
  files::Failures failed;
  files::found_in(name, bytes, std::string("Looks"), found, failed);
  std::vector<files::MaskEffect> effects;
  for (const auto& one : found) {
    if (!(one.effect.normalized() == one.effect)) __builtin_trap();
    effects.push_back(one.effect);
    (void)files::divider_title(one.effect);
  }
  if (!effects.empty()) {
    auto back = files::parse_file(files::to_file(effects));
    if (!back || *back != effects) __builtin_trap();
  }
  (void)files::assign_groups(found, std::nullopt);
  (void)files::effect_group_from_dir(bytes);
  return 0;
}
