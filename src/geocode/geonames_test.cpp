#include "geocode/geonames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <array>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include "base/testing/file_bytes.h"

namespace osprane::geocode {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// One cities-table line with the columns the reader uses.
std::string city_line(std::string_view name, double lat, double lon, std::string_view country = "XX",
                      std::string_view admin1 = "01") {
  std::ostringstream out;
  out.precision(17);
  out << "1\t" << name << "\t" << name << "\t\t" << lat << "\t" << lon << "\tP\tPPL\t" << country << "\t\t" << admin1
      << "\t\t\t\t15000\t\t0\tZone/X\t2020-01-01\n";
  return out.str();
}

// The latitude `metres` north of `lat` along a meridian.
double north_of(double lat, double metres) { return lat + metres / kEarthRadiusM / kDeg; }

// "+DDMM" / "+DDMMSS" (and three-digit degrees for longitudes) in degrees.
double tab_coordinate(std::string_view text, int degree_digits) {
  const double sign = text[0] == '-' ? -1.0 : 1.0;
  const std::string digits(text.substr(1));
  const double d = std::stod(digits.substr(0, degree_digits));
  const double m = std::stod(digits.substr(degree_digits, 2));
  const double s = digits.size() > static_cast<std::size_t>(degree_digits + 2) ? std::stod(digits.substr(degree_digits + 2, 2)) : 0.0;
  return sign * (d + m / 60.0 + s / 3600.0);
}

TEST(GeoNames, EveryCityOfTheTimeZoneTableIsFoundAtItsOwnPosition) {
  std::ifstream in("/usr/share/zoneinfo/zone1970.tab");
  if (!in) GTEST_SKIP() << "/usr/share/zoneinfo/zone1970.tab is missing (package tzdata)";
  struct Row { std::string name, country; double lat, lon; };
  std::vector<Row> rows;
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string codes, coordinates, zone;
    std::getline(fields, codes, '\t');
    std::getline(fields, coordinates, '\t');
    std::getline(fields, zone, '\t');
    const std::size_t split = coordinates.find_first_of("+-", 1);
    const std::string lat_text = coordinates.substr(0, split), lon_text = coordinates.substr(split);
    Row row{zone.substr(zone.rfind('/') + 1), codes.substr(0, 2), tab_coordinate(lat_text, 2),
            tab_coordinate(lon_text, 3)};
    text += city_line(row.name, row.lat, row.lon, row.country);
    rows.push_back(row);
  }
  ASSERT_GT(rows.size(), 300u);
  const GeoNames g = GeoNames::parse(text, "US.01\tSomewhere\n", "# comment\nUS\tUSA\tx\tx\tUnited States\n");
  ASSERT_EQ(g.cities().size(), rows.size());
  for (const Row& row : rows) {
    const auto place = g.reverse(row.lat, row.lon);
    ASSERT_TRUE(place) << row.name;
    EXPECT_EQ(place->distance, 0.0) << row.name;
    // Zones sharing one position answer the first of them.
    const Row* first = &row;
    for (const Row& other : rows)
      if (other.lat == row.lat && other.lon == row.lon) { first = &other; break; }
    EXPECT_EQ(place->city, first->name);
    EXPECT_EQ(place->iso, first->country);
  }
}

