#include "raw/lens/arw_lens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "raw/decoders/arw.h"
#include "raw/decoders/testing/arw_files.h"

namespace osprane::raw::vendor::arw_lens {
namespace {

using testing::ArwFile;
using testing::ByteList;
using tiff::Value;

using Params = std::array<std::int16_t, 16>;

// The Sony model written out: scale 1 + L(15 r) / 16384 with L the linear
// interpolation of the parameters.
double sony_scale(const Params& p, double r) {
  r = std::clamp(r, 0.0, 1.0);
  const int i = std::min(14, static_cast<int>(15 * r));
  return 1 + (p[i] + (15 * r - i) * (p[i + 1] - p[i])) / 16384;
}

double poly(const std::array<double, 6>& k, double r) {
  return r * (k[0] + k[1] * r * r + k[2] * std::pow(r, 4) + k[3] * std::pow(r, 6));
}

Value params_value(const Params& p, std::int16_t first = 16, std::size_t extra = 0) {
  std::vector<std::int16_t> v = {first};
  v.insert(v.end(), p.begin(), p.end());
  v.resize(v.size() + extra, 0);
  return Value::sshort(v);
}

Params barrel() {
  Params p{};
  for (int i = 0; i < 16; ++i) p[i] = static_cast<std::int16_t>(-3 * i * i);  // up to -675
  return p;
}

TEST(SonyLensDistortion, WarpFollowsTheSonyModelInsideTheCrop) {
  struct Case {
    const char* name;
    std::size_t width, height;
    Rect crop;
  };
  for (const Case& c : {Case{"whole picture", 6048, 4024, {0, 0, 6048, 4024}},
                        Case{"crop off centre", 6100, 4100, {40, 60, 6000, 4000}}}) {
    const Params p = barrel();
    const auto made = distortion_warp(p, c.width, c.height, c.crop);
    ASSERT_TRUE(std::holds_alternative<opcodes::WarpRectilinear>(made)) << c.name;
    const auto& warp = std::get<opcodes::WarpRectilinear>(made);
    ASSERT_EQ(warp.planes.size(), 1u);
    const double cx = (c.crop.width - 1) / 2.0 + c.crop.x, cy = (c.crop.height - 1) / 2.0 + c.crop.y;
    EXPECT_DOUBLE_EQ(warp.center_x, cx / (c.width - 1.0));
    EXPECT_DOUBLE_EQ(warp.center_y, cy / (c.height - 1.0));
    // Radii in units of half the crop diagonal (x) against the warp's units
    // (1 at the farthest image corner).
    const double half_diagonal = std::hypot(c.crop.width - 1.0, c.crop.height - 1.0) / 2;
    const double s = std::hypot(std::max(cx, c.width - 1 - cx), std::max(cy, c.height - 1 - cy)) / half_diagonal;
    const double edge = (std::min(c.crop.width, c.crop.height) - 1.0) / (2 * half_diagonal);
    double m = sony_scale(p, edge);
    for (int i = 0; i <= 15; ++i) m = i / 15.0 >= edge ? std::max(m, sony_scale(p, i / 15.0)) : m;
    for (int i = 0; i <= 100; ++i) {
      const double x = i / 100.0;
      const double want = x * sony_scale(p, x) / m;  // the filled source radius
      EXPECT_NEAR(poly(warp.planes[0], x / s) * s, want, 0.0005) << c.name << " x " << x;
    }
  }
}

// A raw directory holding the given entries (ascending tags).
tiff::Ifd raw_ifd(std::vector<std::pair<std::uint16_t, Value>> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  tiff::Ifd ifd;
  for (auto& [tag, value] : entries) ifd.entries.push_back(tiff::Entry{tag, std::move(value), 0});
  return ifd;
}

using testing::Sr2Entry;

ByteList sr2_block(const std::vector<Sr2Entry>& entries, std::uint64_t base) {
  return testing::sr2_directory(entries, base, tiff::ByteOrder::Little);
}

std::vector<std::int32_t> with_count(const Params& p) {
  std::vector<std::int32_t> v = {16};
  v.insert(v.end(), p.begin(), p.end());
  return v;
}

LensGeometry geometry(std::size_t width = 6048, std::size_t height = 4024, bool three_two = true) {
  LensGeometry g;
  g.width = width;
  g.height = height;
  g.crop = g.lens_crop = Rect{0, 0, width, height};
  g.three_two = three_two;
  return g;
}

TEST(SonyLensRecord, ChoiceOfParametersAndDistortionMode) {
  const ByteList no_file;
  Params spike = barrel();
  spike[7] = 5000;
  Params falling{};
  falling[15] = -4096;  // x f(x) turns down on the last segment
  const std::uint64_t base = 1000;
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, Value>> raw;
    std::vector<Sr2Entry> sr2;
    std::string model;
    LensGeometry geometry;
    std::uint8_t mode;
    Source source;
  };
  const std::vector<Case> cases = {
      {"made", {{0x7037, params_value(barrel())}}, {}, "ILCE-7RM4A", geometry(), 0, Source::RawIfd},
      {"all zero", {{0x7037, params_value(Params{})}}, {}, "ILCE-7RM4A", geometry(), 5, Source::RawIfd},
      {"parameter 5000", {{0x7037, params_value(spike)}}, {}, "ILCE-7RM4A", geometry(), 6, Source::RawIfd},
      {"radius falls", {{0x7037, params_value(falling)}}, {}, "ILCE-7RM4A", geometry(), 6, Source::RawIfd},
      {"16:9 crop", {{0x7037, params_value(barrel())}}, {}, "ILCE-7RM4A", geometry(6048, 3402, false), 4,
       Source::RawIfd},
      {"other model", {{0x7037, params_value(barrel())}}, {}, "ILCE-7M4", geometry(), 3, Source::RawIfd},
      {"SR2 parameters", {}, {{0x7982, 8, with_count(barrel())}}, "ILCE-7RM4A", geometry(), 4, Source::Sr2Ifd},
      {"raw count 18 hides SR2", {{0x7037, params_value(barrel(), 16, 1)}}, {{0x7982, 8, with_count(barrel())}},
       "ILCE-7RM4A", geometry(), 1, Source::None},
      {"raw first value 15", {{0x7037, params_value(barrel(), 15)}}, {}, "ILCE-7RM4A", geometry(), 1, Source::None},
      {"SR2 parameters unsigned", {}, {{0x7982, 3, with_count(Params{1})}}, "ILCE-7RM4A", geometry(), 1,
       Source::None},
  };
  for (const Case& c : cases) {
    const ByteList block = sr2_block(c.sr2, base);
    const Directory sr2{block, base, 0, io::ByteOrder::Little, false};
    const auto record =
        corrections(no_file, io::ByteOrder::Little, raw_ifd(c.raw), false, c.sr2.empty() ? nullptr : &sr2, c.model,
                    c.geometry);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->distortion_mode, c.mode) << c.name;
    EXPECT_EQ(record->distortion.source, c.source) << c.name;
    EXPECT_EQ(record->opcode.has_value(), c.mode == 0) << c.name;
    EXPECT_EQ(record->geometry, c.geometry) << c.name;
    EXPECT_EQ(record->vignetting_mode, 1) << c.name;
  }
  // Reads record why they failed.
  const auto count18 = corrections(no_file, io::ByteOrder::Little, raw_ifd({{0x7037, params_value(barrel(), 16, 1)}}),
                                   false, nullptr, "", geometry());
  EXPECT_EQ(count18->distortion.parameters_raw.problem, Problem::WrongCount);
  EXPECT_EQ(count18->distortion.parameters_raw.detail, 18);
  const auto first15 = corrections(no_file, io::ByteOrder::Little, raw_ifd({{0x7037, params_value(barrel(), 15)}}),
                                   false, nullptr, "", geometry());
  EXPECT_EQ(first15->distortion.parameters_raw.problem, Problem::WrongFirstValue);
  EXPECT_EQ(first15->distortion.parameters_raw.detail, 15);
}

