#include "codecs/internal/side_data.h"

#include <string>
#include <string_view>

#include "base/text.h"

namespace osprane::codecs::side_data {

std::vector<std::uint8_t> xmp_text(io::Bytes packet) {
  std::string text = base::utf8_lossy(io::as_chars(packet));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> exif_block(io::Bytes block, std::size_t min_size) {
  static constexpr std::string_view prefix{"Exif\0\0", 6};
  if (block.size() >= min_size && io::starts_with(block, prefix)) block = block.subspan(6);
  return std::vector<std::uint8_t>(block.begin(), block.end());
}

}  // namespace osprane::codecs::side_data
