#include "catalog/internal/column_screen.h"
#include "catalog/stacks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace osprane::catalog::internal {

namespace {

constexpr std::uint64_t kColumnsFnvBasis = 14695981039346656037ULL;
constexpr std::uint64_t kColumnsFnvPrime = 1099511628211ULL;

char columns_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint64_t columns_bits_of(std::uint64_t hash) {
  hash ^= hash >> 29;
  return (std::uint64_t{1} << (hash & 63)) | (std::uint64_t{1} << ((hash >> 6) & 63));
}

bool columns_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::uint64_t> keyword_bits(std::string_view ancestor) {
  if (!columns_ascii(ancestor)) return std::nullopt;
  std::uint64_t hash = kColumnsFnvBasis;
  for (const char c : ancestor) hash = (hash ^ static_cast<unsigned char>(columns_ascii_lower(c))) * kColumnsFnvPrime;
  return columns_bits_of(hash);
}

PhotoColumn column_of(const model::Photo& p) {
  PhotoColumn c;
  if (p.deleted) c.bits |= PhotoColumn::kDeleted;
  if (p.local) c.bits |= PhotoColumn::kLocal;
  if (p.captured) {
    c.bits |= PhotoColumn::kCaptured;
    c.captured_length = static_cast<std::uint8_t>(std::min<std::size_t>(p.captured->size(), 255));
    std::copy_n(p.captured->data(), std::min(p.captured->size(), c.day.size()), c.day.begin());
    const std::string_view text = *p.captured;
    const bool clean = text.size() >= 10 && (text.size() == 10 || (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80);
    if (clean && stacks::iso_seconds(text.substr(0, 10))) c.bits |= PhotoColumn::kDayKey;
  }
  c.rating = p.rating;
  c.flag = static_cast<std::uint8_t>(p.flag);
  c.label = p.label ? static_cast<std::uint8_t>(*p.label) : PhotoColumn::kNoLabel;
  c.kind = static_cast<std::uint8_t>(p.kind);
  // A path is at or under each of its prefixes that ends where a level
  // ends: the whole path and every prefix followed by "|" (the empty one
  // too, when the path starts with "|").
  for (const std::string& path : p.meta.keywords) {
    if (!columns_ascii(path)) {
      c.bits |= PhotoColumn::kKeywordsUnknown;
      continue;
    }
    std::uint64_t hash = kColumnsFnvBasis;
    for (const char ch : path) {
      if (ch == '|') c.keywords |= columns_bits_of(hash);
      hash = (hash ^ static_cast<unsigned char>(columns_ascii_lower(ch))) * kColumnsFnvPrime;
    }
    c.keywords |= columns_bits_of(hash);
  }
  return c;
}

Screen::Screen(const query::Filter& filter) {
  bits_mask_ = PhotoColumn::kDeleted;
  bits_value_ = filter.deleted ? PhotoColumn::kDeleted : 0;
  // Outside a disk-folder view a Local record shows only among the deleted.
  if (!filter.folder && !filter.deleted) bits_mask_ |= PhotoColumn::kLocal;
  if (filter.rating != 0) {
    switch (filter.rating_op) {
      case query::RatingOp::AtLeast: rating_low_ = filter.rating; break;
      case query::RatingOp::Exactly: rating_low_ = rating_high_ = filter.rating; break;
      case query::RatingOp::AtMost: rating_high_ = filter.rating; break;
    }
  }
  const auto mark = [&](std::optional<std::uint8_t> value, int shift) {
    if (!value) return;
    marks_mask_ |= std::uint32_t{0xFF} << shift;
    marks_value_ |= std::uint32_t{*value} << shift;
  };
  mark(filter.flag ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*filter.flag)) : std::nullopt, 0);
  mark(filter.label ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*filter.label)) : std::nullopt, 8);
  mark(filter.kind ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*filter.kind)) : std::nullopt, 16);
  if (filter.date && filter.date->size() <= PhotoColumn{}.day.size()) {
    // The capture text must start with the date text: byte masks over the
    // row's first ten bytes, and at least as many bytes.
    std::array<char, 10> want{};
    std::array<unsigned char, 10> mask{};
    std::copy(filter.date->begin(), filter.date->end(), want.begin());
    std::fill_n(mask.begin(), filter.date->size(), 0xFF);
    std::memcpy(&head_value_, want.data(), 8);
    std::memcpy(&head_mask_, mask.data(), 8);
    std::memcpy(&tail_value_, want.data() + 8, 2);
    std::memcpy(&tail_mask_, mask.data() + 8, 2);
    bits_mask_ |= PhotoColumn::kCaptured;
    bits_value_ |= PhotoColumn::kCaptured;
    date_length_ = static_cast<std::uint8_t>(filter.date->size());
  }
  if (filter.keyword) keyword_mask_ = keyword_bits(*filter.keyword).value_or(0);
}

}  // namespace osprane::catalog::internal