TEST(SonyLensRecord, StatesBothPlacesAndAbsence) {
  const ByteList no_file;
  EXPECT_FALSE(corrections(no_file, io::ByteOrder::Little, raw_ifd({}), false, nullptr, "ILCE-7RM4A", geometry()));
  const std::uint64_t base = 64;
  const ByteList block = sr2_block({{0x797C, 3, {272}}, {0x797F, 3, {17}}, {0x7981, 3, {17}}}, base);
  const Directory sr2{block, base, 0, io::ByteOrder::Little, false};
  const auto only_states = corrections(no_file, io::ByteOrder::Little, raw_ifd({}), false, &sr2, "", geometry());
  ASSERT_TRUE(only_states);
  EXPECT_TRUE(only_states->sr2_available);
  EXPECT_EQ(only_states->vignetting.state_sr2.meaning, StateMeaning::On);
  EXPECT_EQ(only_states->chromatic_aberration.state_sr2.meaning, StateMeaning::Other);
  EXPECT_EQ(only_states->distortion.state_sr2.meaning, StateMeaning::SecondOn);
  EXPECT_EQ(only_states->distortion.parameters_raw.outcome, Outcome::Absent);
  EXPECT_EQ(only_states->distortion.parameters_sr2.outcome, Outcome::Absent);
  EXPECT_EQ(only_states->distortion_mode, 1);

  const auto raw_states = corrections(
      no_file, io::ByteOrder::Little,
      raw_ifd({{0x7031, Value::short_({511})}, {0x7034, Value::sshort({-1})}, {0x7036, Value::short_({1, 1})},
               {0x7032, params_value(barrel())}}),
      false, nullptr, "", geometry());
  ASSERT_TRUE(raw_states);
  EXPECT_EQ(raw_states->vignetting.state_raw.meaning, StateMeaning::Unavailable);
  EXPECT_EQ(raw_states->vignetting_mode, 2);
  EXPECT_EQ(raw_states->chromatic_aberration.state_raw.problem, Problem::WrongFirstValue);
  EXPECT_EQ(raw_states->distortion.state_raw.problem, Problem::WrongCount);

  // Valid in both places: the raw directory's values, compared.
  const ByteList both_block = sr2_block({{0x7982, 8, with_count(barrel())}}, base);
  const Directory both{both_block, base, 0, io::ByteOrder::Little, false};
  const auto equal = corrections(no_file, io::ByteOrder::Little, raw_ifd({{0x7037, params_value(barrel())}}), false,
                                 &both, "", geometry());
  EXPECT_TRUE(equal->distortion.both_valid && equal->distortion.both_equal);
  EXPECT_EQ(equal->distortion.source, Source::RawIfd);
}

