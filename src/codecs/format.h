// The image formats the sniffer tells apart. Their names fill the format
// placeholder of the codec error texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace osprane::codecs {

enum class Format : std::uint8_t {
  Jpeg,
  Png,
  Tiff,         // TIFF or BigTIFF that is not a camera raw
  WebP,
  Avif,         // ISO base media with an AV1 brand
  Heif,         // HEIF with HEVC images
  Jxl,          // JPEG XL codestream or container
  Gif,
  Bmp,
  Psd,          // PSD or PSB
  RawTiffLike,  // camera raw in TIFF structure (DNG, CR2, NEF, ARW ...)
  RawOther,     // camera raw with its own structure (RAF, MRW, X3F, CRW, CR3, ORF, RW2)
};

// "Jpeg", "Png", "Tiff", "WebP", "Avif", "Heif", "Jxl", "Gif", "Bmp", "Psd",
// "RawTiffLike", "RawOther".
std::string_view format_name(Format format);

}  // namespace osprane::codecs