TEST(GeoNames, SearchRadiusIsFiftyKilometresInclusive) {
  const double lat = 10.25;
  const GeoNames g = GeoNames::parse(city_line("Here", lat, 20.5));
  // Just inside the circle, and a metre beyond it.
  const auto inside = g.reverse(north_of(lat, 50'000.0 - 1e-6), 20.5);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->distance, 50'000.0);
  EXPECT_FALSE(g.reverse(north_of(lat, 50'001.0), 20.5));
  const auto near = g.reverse(north_of(lat, 1234.4), 20.5);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->distance, 1234.0);
}

TEST(GeoNames, DateLinePolesAndUnusableCoordinates) {
  const GeoNames g = GeoNames::parse(city_line("East", -17.0, -179.9) + city_line("Pole", 89.9, 45.0) +
                                     city_line("Edge", 0.0, 180.0));
  const auto across = g.reverse(-17.0, 179.9);
  ASSERT_TRUE(across);
  EXPECT_EQ(across->city, "East");
  // At the pole every longitude cell is searched.
  const auto pole = g.reverse(90.0, -120.0);
  ASSERT_TRUE(pole);
  EXPECT_EQ(pole->city, "Pole");
  EXPECT_NEAR(pole->distance, 0.1 * kDeg * kEarthRadiusM, 1.0);
  for (const auto& [lat, lon] : std::vector<std::pair<double, double>>{
           {90.0001, 0.0}, {0.0, 180.5}, {NAN, 0.0}, {0.0, INFINITY}, {-INFINITY, 0.0}})
    EXPECT_FALSE(g.reverse(lat, lon)) << lat << " " << lon;
  // A city at longitude 180 is found from both sides of the date line.
  ASSERT_TRUE(g.reverse(0.0, 180.0));
  EXPECT_EQ(g.reverse(0.0, 180.0)->city, "Edge");
  ASSERT_TRUE(g.reverse(0.0, -179.9));
  EXPECT_EQ(g.reverse(0.0, -179.9)->city, "Edge");
}

TEST(GeoNames, EquallyDistantCitiesAnswerTheFirstMet) {
  // Same distance north and south: the lower latitude cell is met first.
  const GeoNames g = GeoNames::parse(city_line("North", 10.1, 5.5) + city_line("South", 9.9, 5.5) +
                                     city_line("South2", 9.9, 5.5));
  const auto place = g.reverse(10.0, 5.5);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->city, "South");
}

// The lookup written as plainly as possible: the window's cells in order,
// each cell's cities in file order, the first strictly nearest wins.
using PlainGrid = std::map<std::pair<int, int>, std::vector<const City*>>;

PlainGrid plain_grid(std::span<const City> cities) {
  PlainGrid grid;
  for (const City& city : cities) {
    const int lo = static_cast<int>(std::floor(city.lon));
    grid[{static_cast<int>(std::floor(city.lat)), ((lo + 180) % 360 + 360) % 360 - 180}].push_back(&city);
  }
  return grid;
}

std::optional<std::pair<std::string, double>> plain_reverse(const PlainGrid& grid, double lat, double lon) {
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180) return std::nullopt;
  const double s = std::sin(kSearchRadiusM / kEarthRadiusM), c = std::cos(lat * kDeg);
  int first = -180, last = 179;
  if (c > s) {
    const double w = std::asin(s / c) / kDeg;
    first = static_cast<int>(std::floor(lon - w));
    last = static_cast<int>(std::floor(lon + w));
  }
  const auto wrap = [](int v) { return ((v + 180) % 360 + 360) % 360 - 180; };
  double best = INFINITY;
  const City* found = nullptr;
  for (int la = static_cast<int>(std::floor(lat)) - 1; la <= static_cast<int>(std::floor(lat)) + 1; ++la)
    for (int v = first; v <= last; ++v)
      for (const City* city_in_cell : grid.count({la, wrap(v)}) ? grid.at({la, wrap(v)}) : std::vector<const City*>{}) {
        const City& city = *city_in_cell;
        const double dlat = std::sin((city.lat - lat) * kDeg / 2), dlon = std::sin((city.lon - lon) * kDeg / 2);
        const double a = std::clamp(dlat * dlat + std::cos(lat * kDeg) * std::cos(city.lat * kDeg) * dlon * dlon, 0.0, 1.0);
        const double d = 2 * kEarthRadiusM * std::asin(std::sqrt(a));
        if (d < best) {
          best = d;
          found = &city;
        }
      }
  if (!found || best > kSearchRadiusM) return std::nullopt;
  return std::pair(found->name, std::round(best));
}

TEST(GeoNames, AnswersEqualThePlainWalkOfTheWindow) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), jitter(-0.3, 0.3);
  std::string text;
  std::vector<std::pair<double, double>> spots;
  for (int i = 0; i < 1500; ++i) {
    // Clusters near a few spots (poles and the date line among them), and
    // exact duplicates for ties.
    const double la = i % 3 == 0 ? lat(gen) : std::clamp(std::array{89.8, -89.9, 12.0, 0.0}[i % 4] + jitter(gen), -90.0, 90.0);
    const double lo = i % 5 == 0 ? 179.95 + jitter(gen) / 10 : lon(gen);
    const double wrapped = lo > 180 ? lo - 360 : lo;
    text += city_line("c" + std::to_string(i), la, wrapped);
    if (i % 7 == 0) text += city_line("dup" + std::to_string(i), la, wrapped);
    spots.emplace_back(la, wrapped);
  }
  const GeoNames g = GeoNames::parse(text);
  const PlainGrid grid = plain_grid(g.cities());
  for (int q = 0; q < 600; ++q) {
    const auto& [sla, slo] = spots[static_cast<std::size_t>(q) % spots.size()];
    const double la = std::clamp(sla + jitter(gen) / 3, -90.0, 90.0);
    double lo = slo + jitter(gen) / 3;
    if (lo > 180) lo -= 360;
    if (lo < -180) lo += 360;
    for (const auto& [qa, qo] : {std::pair(la, lo), std::pair(sla, slo)}) {
      const auto expected = plain_reverse(grid, qa, qo);
      const auto got = g.reverse(qa, qo);
      ASSERT_EQ(got.has_value(), expected.has_value()) << qa << " " << qo;
      if (got) {
        EXPECT_EQ(got->city, expected->first) << qa << " " << qo;
        EXPECT_EQ(got->distance, expected->second) << qa << " " << qo;
      }
    }
  }
}