// The byte position of the first directory entry of `tag` with `type`.
std::size_t entry_of(const ByteList& file, std::uint16_t tag, std::uint16_t type) {
  const std::array<std::uint8_t, 4> key = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                                           static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
  return static_cast<std::size_t>(std::search(file.begin(), file.end(), key.begin(), key.end()) - file.begin());
}

TEST(SonyLensRecord, RawDirectoryEntriesTheReaderDropsOrRepeats) {
  ArwFile f;
  f.model = "ILCE-7RM4A";
  f.raw_extra = {{0x7036, Value::sshort({1})}, {0x7037, params_value(barrel())}, {0x7035, params_value(barrel())}};
  std::vector<std::uint16_t> samples = testing::picture_mosaic(f.width, f.height, 14, f.cfa);
  ByteList file = f.write(samples);
  // The distortion state entry renamed: the distortion tag twice.
  ByteList twice = file;
  twice[entry_of(twice, 0x7036, 8)] = 0x37;
  // An unknown type code on the chromatic-aberration parameters.
  ByteList unknown = file;
  unknown[entry_of(unknown, 0x7035, 8) + 2] = 20;
  const auto with_twice = arw::decode_with_lens_data(twice, false);
  ASSERT_TRUE(with_twice) << with_twice.error().message();
  ASSERT_TRUE(with_twice->lens);
  EXPECT_TRUE(with_twice->lens->distortion.parameters_raw.duplicate);
  const auto with_unknown = arw::decode_with_lens_data(unknown, false);
  ASSERT_TRUE(with_unknown && with_unknown->lens);
  const ParameterRead& ca = with_unknown->lens->chromatic_aberration.parameters_raw;
  EXPECT_EQ(ca.outcome, Outcome::NotReadable);
  EXPECT_EQ(ca.problem, Problem::TypeCode);
  EXPECT_EQ(ca.detail, 20);
}

TEST(SonyLensDecode, OpcodesReachTheImage) {
  struct Case {
    const char* name;
    std::string model;
    Value distortion;
    bool opcode;
  };
  std::vector<std::int16_t> rm6 = {8, 0, -30, -80, -150, -240, -350, -480, -630};
  const std::vector<Case> cases = {
      {"ILCE-7RM4A", "ILCE-7RM4A", params_value(barrel()), true},
      {"ILCE-7RM6", "ILCE-7RM6", Value::sshort(rm6), true},
      {"other model", "ILCE-7M3", params_value(barrel()), false},
  };
  for (const Case& c : cases) {
    ArwFile f;  // a 3:2 picture
    f.width = 96;
    f.height = 64;
    f.model = c.model;
    f.raw_extra = {{0x7037, c.distortion}};
    std::vector<std::uint16_t> samples = testing::picture_mosaic(f.width, f.height, 14, f.cfa);
    const ByteList file = f.write(samples);
    for (const bool header_only : {false, true}) {
      const auto decoded = arw::decode_with_lens_data(file, header_only);
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message();
      const RawImage* image = &decoded->image;
      ASSERT_TRUE(decoded->lens) << c.name;
      EXPECT_EQ(image->opcodes.list3.size(), c.opcode ? 1u : 0u) << c.name;
      EXPECT_EQ(decoded->lens->distortion_mode, c.opcode ? 0 : 3) << c.name;
      EXPECT_TRUE(decoded->lens->geometry.three_two) << c.name;
      // The image keeps the maker-independent form of the same record.
      ASSERT_TRUE(image->lens) << c.name;
      EXPECT_EQ(*image->lens, arw_lens::generic_record(*decoded->lens)) << c.name;
      EXPECT_EQ(image->lens->distortion_applied, c.opcode) << c.name;
      if (c.opcode) {
        EXPECT_TRUE(std::holds_alternative<opcodes::WarpRectilinear>(image->opcodes.list3[0]));
      }
    }
  }
}

}  // namespace
}  // namespace osprane::raw::vendor::arw_lens

