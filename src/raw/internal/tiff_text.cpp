#include "raw/internal/tiff_text.h"

#include "base/text.h"
#include "tiff/tags.h"

namespace osprane::raw::internal {
namespace {

std::string tag_upper(const tiff::Tiff& tiff, std::uint16_t tag) {
  const tiff::Entry* entry = tiff.find(tag);
  if (!entry) return {};
  const auto text = entry->value.as_str();
  if (!text) return {};
  std::string_view t = base::trim_white_space(*text);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  return ascii_upper(t);
}

}  // namespace

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string make_upper(const tiff::Tiff& tiff) { return tag_upper(tiff, tiff::tag::Make); }

std::string model_upper(const tiff::Tiff& tiff) { return tag_upper(tiff, tiff::tag::Model); }

}  // namespace osprane::raw::internal
