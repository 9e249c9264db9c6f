// The one table of file signatures: for each kind of file whose first bytes
// identify it, the test of those bytes. The image sniffer, the raw probe,
// the embedded-preview finder and the metadata readers all ask this table,
// each in the order its own rules need, so a signature is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "io/bytes.h"

namespace osprane::io {

enum class Signature : std::uint8_t {
  JpegStart,      // FF D8: a JPEG stream's start of image, as embedded previews begin
  Jpeg,           // FF D8 FF: a JPEG file
  Png,            // 89 "PNG" 0D 0A 1A 0A
  Gif,            // "GIF87a" or "GIF89a"
  WebP,           // "RIFF", a size, "WEBP"
  JxlCodestream,  // FF 0A
  JxlContainer,   // the 12-byte JPEG XL signature box
  Psd,            // "8BPS" and version 1 (PSD) or 2 (PSB)
  Bmp,            // "BM" and a known information header size
  Tiff,           // "II*\0" or "MM\0*"
  BigTiff,        // "II+\0" or "MM\0+"
  IsoMedia,       // "ftyp" at 4: an ISO base media file, told apart by its brands
  Cr3,            // "ftypcrx " at 4
  Cr2,            // a little-endian TIFF header with "CR" at 8
  CanonTiff,      // a TIFF header in either byte order with "CR" at 8
  Raf,            // "FUJIFILMCCD-RAW"
  Orf,            // "IIRO", "IIRS" or "MMOR"
  Rw2,            // "IIU\0"
  Mrw,            // "\0MRM"
  X3f,            // "FOVb"
  Crw,            // "II" and "HEAPCCDR" at 6
};

// The most leading bytes any signature test looks at.
inline constexpr std::size_t SIGNATURE_BYTES = 32;

struct SignatureRow {
  Signature signature;
  std::string_view name;
  bool (*test)(Bytes bytes);
};

// Every signature, in the order of the enumeration.
std::span<const SignatureRow> signatures();

// True when `bytes` begin with the signature.
bool has_signature(Bytes bytes, Signature signature);

// The first of `candidates`, in their order, that `bytes` begin with.
std::optional<Signature> first_signature(Bytes bytes, std::span<const Signature> candidates);

std::string_view name(Signature signature);

}  // namespace osprane::io
