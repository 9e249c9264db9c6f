// Opcode-list tags: parsed, written and parsed again to the same list, then
// applied to small buffers (lists 1 and 2 on a mosaic, list 3 on RGB) and
// re-based onto a crop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "raw/dng/opcode_apply.h"
#include "raw/dng/opcode_list.h"

using namespace osprane;
namespace opcodes = raw::opcodes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto list = opcodes::parse_list(std::span<const std::uint8_t>(data, size));
  const auto bytes = opcodes::write_list(list);
  // Compared as bytes: a NaN gain or coefficient survives the round trip but
  // never compares equal to itself.
  if (opcodes::write_list(opcodes::parse_list(bytes)) != bytes) std::abort();

  constexpr std::size_t kWidth = 24;
  constexpr std::size_t kHeight = 16;
  std::vector<float> mosaic(kWidth * kHeight);
  for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = static_cast<float>(i % 97) * 600.0f;
  const raw::Cfa cfa = raw::Cfa::bayer_static("RGGB");
  opcodes::apply_list(list, mosaic, kWidth, kHeight, 65535.0f, 1, &cfa);
  raster::Image<raster::Rgb> rgb{raster::PixelList<raster::Rgb>(kWidth * kHeight, raster::Rgb{0.2f, 0.5f, 0.8f}),
                                 kWidth, kHeight};
  opcodes::apply_list3(list, rgb);
  for (const auto& op : list) (void)opcodes::cropped(op, kWidth, kHeight, raw::Rect{2, 3, 10, 9});
  return 0;
}
