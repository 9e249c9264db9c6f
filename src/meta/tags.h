// Human-readable rows of a photo file's tags, for the view that lists all
// of a photo's metadata.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tiff/tiff.h"

namespace osprane::meta::tags {

struct TagRow {
  std::string group;  // "TIFF", "EXIF", "Interop", "GPS" or "Panasonic"
  std::uint16_t tag = 0;
  std::string name;
  std::string value;
  friend bool operator==(const TagRow&, const TagRow&) = default;
};

std::vector<TagRow> file_tag_rows(std::span<const std::uint8_t> file);
std::vector<TagRow> tag_rows(const tiff::Tiff& stream);
void rows_of(std::string_view group, const std::vector<tiff::Entry>& entries, std::vector<TagRow>& rows);
std::string name(std::string_view group, std::uint16_t tag);
std::string value_text(std::string_view group, std::uint16_t tag, const tiff::Value& value);
std::string rational(double numerator, double denominator);
template <class T>
std::string list(std::span<const T> values);
void panasonic_lens_row(std::span<const std::uint8_t> stream_bytes, const tiff::Tiff& stream,
                        std::vector<TagRow>& rows);

}  // namespace osprane::meta::tags