TEST(GeoNames, CountriesDivisionsAndLineRules) {
  const std::string cities = city_line("Known", 1.0, 1.0, "us", "CA") +
                             "2\tNineCols\tx\tx\t2.0\t2.0\tP\tPPL\tfr\n"     // 9 columns: kept, no division
                             "3\tEight\tx\tx\t3.0\t3.0\tP\tPPL\n"            // 8 columns: skipped
                             "4\tBadLat\tx\tx\tabc\t4.0\tP\tPPL\tde\n"      // skipped
                             "5\t  \tx\tx\t5.0\t5.0\tP\tPPL\tde\n" +        // empty name: skipped
                             city_line("NoState", 6.0, 6.0, "ZZ", "77") + "7\tLast\tx\tx\t7.0\t7.0\tP\tPPL\tit";
  const GeoNames g = GeoNames::parse(cities, "US.CA\tOld\nUS.CA\tCalifornia\r\nno tab here\n",
                                     "#ISO\tx\nus\tUSA\t840\tUS\tUnited States\nFR\tFRA\t250\tFR\tFrance\nDE\tshort\n");
  ASSERT_EQ(g.cities().size(), 4u);
  const auto known = g.reverse(1.0, 1.0);
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, (Place{"", "Known", "California", "United States", "US", 0.0}));
  EXPECT_EQ(known->to_json(),
            R"({"sublocation":"","city":"Known","state":"California","country":"United States","iso":"US","distance":0})");
  const auto nine = g.reverse(2.0, 2.0);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->state, "");
  EXPECT_EQ(nine->country, "France");
  const auto unknown = g.reverse(6.0, 6.0);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->country, "ZZ");
  EXPECT_EQ(unknown->state, "");
  EXPECT_TRUE(g.reverse(7.0, 7.0));  // a last line without line feed counts
  EXPECT_FALSE(g.reverse(3.0, 3.0));
}

TEST(GeoNames, LongValuesAreCutToTwoHundredCharacters) {
  std::string name;
  for (int i = 0; i < 250; ++i) name += "\xC3\xA9";  // é, two bytes each
  const GeoNames g = GeoNames::parse(city_line(name, 0.5, 0.5));
  ASSERT_EQ(g.cities().size(), 1u);
  EXPECT_EQ(g.cities()[0].name.size(), 400u);
}

TEST(GeoNames, LoadNeedsACitiesTableWithPlaces) {
  const auto dir = std::filesystem::temp_directory_path() / ("geonames_test_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto missing = GeoNames::load(dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, GeocodeErrorKind::Missing);
  EXPECT_TRUE(missing.error().display().starts_with("the place names aren't downloaded ("));
  std::ofstream(dir / "cities15000.txt") << "# comment\nshort\tline\n";
  const auto empty = GeoNames::load(dir);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "the place names file holds no places");
  std::ofstream(dir / "cities15000.txt") << city_line("Town", 45.0, 7.0, "IT", "09");
  std::ofstream(dir / "admin1CodesASCII.txt") << "IT.09\tPiedmont\tPiedmont\t1\n";
  const auto loaded = GeoNames::load(dir);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->reverse(45.0, 7.0)->state, "Piedmont");
  EXPECT_EQ(loaded->reverse(45.0, 7.0)->country, "IT");
  std::filesystem::remove_all(dir);
}

