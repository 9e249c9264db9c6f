// Reading the gazetteer dumps into a whole-degree grid and the nearest-city
// lookup over the few cells a 50 km circle can reach.
#include "geocode/geonames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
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

// Reads at most `limit` bytes; a longer file is cut after its last whole
// line within them, as if the lines beyond had been ignored.
std::expected<std::string, int> read_text_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string content;
  std::size_t used = 0;
  int failure = 0;
  while (used <= limit) {
    if (content.size() - used < 65536) content.resize(std::min(limit + 1, std::max<std::size_t>(used * 2, 1 << 20)));
    if (content.size() == used) break;
    const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failure != 0) return std::unexpected(failure);
  content.resize(used);
  if (used > limit) content.resize(content.rfind('\n', limit - 1) + 1);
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
    g.cities_.push_back(City{std::move(name), upper_ascii(field(col[8])), n >= 11 ? field(col[10]) : std::string(),
                             *lat, *lon});
    g.lat_rad_.push_back(*lat * kDegree);
    g.lon_rad_.push_back(*lon * kDegree);
    g.cos_lat_.push_back(std::cos(*lat * kDegree));
    return true;
  });
  g.build_grid();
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
  auto cities = read_text_file(folder / "cities15000.txt", kMaxTableBytes);
  if (!cities)
    return std::unexpected(GeocodeError{GeocodeErrorKind::Missing,
                                        base::format("the place names aren't downloaded ({})",
                                                     std::strerror(cities.error()))});
  const auto admin1 = read_text_file(folder / "admin1CodesASCII.txt", kMaxTableBytes);
  const auto countries = read_text_file(folder / "countryInfo.txt", kMaxTableBytes);
  GeoNames g = parse(*cities, admin1 ? std::optional<std::string_view>(*admin1) : std::nullopt,
                     countries ? std::optional<std::string_view>(*countries) : std::nullopt);
  if (g.cities_.empty())
    return std::unexpected(GeocodeError{GeocodeErrorKind::Invalid, "the place names file holds no places"});
  return g;
}

