// Which photos a filter's cheap criteria rule out, read from the compact
// rows of the photo table.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/internal/photo_columns.h"
#include "catalog/query.h"

namespace osprane::catalog::internal {

// The keyword bits a photo must all hold to have a keyword at or under
// `ancestor`; nothing when the text cannot be screened that way.
std::optional<std::uint64_t> keyword_bits(std::string_view ancestor);

// The necessary conditions of a filter that the rows can decide, folded
// into masks so that a row is tested without branches.
class Screen {
 public:
  explicit Screen(const query::Filter& filter);
  // False only when the full test would refuse the photo.
  bool passes(const PhotoColumn& c) const {
    std::uint64_t head = 0;
    std::uint16_t tail = 0;
    std::memcpy(&head, c.day.data(), 8);
    std::memcpy(&tail, c.day.data() + 8, 2);
    const std::uint32_t marks = std::uint32_t{c.flag} | std::uint32_t{c.label} << 8 | std::uint32_t{c.kind} << 16;
    const bool keywords_ok = (c.keywords & keyword_mask_) == keyword_mask_ ||
                             (c.bits & PhotoColumn::kKeywordsUnknown) != 0;
    return ((c.bits & bits_mask_) == bits_value_) & (c.rating >= rating_low_) & (c.rating <= rating_high_) &
           ((marks & marks_mask_) == marks_value_) & ((head & head_mask_) == head_value_) &
           ((tail & tail_mask_) == tail_value_) & (c.captured_length >= date_length_) & keywords_ok;
  }

 private:
  std::uint8_t bits_mask_ = 0;
  std::uint8_t bits_value_ = 0;
  std::uint8_t rating_low_ = 0;
  std::uint8_t rating_high_ = 255;
  std::uint32_t marks_mask_ = 0;
  std::uint32_t marks_value_ = 0;
  std::uint64_t head_mask_ = 0;
  std::uint64_t head_value_ = 0;
  std::uint16_t tail_mask_ = 0;
  std::uint16_t tail_value_ = 0;
  std::uint8_t date_length_ = 0;
  std::uint64_t keyword_mask_ = 0;
};

}  // namespace osprane::catalog::internal