// ZIP archives made by Python's zipfile, the way the dumps are packed.
class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
    dir_ = std::filesystem::temp_directory_path() / ("unzip_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs a Python body with `zipfile` imported and `z` open for writing.
  std::vector<std::uint8_t> make(std::string_view body) {
    const auto script = dir_ / "make.py";
    const auto archive = dir_ / "out.zip";
    std::ofstream(script) << "import zipfile, sys\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n" << body << "\n";
    const std::string command = "python3 " + script.string() + " " + archive.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    return testing::read_file(archive);
  }

  static std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

  std::filesystem::path dir_;
};

TEST_F(Zip, FindsEntriesStoredOrDeflatedInsideFolders) {
  const auto archive = make(
      "    z.writestr('readme.txt', 'x')\n"
      "    z.writestr(zipfile.ZipInfo('data/cities15000.txt'), 'Town\\t' * 5000, zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('stored.txt', 'plain bytes', zipfile.ZIP_STORED)\n"
      "    z.comment = b'c' * 1000");
  const auto deflated = extract_zip_entry(archive, "cities15000.txt", 1 << 28);
  ASSERT_TRUE(deflated) << deflated.error().display();
  EXPECT_EQ(deflated->size(), 25000u);
  const auto stored = extract_zip_entry(archive, "stored.txt", 1 << 28);
  ASSERT_TRUE(stored);
  EXPECT_EQ(text(*stored), "plain bytes");
  // The limit is met exactly and exceeded by one.
  EXPECT_TRUE(extract_zip_entry(archive, "cities15000.txt", 25000));
  EXPECT_EQ(extract_zip_entry(archive, "cities15000.txt", 24999).error().display(),
            "cities15000.txt is larger than 24999 bytes");
  EXPECT_EQ(extract_zip_entry(archive, "missing.txt", 100).error().display(), "missing.txt is not in the archive");
}

TEST_F(Zip, DamageIsRefusedAsUnreadable) {
  const auto archive = make(
      "    z.writestr('a.txt', 'hello place names ' * 50, zipfile.ZIP_STORED)\n"
      "    z.writestr('b.txt', 'deflated place names ' * 50, zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('c.txt', 'bzip2', zipfile.ZIP_BZIP2)");
  const auto message = [&](const std::vector<std::uint8_t>& bytes, std::string_view name) {
    const auto r = extract_zip_entry(bytes, name, 1 << 20);
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(message(archive, "c.txt"), "not a readable ZIP archive (compression method 12)");
  // One changed byte of stored data: only its checksum tells.
  auto damaged = archive;
  const auto at = text(archive).find("hello place");
  damaged[at] = 'j';
  EXPECT_EQ(message(damaged, "a.txt"), "not a readable ZIP archive (checksum mismatch)");
  // The deflated entry's data cut through the middle.
  auto broken = archive;
  const auto b_at = text(archive).find("b.txt") + 5;
  for (std::size_t i = b_at + 4; i < b_at + 14; ++i) broken[i] ^= 0x5A;
  const std::string b = message(broken, "b.txt");
  EXPECT_TRUE(b.starts_with("not a readable ZIP archive (")) << b;
  EXPECT_EQ(message(std::vector<std::uint8_t>(21, 0), "a.txt"), "not a readable ZIP archive (no directory)");
  EXPECT_EQ(message(std::vector<std::uint8_t>(archive.begin(), archive.begin() + 200), "a.txt"),
            "not a readable ZIP archive (no directory)");
  // A directory offset pointing past the end.
  auto moved = archive;
  const std::size_t end = moved.size() - 22;
  moved[end + 16] = 0xFF;
  moved[end + 17] = 0xFF;
  EXPECT_EQ(message(moved, "a.txt"), "not a readable ZIP archive (directory entry)");
}

}  // namespace
}  // namespace osprane::geocode
