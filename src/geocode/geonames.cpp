// Reading the gazetteer dumps into a whole-degree grid and the nearest-city
// lookup over the few cells a 50 km circle can reach.
#include "geocode/geonames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "base/format.h"
#include "base/numbers.h"
#include "base/text.h"
#include "json/format.h"

namespace osprane::geocode {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Calls f(line) for each line: LF ends a line, one CR before it is
// dropped, a last line without LF counts.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line)) return;
    if (lf == std::string_view::npos) return;
    text.remove_prefix(lf + 1);
  }
}

// The first `count` columns of a tab-separated line; returns how many the
// line has in all.
std::size_t split_columns(std::string_view line, std::string_view* columns, std::size_t count) {
  std::size_t n = 0;
  for (;;) {
    const auto tab = line.find('\t');
    if (n < count) columns[n] = line.substr(0, tab);
    ++n;
    if (tab == std::string_view::npos) return n;
    line.remove_prefix(tab + 1);
  }
}

// A value as stored: trimmed of white space and cut to its first 200
// characters.
std::string field(std::string_view raw) {
  std::string_view text = base::trim_white_space(raw);
  std::size_t i = 0;
  for (std::size_t n = 0; n < kMaxFieldCharacters && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::int32_t degree_cell(double degrees) { return static_cast<std::int32_t>(std::floor(degrees)); }

std::int32_t wrap_cell(std::int32_t cell) { return base::floor_mod(cell + 180, 360) - 180; }

std::expected<std::string, int> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno != 0 ? errno : ENOENT);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(EIO);
  return content;
}

}  // namespace

std::string Place::to_json() const {
  std::string out = "{\"sublocation\":";
  json::append_quoted(out, sublocation);
  out += ",\"city\":";
  json::append_quoted(out, city);
  out += ",\"state\":";
  json::append_quoted(out, state);
  out += ",\"country\":";
  json::append_quoted(out, country);
  out += ",\"iso\":";
  json::append_quoted(out, iso);
  out += ",\"distance\":";
  out += base::format("{}", static_cast<std::int64_t>(distance));
  out += "}";
  return out;
}

GeoNames GeoNames::parse(std::string_view cities_text, std::optional<std::string_view> admin1_text,
                         std::optional<std::string_view> countries_text) {
  GeoNames g;
  const std::string cities = base::utf8_lossy(cities_text);
  for_each_line(cities, [&g](std::string_view line) {
    if (g.cities_.size() >= kMaxCities) return false;
    std::string_view col[11];
    const std::size_t n = split_columns(line, col, 11);
    if (n < 9) return true;
    const auto lat = base::parse_decimal(base::trim_white_space(col[4]));
    const auto lon = base::parse_decimal(base::trim_white_space(col[5]));
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0)
      return true;
    std::string name = field(col[1]);
    if (name.empty()) return true;
    const auto index = static_cast<std::uint32_t>(g.cities_.size());
    g.cities_.push_back(City{std::move(name), upper_ascii(field(col[8])), n >= 11 ? field(col[10]) : std::string(),
                             *lat, *lon});
    g.lat_rad_.push_back(*lat * kDegree);
    g.lon_rad_.push_back(*lon * kDegree);
    g.cos_lat_.push_back(std::cos(*lat * kDegree));
    // Longitude 180 is longitude -180: its cell is wrapped like the
    // lookup window's, or a city on the date line could never be found.
    g.grid_[cell_key(degree_cell(*lat), wrap_cell(degree_cell(*lon)))].push_back(index);
    return true;
  });
  if (admin1_text) {
    const std::string text = base::utf8_lossy(*admin1_text);
    for_each_line(text, [&g](std::string_view line) {
      std::string_view col[2];
      const std::size_t n = split_columns(line, col, 2);
      if (n >= 2) g.admin1_[field(col[0])] = field(col[1]);
      return true;
    });
  }
  if (countries_text) {
    const std::string text = base::utf8_lossy(*countries_text);
    for_each_line(text, [&g](std::string_view line) {
      if (line.starts_with('#')) return true;
      std::string_view col[5];
      if (split_columns(line, col, 5) >= 5) g.countries_[upper_ascii(field(col[0]))] = field(col[4]);
      return true;
    });
  }
  return g;
}

std::expected<GeoNames, GeocodeError> GeoNames::load(const std::filesystem::path& folder) {
  errno = 0;
  auto cities = read_text_file(folder / "cities15000.txt");
  if (!cities)
    return std::unexpected(GeocodeError{GeocodeErrorKind::Missing,
                                        base::format("the place names aren't downloaded ({})",
                                                     std::strerror(cities.error()))});
  const auto admin1 = read_text_file(folder / "admin1CodesASCII.txt");
  const auto countries = read_text_file(folder / "countryInfo.txt");
  GeoNames g = parse(*cities, admin1 ? std::optional<std::string_view>(*admin1) : std::nullopt,
                     countries ? std::optional<std::string_view>(*countries) : std::nullopt);
  if (g.cities_.empty())
    return std::unexpected(GeocodeError{GeocodeErrorKind::Invalid, "the place names file holds no places"});
  return g;
}

std::optional<Place> GeoNames::reverse(double lat, double lon) const {
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) return std::nullopt;
  static const double s = std::sin(kSearchRadiusM / kEarthRadiusM);
  const double c = std::cos(lat * kDegree);
  std::int32_t lon_first = -180, lon_last = 179;
  const bool all_longitudes = c <= s;
  if (!all_longitudes) {
    const double w = std::asin(s / c) / kDegree;
    lon_first = degree_cell(lon - w);
    lon_last = degree_cell(lon + w);
  }
  const double lat1 = lat * kDegree, lon1 = lon * kDegree;
  const double cos1 = c;
  const std::int32_t lat_cell = degree_cell(lat);
  double best = std::numeric_limits<double>::infinity();
  std::optional<std::uint32_t> best_index;
  for (std::int32_t la = lat_cell - 1; la <= lat_cell + 1; ++la) {
    for (std::int32_t v = lon_first; v <= lon_last; ++v) {
      const auto cell = grid_.find(cell_key(la, wrap_cell(v)));
      if (cell == grid_.end()) continue;
      for (const std::uint32_t i : cell->second) {
        const double dlat = std::sin((lat_rad_[i] - lat1) / 2.0);
        const double dlon = std::sin((lon_rad_[i] - lon1) / 2.0);
        const double a = std::clamp(dlat * dlat + cos1 * cos_lat_[i] * dlon * dlon, 0.0, 1.0);
        const double d = 2.0 * kEarthRadiusM * std::asin(std::sqrt(a));
        if (d < best) {
          best = d;
          best_index = i;
        }
      }
    }
  }
  if (!best_index || best > kSearchRadiusM) return std::nullopt;
  const City& city = cities_[*best_index];
  Place place;
  place.city = city.name;
  if (const auto division = admin1_.find(city.country + "." + city.admin1); division != admin1_.end())
    place.state = division->second;
  const auto country = countries_.find(city.country);
  place.country = country != countries_.end() ? country->second : city.country;
  place.iso = city.country;
  place.distance = base::round_half_away(best);
  return place;
}

}  // namespace osprane::geocode