namespace osprane::raw::vendor::arw_lens_rm6 {
namespace {

// The table's source radius written out (linear between knots, extrapolated
// past the last).
double source(const std::vector<double>& t, double x, double zoom) {
  const double d = std::hypot(9984.0, 6656.0) / 30.0;
  const double p = x / (zoom * d);
  const std::size_t i = p <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(p), t.size() - 2);
  return x / zoom * (1 + (t[i] + (p - i) * (t[i + 1] - t[i])) / 15000);
}

tiff::Ifd with_table(std::vector<std::int16_t> values) {
  tiff::Ifd ifd;
  ifd.entries.push_back(tiff::Entry{0x7037, tiff::Value::sshort(std::move(values)), 0});
  return ifd;
}

TEST(SonyLensRm6, WarpReproducesTheTableWithinAQuarterPixel) {
  // A smooth barrel distortion: 5 i^2 units at knot i.
  std::vector<std::int16_t> coded = {16};
  for (int i = 0; i < 16; ++i) coded.push_back(static_cast<std::int16_t>(-5 * i * i));
  const std::vector<double> t(coded.begin() + 1, coded.end());
  const Rect whole{0, 0, 9568, 6376}, crop{0, 0, 9568, 6376};
  const auto ops = lens_opcodes(with_table(coded), " ILCE-7RM6 ", whole, crop);
  ASSERT_EQ(ops.size(), 1u);
  const auto& warp = std::get<opcodes::WarpRectilinear>(ops[0]);
  EXPECT_DOUBLE_EQ(warp.center_x, 0.5);
  EXPECT_DOUBLE_EQ(warp.center_y, 0.5);
  // The zoom fills the crop: at the worst radius between edge and corner the
  // source radius equals the output radius.
  const double p = crop.width / 2.0, q = crop.height / 2.0, r_min = std::min(p, q), r_corner = std::hypot(p, q);
  const double radius = std::hypot((crop.width - 1) / 2.0, (crop.height - 1) / 2.0);
  const auto& k = warp.planes[0];
  const auto warp_source = [&](double x) {
    const double r = x / radius;
    return radius * r * (k[0] + k[1] * r * r + k[2] * std::pow(r, 4) + k[3] * std::pow(r, 6));
  };
  // The zoom the opcode implies, from the source radius at the corner.
  double zoom_lo = 0.5, zoom_hi = 2;
  for (int i = 0; i < 100; ++i) {
    const double mid = (zoom_lo + zoom_hi) / 2;
    double m = 0;
    for (int j = 0; j <= 4096; ++j) {
      const double x = r_min + j * (r_corner - r_min) / 4096;
      m = std::max(m, source(t, x, mid) / x);
    }
    (m > 1 ? zoom_lo : zoom_hi) = mid;
  }
  const double zoom = (zoom_lo + zoom_hi) / 2;
  const double quarter_pixel = std::max(crop.width, crop.height) / 1440.0 * 0.25;
  for (int j = 0; j <= 200; ++j) {
    const double x = r_corner * j / 200;
    EXPECT_NEAR(warp_source(x), source(t, x, zoom), quarter_pixel) << x;
  }
}

TEST(SonyLensRm6, TablesThatGiveNoOpcode) {
  const Rect whole{0, 0, 600, 400};
  struct Case {
    const char* name;
    std::vector<std::int16_t> table;
    std::string model;
  };
  for (const Case& c : {Case{"all zero", {4, 0, 0, 0, 0}, "ILCE-7RM6"},
                        Case{"never above 1 at zoom 0.5", {2, -20000, -20000}, "ILCE-7RM6"},
                        Case{"one knot", {1, -30}, "ILCE-7RM6"}, Case{"17 knots", {17, -30}, "ILCE-7RM6"},
                        Case{"fewer values than n", {4, 0, -30, -80}, "ILCE-7RM6"},
                        Case{"other model", {2, 0, -300}, "ILCE-7RM5"}}) {
    EXPECT_TRUE(lens_opcodes(with_table(c.table), c.model, whole, whole).empty()) << c.name;
  }
  EXPECT_EQ(table(with_table({3, 1, 2, 3, 4}), 0x7037, 2, 16), (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace osprane::raw::vendor::arw_lens_rm6
