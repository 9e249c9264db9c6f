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
// Most bytes of one table file read by `load`; two million cities fit.
inline constexpr std::size_t kMaxTableBytes = std::size_t{1} << 30;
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
  void build_grid();
  // Whole-degree cells: rows for latitude cells -91..91 (a lookup asks
  // one beyond each pole), columns for longitude cells -180..179.
  static constexpr int kRows = 183;
  static constexpr int kColumns = 360;
  static std::size_t cell_index(std::int32_t lat_cell, std::int32_t lon_cell) {
    return static_cast<std::size_t>(lat_cell + 91) * kColumns + static_cast<std::size_t>(lon_cell + 180);
  }

  std::vector<City> cities_;
  // Exact distances use the angles; the unit vectors, kept cell by cell
  // in file order, rule out far cities with a few multiplications.
  std::vector<double> lat_rad_, lon_rad_, cos_lat_;
  std::vector<std::uint32_t> cell_start_;  // kRows * kColumns + 1 offsets into the arrays below
  std::vector<std::vector<std::uint16_t>> row_columns_;  // occupied columns of each row, ascending
  std::vector<std::uint32_t> cell_city_;   // city indices, grouped by cell
  std::vector<double> xyz_;                // their unit vectors, three doubles each
  std::unordered_map<std::string, std::string> admin1_;
  std::unordered_map<std::string, std::string> countries_;
};

// The bytes of the entry whose name ends with `name` in a ZIP archive held
// in memory, at most `limit` bytes; each entry's CRC-32 is checked.
std::expected<std::vector<std::uint8_t>, GeocodeError> extract_zip_entry(std::span<const std::uint8_t> archive,
                                                                        std::string_view name, std::uint64_t limit);

}  // namespace osprane::geocode
