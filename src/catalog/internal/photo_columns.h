// A compact copy of the few photo fields that most browse filters test,
// kept per block of the photo table and rebuilt when a block changes. A
// pass over a large catalog reads these 24-byte rows in order instead of
// chasing every record, and runs the full test only on the photos the rows
// cannot rule out. The rows only ever rule out: a photo they let through is
// tested in full, so the answer is the full test's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "catalog/model/photo.h"

namespace osprane::catalog::internal {

struct PhotoColumn {
  // Two bits for each lower-cased keyword path and each of its ancestors;
  // unusable when kKeywordsUnknown is set (a non-ASCII keyword).
  std::uint64_t keywords = 0;
  // The first bytes of the capture text, zero-filled.
  std::array<char, 10> day{};
  // The capture text's length, 255 for longer ones.
  std::uint8_t captured_length = 0;
  std::uint8_t rating = 0;
  std::uint8_t bits = 0;
  std::uint8_t flag = 0;
  std::uint8_t label = 0;  // kNoLabel when none
  std::uint8_t kind = 0;

  static constexpr std::uint8_t kDeleted = 1;
  static constexpr std::uint8_t kLocal = 2;
  static constexpr std::uint8_t kCaptured = 4;
  static constexpr std::uint8_t kKeywordsUnknown = 8;
  // The capture text's first ten bytes are a date that the grid's day,
  // month and year headers may cut from it.
  static constexpr std::uint8_t kDayKey = 16;
  static constexpr std::uint8_t kNoLabel = 0xFF;
};
static_assert(sizeof(PhotoColumn) == 24);

using PhotoColumns = std::vector<PhotoColumn>;

PhotoColumn column_of(const model::Photo& photo);

}  // namespace osprane::catalog::internal
