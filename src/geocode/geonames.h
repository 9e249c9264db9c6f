// Offline reverse geocoding over the GeoNames gazetteer dumps: the nearest
// populated place within 50 km, with its first-level division and country.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace osprane::geocode {

enum class GeocodeErrorKind : std::uint8_t { Missing, Invalid };

struct GeocodeError {
  GeocodeErrorKind kind;
  std::string message;  // also the display text
  const std::string& display() const { return message; }
};

inline constexpr std::size_t kMaxCities = 2'000'000;
inline constexpr std::size_t kMaxFieldCharacters = 200;
inline constexpr double kEarthRadiusM = 6'371'008.8;
inline constexpr double kSearchRadiusM = 50'000.0;

struct City {
  std::string name;
  std::string country;  // upper case, may be empty
  std::string admin1;   // may be empty
  double lat = 0.0;
  double lon = 0.0;
};

struct Place {
  std::string sublocation;  // always empty
  std::string city;
  std::string state;
  std::string country;
  std::string iso;
  double distance = 0.0;  // whole metres
  bool operator==(const Place&) const = default;
  // {"sublocation":..,"city":..,"state":..,"country":..,"iso":..,"distance":..}
  std::string to_json() const;
};

class GeoNames {
 public:
  // Reads cities15000.txt (required), admin1CodesASCII.txt and
  // countryInfo.txt (both optional) from a folder.
  static std::expected<GeoNames, GeocodeError> load(const std::filesystem::path& folder);
  // Builds the table from texts in memory; never fails.
  static GeoNames parse(std::string_view cities, std::optional<std::string_view> admin1 = std::nullopt,
                        std::optional<std::string_view> countries = std::nullopt);

  std::optional<Place> reverse(double lat, double lon) const;

  std::span<const City> cities() const { return cities_; }

 private:
  struct CellHash {
    std::size_t operator()(std::uint64_t key) const noexcept { return key * 0x9E3779B97F4A7C15ull >> 32; }
  };
  static std::uint64_t cell_key(std::int32_t lat_cell, std::int32_t lon_cell) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(lat_cell)) << 32) |
           static_cast<std::uint32_t>(lon_cell);
  }

  std::vector<City> cities_;
  std::vector<double> lat_rad_, lon_rad_, cos_lat_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, CellHash> grid_;
  std::unordered_map<std::string, std::string> admin1_;
  std::unordered_map<std::string, std::string> countries_;
};

// The bytes of the entry whose name ends with `name` in a ZIP archive held
// in memory, at most `limit` bytes; each entry's CRC-32 is checked.
std::expected<std::vector<std::uint8_t>, GeocodeError> extract_zip_entry(std::span<const std::uint8_t> archive,
                                                                        std::string_view name, std::uint64_t limit);

}  // namespace osprane::geocode
