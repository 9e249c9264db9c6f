// Photoshop documents (PSD and the large-document PSB form): the merged image
// that such files carry after their layer section, read by our own parser.
// Layers, masks and adjustment data are skipped by length, never parsed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/encode.h"
#include "io/bytes.h"

namespace osprane::codecs::psd {

// The image resources the decoder takes from a document.
struct Resources {
  std::optional<std::vector<std::uint8_t>> icc;   // 1039
  std::optional<std::vector<std::uint8_t>> exif;  // 1058, without a leading "Exif" 00 00
  std::optional<std::vector<std::uint8_t>> xmp;   // 1060, as UTF-8 text
};

// Decodes the merged image of a document held whole in memory.
std::expected<Decoded, Error> decode(io::Bytes bytes, const DecodeOptions& options);

// Width, height and orientation after checking the whole file structure and
// the size of the image data, without decoding pixels.
std::expected<HeaderFacts, Error> header(io::Bytes bytes);

// The image resource blocks of a resource section.
Resources resources(io::Bytes section);

// One PackBits row into `row` (zero-filled beforehand, row.size() bytes).
// A run that would pass the row's end fails; a source that ends early
// leaves the rest of the row zero.
std::expected<void, Error> unpackbits(io::Bytes source, std::span<std::uint8_t> row);

// A flattened document of the image: grey or RGB (alpha dropped), PackBits
// at 8 bits, raw planes at 16, with resolution, ICC, EXIF and XMP resources.
std::expected<std::vector<std::uint8_t>, Error> encode(const EncodeImage& image, const EncodeMetadata& metadata);

// The image resource blocks of the metadata: resolution, ICC, EXIF, XMP.
std::vector<std::uint8_t> resource_section(const EncodeMetadata& metadata);

// One row as PackBits packets, appended to `out`.
void packbits(io::Bytes row, std::vector<std::uint8_t>& out);

// The malformed-data error of this format.
Error err(std::string_view text);

}  // namespace osprane::codecs::psd
