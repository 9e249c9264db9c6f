#include "catalog/sort.h"

#include "base/text.h"
#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<catalog::query::SortKey> {
  using E = catalog::query::SortKey;
  static constexpr std::string_view name = "SortKey";
  static constexpr std::array variants = {
      variant(E::CaptureDate, "captureDate", "CaptureDate"), variant(E::ImportDate, "importDate", "ImportDate"),
      variant(E::EditDate, "editDate", "EditDate"),          variant(E::FileName, "fileName", "FileName"),
      variant(E::Rating, "rating", "Rating"),                variant(E::FileSize, "fileSize", "FileSize"),
      variant(E::Random, "random", "Random")};
};

template <>
struct Describe<catalog::query::Sort> {
  using T = catalog::query::Sort;
  static constexpr std::string_view name = "Sort";
  static constexpr auto fields = std::make_tuple(field("key", &T::key), field("ascending", &T::ascending),
                                                 field("group", &T::group), field("seed", &T::seed));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::query::SortKey);
OSPRANE_JSON_DEFINE(osprane::catalog::query::Sort);

namespace osprane::catalog::query {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::strong_ordering bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// Missing sorts before present.
std::strong_ordering optional_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return bytes(*a, *b);
  return a.has_value() <=> b.has_value();
}

std::strong_ordering names(const model::Photo& a, const model::Photo& b) {
  return bytes(base::to_lower(a.file_name), base::to_lower(b.file_name));
}

std::strong_ordering then(std::strong_ordering first, auto&& next) { return first != 0 ? first : next(); }

}  // namespace

std::uint64_t random_key(std::uint64_t seed, model::PhotoId id) {
  const std::uint64_t h = mix(seed + kGolden);
  return mix((id ^ h) + kGolden);
}

std::strong_ordering Sort::order(const model::Photo& a, const model::Photo& b) const {
  auto by_name_then_id = [&] { return then(names(a, b), [&] { return a.id <=> b.id; }); };
  std::strong_ordering r = std::strong_ordering::equal;
  switch (key) {
    case SortKey::CaptureDate:
      r = then(optional_text(a.captured, b.captured),
               [&] { return then(bytes(a.imported, b.imported), by_name_then_id); });
      break;
    case SortKey::ImportDate: r = then(bytes(a.imported, b.imported), by_name_then_id); break;
    case SortKey::EditDate: r = then(optional_text(a.edited, b.edited), by_name_then_id); break;
    case SortKey::FileName: r = then(names(a, b), [&] { return a.id <=> b.id; }); break;
    case SortKey::Rating: r = then(a.rating <=> b.rating, by_name_then_id); break;
    case SortKey::FileSize: r = then(a.file_size <=> b.file_size, by_name_then_id); break;
    case SortKey::Random:
      r = then(random_key(seed, a.id) <=> random_key(seed, b.id), by_name_then_id);
      break;
  }
  if (ascending) return r;
  return 0 <=> r;
}

}  // namespace osprane::catalog::query