void GeoNames::build_grid() {
  // Longitude 180 is longitude -180: its cell is wrapped like the lookup
  // window's, or a city on the date line could never be found.
  const auto cell_of = [this](std::size_t i) {
    return cell_index(degree_cell(cities_[i].lat), wrap_cell(degree_cell(cities_[i].lon)));
  };
  cell_start_.assign(static_cast<std::size_t>(kRows) * kColumns + 1, 0);
  for (std::size_t i = 0; i < cities_.size(); ++i) ++cell_start_[cell_of(i) + 1];
  row_columns_.assign(kRows, {});
  for (std::size_t c = 0; c + 1 < cell_start_.size(); ++c)
    if (cell_start_[c + 1] != 0) row_columns_[c / kColumns].push_back(static_cast<std::uint16_t>(c % kColumns));
  for (std::size_t c = 1; c < cell_start_.size(); ++c) cell_start_[c] += cell_start_[c - 1];
  std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
  cell_city_.resize(cities_.size());
  xyz_.resize(3 * cities_.size());
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    const std::uint32_t slot = fill[cell_of(i)]++;
    cell_city_[slot] = static_cast<std::uint32_t>(i);
    xyz_[3 * slot] = cos_lat_[i] * std::cos(lon_rad_[i]);
    xyz_[3 * slot + 1] = cos_lat_[i] * std::sin(lon_rad_[i]);
    xyz_[3 * slot + 2] = std::sin(lat_rad_[i]);
  }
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
  const double qx = cos1 * std::cos(lon1), qy = cos1 * std::sin(lon1), qz = std::sin(lat1);
  // A quarter of the squared chord between unit vectors is the haversine's
  // `a`. A city whose chord puts it clearly beyond the best distance so far
  // (or beyond the search radius) cannot win; the exact haversine decides
  // the rest, so answers and ties are those of the haversine alone. The
  // slack covers the rounding of both forms, down to millimetres.
  constexpr double kSlack = 1e-9;
  constexpr double kAbsoluteSlack = 1e-18;
  static const double radius_a = std::pow(std::sin(kSearchRadiusM / (2.0 * kEarthRadiusM)), 2.0);
  double bound = radius_a * (1.0 + kSlack) + kAbsoluteSlack;
  // The cells of the window, nearest first, each with its rank in the
  // window's own order (latitude cell, then longitude cell): cells that
  // cannot hold anything nearer than the best so far are skipped, and among
  // equally distant cities the one of the lower rank wins, as if the window
  // had been walked in order.
  struct Visit {
    double lower_a;  // no city of the cell is nearer than this
    std::uint32_t rank;
    std::uint32_t cell;
  };
  Visit stack_visits[64];
  std::vector<Visit> heap_visits;
  const std::size_t window = static_cast<std::size_t>(lon_last - lon_first + 1) * 3;
  if (window > std::size(stack_visits)) heap_visits.resize(window);
  Visit* visits = window > std::size(stack_visits) ? heap_visits.data() : stack_visits;
  std::size_t count = 0;
  const std::int32_t lat_cell = degree_cell(lat);
  const auto window_width = static_cast<std::uint32_t>(lon_last - lon_first + 1);
  for (std::int32_t la = lat_cell - 1; la <= lat_cell + 1; ++la) {
    if (la < -91 || la > 91) continue;
    const auto row_rank = static_cast<std::uint32_t>(la - (lat_cell - 1)) * window_width;
    // A window around a pole takes every longitude: only the row's
    // occupied cells are looked at.
    const auto& occupied = row_columns_[static_cast<std::size_t>(la + 91)];
    const std::size_t steps = all_longitudes ? occupied.size() : window_width;
    for (std::size_t step = 0; step < steps; ++step) {
      const std::int32_t v = all_longitudes ? occupied[step] - 180 : lon_first + static_cast<std::int32_t>(step);
      const std::uint32_t rank = row_rank + static_cast<std::uint32_t>(v - lon_first);
      const std::int32_t lo = wrap_cell(v);
      const std::size_t cell = cell_index(la, lo);
      if (cell_start_[cell] == cell_start_[cell + 1]) continue;
      // Lower bounds: the latitude gap, and the distance to the nearer
      // bounding meridian (asin(cos lat1 * sin gap) for gaps below 90 degrees).
      const double lat_gap = std::max({0.0, la - lat, lat - (la + 1)}) * kDegree;
      double lon_gap = 0.0;
      if (lon < lo || lon > lo + 1) {
        const double east = std::fmod(lo - lon + 720.0, 360.0), west = std::fmod(lon - (lo + 1) + 720.0, 360.0);
        lon_gap = std::min(east, west) * kDegree;
      }
      const double meridian = lon_gap < std::numbers::pi / 2 ? std::asin(std::min(1.0, cos1 * std::sin(lon_gap))) : lat_gap;
      const double angle = std::max(lat_gap, meridian);
      const double lower = std::sin(angle / 2.0);
      visits[count++] = Visit{lower * lower * (1.0 - kSlack), rank, static_cast<std::uint32_t>(cell)};
    }
  }
  std::sort(visits, visits + count, [](const Visit& a, const Visit& b) { return a.lower_a < b.lower_a; });

  double best = std::numeric_limits<double>::infinity();
  std::optional<std::uint32_t> best_index;
  std::uint64_t best_order = ~std::uint64_t{0};
  for (std::size_t n = 0; n < count; ++n) {
    const Visit& visit = visits[n];
    if (visit.lower_a > bound) break;
    const std::uint32_t first = cell_start_[visit.cell];
    for (std::uint32_t k = first; k < cell_start_[visit.cell + 1]; ++k) {
      const double dx = xyz_[3 * k] - qx, dy = xyz_[3 * k + 1] - qy, dz = xyz_[3 * k + 2] - qz;
      if ((dx * dx + dy * dy + dz * dz) * 0.25 > bound) continue;
      const std::uint32_t i = cell_city_[k];
      const double dlat = std::sin((lat_rad_[i] - lat1) / 2.0);
      const double dlon = std::sin((lon_rad_[i] - lon1) / 2.0);
      const double a = std::clamp(dlat * dlat + cos1 * cos_lat_[i] * dlon * dlon, 0.0, 1.0);
      const double d = 2.0 * kEarthRadiusM * std::asin(std::sqrt(a));
      const std::uint64_t order = std::uint64_t{visit.rank} << 32 | (k - first);
      if (d < best || (d == best && order < best_order)) {
        best = d;
        best_index = i;
        best_order = order;
        bound = std::min(bound, a * (1.0 + kSlack) + kAbsoluteSlack);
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
