#include "codecs/error.h"

#include <array>
#include <string>
#include <ostream>

namespace osprane::codecs {

std::string_view format_name(Format format) {
  static constexpr std::array<std::string_view, 12> NAMES = {
      "Jpeg", "Png", "Tiff", "WebP", "Avif", "Heif", "Jxl", "Gif", "Bmp", "Psd", "RawTiffLike", "RawOther"};
  const auto index = static_cast<std::size_t>(format);
  return index < NAMES.size() ? NAMES[index] : std::string_view("Unknown");
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Unrecognised:
      return "unrecognised image format";
    case Kind::Unsupported:
      return std::string(format_name(format_)) + " decoding is not supported: " + text_;
    case Kind::Malformed:
      return "malformed " + std::string(format_name(format_)) + " data: " + text_;
    case Kind::TooLarge:
      return "image too large: " + std::to_string(width_) + "\u00d7" + std::to_string(height_);
    case Kind::Encode:
      return "encode error: " + text_;
  }
  return "unrecognised image format";
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

}  // namespace osprane::codecs
