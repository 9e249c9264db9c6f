// The three gazetteer tables from arbitrary text, and lookups around every
// city read: answers stay within the search radius. An input that starts
// like a ZIP archive goes the way of a downloaded dump: its cities entry is
// taken out within the extraction limit and parsed as the cities table.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "geocode/geonames.h"

using namespace osprane::geocode;

namespace {

// The extraction limit of the place-name download, scaled down so that a
// small archive can reach it.
constexpr std::uint64_t kFuzzEntryLimit = 1 << 20;

void check_lookups(const GeoNames& g);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("PK")) {
    const auto entry = extract_zip_entry(std::span(data, size), "cities15000.txt", kFuzzEntryLimit);
    if (entry) {
      if (entry->size() > kFuzzEntryLimit) __builtin_trap();
      check_lookups(GeoNames::parse(std::string_view(reinterpret_cast<const char*>(entry->data()), entry->size())));
    } else if (entry.error().message.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  // Up to two NUL bytes split the input into the cities, division and
  // country texts.
  const auto a = text.find('\0');
  const std::string_view cities = text.substr(0, a);
  std::optional<std::string_view> admin1, countries;
  if (a != std::string_view::npos) {
    const std::string_view rest = text.substr(a + 1);
    const auto b = rest.find('\0');
    admin1 = rest.substr(0, b);
    if (b != std::string_view::npos) countries = rest.substr(b + 1);
  }
  check_lookups(GeoNames::parse(cities, admin1, countries));
  return 0;
}

namespace {

void check_lookups(const GeoNames& g) {
  std::size_t n = 0;
  for (const City& city : g.cities()) {
    if (city.name.empty() || !(std::fabs(city.lat) <= 90.0) || !(std::fabs(city.lon) <= 180.0)) __builtin_trap();
    const auto place = g.reverse(city.lat, city.lon);
    if (!place || place->distance != 0.0) __builtin_trap();
    const auto near = g.reverse(city.lat * 0.999, city.lon + 0.3);
    if (near && !(near->distance >= 0.0 && near->distance <= kSearchRadiusM)) __builtin_trap();
    if (++n == 64) break;
  }
}

}  // namespace
