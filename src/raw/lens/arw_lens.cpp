#include "raw/lens/arw_lens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "base/text.h"
#include "raw/lens/radial_warp.h"
#include "raw/dng/opcode_apply.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::arw_lens {
namespace {

constexpr std::uint64_t kMaxEntries = 65536;
constexpr std::uint16_t kSShort = 8;
constexpr std::uint16_t kShort = 3;

// State and parameter tags of one correction in both directories.
struct Tags {
  std::uint16_t state_raw, parameters_raw, state_sr2, parameters_sr2;
  std::uint8_t count;
};
constexpr Tags kVignetting{tiff::tag::SonyVignettingState, tiff::tag::SonyVignettingParameters,
                           tiff::sony_sr2_tag::VignettingState, tiff::sony_sr2_tag::VignettingParameters, 16};
constexpr Tags kChromaticAberration{tiff::tag::SonyChromaticAberrationState,
                                    tiff::tag::SonyChromaticAberrationParameters,
                                    tiff::sony_sr2_tag::ChromaticAberrationState,
                                    tiff::sony_sr2_tag::ChromaticAberrationParameters, 32};
constexpr Tags kDistortion{tiff::tag::SonyDistortionState, tiff::tag::SonyDistortionParameters,
                           tiff::sony_sr2_tag::DistortionState, tiff::sony_sr2_tag::DistortionParameters, 16};

enum class Kind : std::uint8_t { Vignetting, ChromaticAberration, Distortion };

StateMeaning meaning_of(Kind kind, std::uint16_t v) {
  switch (kind) {
    case Kind::Vignetting:
      if (v == 256) return StateMeaning::Off;
      if (v == 257 || v == 272) return StateMeaning::On;
      if (v == 511) return StateMeaning::Unavailable;
      break;
    case Kind::ChromaticAberration:
      if (v == 0) return StateMeaning::Off;
      if (v == 1) return StateMeaning::On;
      if (v == 255) return StateMeaning::Unavailable;
      break;
    case Kind::Distortion:
      if (v == 0) return StateMeaning::Off;
      if (v == 1) return StateMeaning::On;
      if (v == 17) return StateMeaning::SecondOn;
      if (v == 255) return StateMeaning::Unavailable;
      break;
  }
  return StateMeaning::Other;
}

template <class Read>
Read malformed(Problem problem, std::int64_t detail) {
  Read read;
  read.outcome = Outcome::Malformed;
  read.problem = problem;
  read.detail = detail;
  return read;
}

// The raw directory's read of a tag: the TIFF reader's entry when it has
// one, else the raw scan's finding.
template <class Read, class Check>
Read read_raw(const tiff::Ifd& raw, const std::optional<Directory>& dir, std::uint16_t tag, Check&& check) {
  const auto found = dir ? dir->find(tag) : std::nullopt;
  Read read;
  if (const tiff::Entry* entry = raw.get(tag)) {
    read = check(*entry);
  } else if (found) {
    read.outcome = Outcome::NotReadable;
    std::tie(read.problem, read.detail) = dir->unread(*found);
  } else {
    return read;
  }
  read.duplicate = found && found->duplicate;
  return read;
}

ParameterRead raw_parameters(const tiff::Ifd& raw, const std::optional<Directory>& dir, std::uint16_t tag,
                             std::uint8_t count) {
  return read_raw<ParameterRead>(raw, dir, tag, [&](const tiff::Entry& entry) {
    if (entry.value.type() != tiff::Type::SShort) {
      return malformed<ParameterRead>(Problem::WrongType, tiff::type_code(entry.value.type()));
    }
    const auto values = entry.value.elements<std::int16_t>();
    if (values.size() != std::size_t{count} + 1) {
      return malformed<ParameterRead>(Problem::WrongCount, static_cast<std::int64_t>(entry.count()));
    }
    if (values[0] != count) return malformed<ParameterRead>(Problem::WrongFirstValue, values[0]);
    ParameterRead read;
    read.outcome = Outcome::Valid;
    read.count = count;
    std::copy_n(values.begin() + 1, count, read.values.begin());
    return read;
  });
}

StateRead raw_state(const tiff::Ifd& raw, const std::optional<Directory>& dir, std::uint16_t tag, Kind kind) {
  return read_raw<StateRead>(raw, dir, tag, [&](const tiff::Entry& entry) {
    const tiff::Type type = entry.value.type();
    if (type != tiff::Type::Short && type != tiff::Type::SShort) {
      return malformed<StateRead>(Problem::WrongType, tiff::type_code(type));
    }
    if (entry.value.size() != 1) return malformed<StateRead>(Problem::WrongCount, static_cast<std::int64_t>(entry.count()));
    const std::int64_t v = type == tiff::Type::Short ? std::int64_t{entry.value.elements<std::uint16_t>()[0]}
                                                     : std::int64_t{entry.value.elements<std::int16_t>()[0]};
    if (v < 0) return malformed<StateRead>(Problem::WrongFirstValue, v);
    StateRead read;
    read.outcome = Outcome::Valid;
    read.value = static_cast<std::uint16_t>(v);
    read.meaning = meaning_of(kind, read.value);
    return read;
  });
}

ParameterRead sr2_parameters(const Directory& dir, std::uint16_t tag, std::uint8_t count) {
  const auto found = dir.find(tag);
  ParameterRead read;
  if (!found) return read;
  read.duplicate = found->duplicate;
  const auto fail = [&](Problem problem, std::int64_t detail) {
    ParameterRead bad = malformed<ParameterRead>(problem, detail);
    bad.duplicate = read.duplicate;
    return bad;
  };
  if (found->type != kSShort) return fail(Problem::WrongType, found->type);
  if (found->count != std::uint64_t{count} + 1) return fail(Problem::WrongCount, static_cast<std::int64_t>(found->count));
  const auto at = dir.value_at(*found, 2 * (std::uint64_t{count} + 1));
  if (!at) return fail(Problem::OutsideSr2Block, 0);
  const auto value = [&](std::size_t i) { return io::load<std::int16_t>(dir.data, *at + 2 * i, dir.order); };
  if (value(0) != count) return fail(Problem::WrongFirstValue, value(0));
  read.outcome = Outcome::Valid;
  read.count = count;
  for (std::size_t i = 0; i < count; ++i) read.values[i] = value(i + 1);
  return read;
}

StateRead sr2_state(const Directory& dir, std::uint16_t tag, Kind kind) {
  const auto found = dir.find(tag);
  StateRead read;
  if (!found) return read;
  const bool duplicate = found->duplicate;
  if (found->type != kShort && found->type != kSShort) {
    read = malformed<StateRead>(Problem::WrongType, found->type);
  } else if (found->count != 1) {
    read = malformed<StateRead>(Problem::WrongCount, static_cast<std::int64_t>(found->count));
  } else if (const auto at = dir.value_at(*found, 2); !at) {
    read = malformed<StateRead>(Problem::OutsideSr2Block, 0);
  } else {
    const std::uint16_t raw = io::load<std::uint16_t>(dir.data, *at, dir.order);
    const std::int64_t v = found->type == kShort ? std::int64_t{raw} : std::int64_t{static_cast<std::int16_t>(raw)};
    if (v < 0) {
      read = malformed<StateRead>(Problem::WrongFirstValue, v);
    } else {
      read.outcome = Outcome::Valid;
      read.value = raw;
      read.meaning = meaning_of(kind, raw);
    }
  }
  read.duplicate = duplicate;
  return read;
}

Correction read_correction(const tiff::Ifd& raw, const std::optional<Directory>& raw_dir, const Directory* sr2,
                           const Tags& tags, Kind kind) {
  Correction c;
  c.state_raw = raw_state(raw, raw_dir, tags.state_raw, kind);
  c.parameters_raw = raw_parameters(raw, raw_dir, tags.parameters_raw, tags.count);
  if (sr2) {
    c.state_sr2 = sr2_state(*sr2, tags.state_sr2, kind);
    c.parameters_sr2 = sr2_parameters(*sr2, tags.parameters_sr2, tags.count);
  }
  const bool raw_valid = c.parameters_raw.outcome == Outcome::Valid;
  const bool sr2_valid = c.parameters_sr2.outcome == Outcome::Valid;
  if (raw_valid) {
    c.source = Source::RawIfd;
    c.chosen = c.parameters_raw.values;
  } else if (c.parameters_raw.outcome == Outcome::Absent && sr2_valid) {
    c.source = Source::Sr2Ifd;
    c.chosen = c.parameters_sr2.values;
  }
  if (c.source != Source::None) c.count = tags.count;
  c.both_valid = raw_valid && sr2_valid;
  c.both_equal = c.both_valid && c.parameters_raw.values == c.parameters_sr2.values;
  return c;
}

bool absent(const Correction& c) {
  return c.state_raw.outcome == Outcome::Absent && c.state_sr2.outcome == Outcome::Absent &&
         c.parameters_raw.outcome == Outcome::Absent && c.parameters_sr2.outcome == Outcome::Absent;
}

// The radial scale of the Sony distortion model at normalised radius r.
double sony_scale(const std::array<std::int16_t, 16>& p, double r) {
  const double at = 15.0 * std::clamp(r, 0.0, 1.0);
  const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(std::floor(at)), 14);
  const double fraction = at - static_cast<double>(index);
  const double l = p[index] + fraction * (p[index + 1] - p[index]);
  return 1.0 + l / 16384.0;
}

double odd_poly(const std::array<double, 4>& k, double x) {
  const double x2 = x * x;
  return x * (k[0] + x2 * (k[1] + x2 * (k[2] + x2 * k[3])));
}

}  // namespace

std::optional<Directory::Found> Directory::find(std::uint16_t tag) const {
  const std::uint64_t entry_bytes = bigtiff ? 20 : 12, count_bytes = bigtiff ? 8 : 2;
  if (!io::fits(data.size(), offset, count_bytes)) return std::nullopt;
  const std::uint64_t declared = io::load_uint(data, offset, static_cast<unsigned>(count_bytes), order);
  std::optional<Found> found;
  for (std::uint64_t i = 0; i < std::min(declared, kMaxEntries); ++i) {
    const std::uint64_t at = offset + count_bytes + entry_bytes * i;
    if (!io::fits(data.size(), at, entry_bytes)) break;
    if (io::load<std::uint16_t>(data, at, order) != tag) continue;
    if (found) {
      found->duplicate = true;
      break;
    }
    found = Found{io::load<std::uint16_t>(data, at + 2, order),
                  io::load_uint(data, at + 4, bigtiff ? 8 : 4, order), at + (bigtiff ? 12 : 8), false};
  }
  return found;
}

std::optional<std::uint64_t> Directory::value_at(const Found& entry, std::uint64_t length) const {
  const unsigned field = bigtiff ? 8 : 4;
  if (length <= field) return entry.value_field;
  const std::uint64_t pointer = io::load_uint(data, entry.value_field, field, order);
  if (pointer < base || !io::fits(data.size(), pointer - base, length)) return std::nullopt;
  return pointer - base;
}

std::pair<Problem, std::int64_t> Directory::unread(const Found& entry) const {
  const auto type = tiff::type_from_code(entry.type);
  if (!type) return {Problem::TypeCode, entry.type};
  const std::uint64_t size = tiff::element_size(*type);
  const bool fits_count = entry.count <= std::numeric_limits<std::uint64_t>::max() / size;
  if (!fits_count || !value_at(entry, entry.count * size)) {
    return {Problem::ValueOutsideData, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           entry.count, std::numeric_limits<std::int64_t>::max()))};
  }
  return {Problem::Unknown, 0};
}

std::optional<std::array<double, 4>> solve4(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b) {
  for (std::size_t col = 0; col < 4; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < 4; ++row) {
      if (std::abs(a[row][col]) >= std::abs(a[pivot][col])) pivot = row;
    }
    if (!std::isfinite(a[pivot][col]) || std::abs(a[pivot][col]) < 1e-12) return std::nullopt;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (std::size_t row = col + 1; row < 4; ++row) {
      const double factor = a[row][col] / a[col][col];
      for (std::size_t k = col; k < 4; ++k) a[row][k] -= factor * a[col][k];
      b[row] -= factor * b[col];
    }
  }
  std::array<double, 4> x{};
  for (std::size_t i = 4; i-- > 0;) {
    double sum = b[i];
    for (std::size_t k = i + 1; k < 4; ++k) sum -= a[i][k] * x[k];
    x[i] = sum / a[i][i];
    if (!std::isfinite(x[i])) return std::nullopt;
  }
  return x;
}

std::variant<opcodes::WarpRectilinear, std::uint8_t> distortion_warp(const std::array<std::int16_t, 16>& p,
                                                                     std::size_t width, std::size_t height,
                                                                     const Rect& lens_crop) {
  const bool all_zero = std::all_of(p.begin(), p.end(), [](std::int16_t v) { return v == 0; });
  const std::uint8_t refused = all_zero ? 5 : 6;
  if (all_zero || std::any_of(p.begin(), p.end(), [](std::int16_t v) { return v < -4096 || v > 4096; })) {
    return refused;
  }
  const Rect k = lens_crop.clipped(width, height);
  if (width < 2 || height < 2 || k.width < 2 || k.height < 2) return refused;
  const double kw = static_cast<double>(k.width), kh = static_cast<double>(k.height);
  if (std::abs(kw / kh - 1.5) > 0.005) return refused;
  const double diagonal = std::hypot(kw - 1, kh - 1);
  const double edge = std::min(kw - 1, kh - 1) / diagonal;
  double m = sony_scale(p, edge);
  for (int i = 0; i <= 15; ++i) {
    if (i / 15.0 >= edge) m = std::max(m, sony_scale(p, i / 15.0));
  }
  const double z = 1.0 / m;
  constexpr int kSamples = 1024;
  std::array<double, kSamples + 1> xs{}, ys{};
  double before = -1;
  for (int i = 0; i <= kSamples; ++i) {
    xs[i] = i / static_cast<double>(kSamples);
    ys[i] = xs[i] * sony_scale(p, xs[i]) * z;
    if (!(ys[i] > before)) return refused;
    before = ys[i];
  }
  std::array<std::array<double, 4>, 4> a{};
  std::array<double, 4> b{};
  for (int i = 0; i <= kSamples; ++i) {
    std::array<double, 4> powers{};
    const double x2 = xs[i] * xs[i];
    powers[0] = xs[i];
    for (std::size_t j = 1; j < 4; ++j) powers[j] = powers[j - 1] * x2;
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t l = 0; l < 4; ++l) a[j][l] += powers[j] * powers[l];
      b[j] += ys[i] * powers[j];
    }
  }
  const auto coefficients = solve4(a, b);
  if (!coefficients) return refused;
  const auto& c = *coefficients;
  for (int i = 0; i <= kSamples; ++i) {
    const double x = xs[i], x2 = x * x;
    const double slope = c[0] + x2 * (3 * c[1] + x2 * (5 * c[2] + x2 * 7 * c[3]));
    if (!(std::abs(odd_poly(c, x) - ys[i]) <= 0.0005) || !(slope > 0)) return refused;
  }
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const double cx = (kw - 1) / 2 + static_cast<double>(k.x), cy = (kh - 1) / 2 + static_cast<double>(k.y);
  const double s = 2 * std::hypot(std::max(cx, w - 1 - cx), std::max(cy, h - 1 - cy)) / diagonal;
  const double s2 = s * s;
  opcodes::WarpRectilinear warp;
  warp.planes.push_back({c[0], c[1] * s2, c[2] * s2 * s2, c[3] * s2 * s2 * s2, 0, 0});
  warp.center_x = cx / (w - 1);
  warp.center_y = cy / (h - 1);
  return warp;
}

std::optional<SonyLensRecord> corrections(io::Bytes file, io::ByteOrder order, const tiff::Ifd& raw, bool bigtiff,
                                          const Directory* sr2, std::string_view model, const LensGeometry& geometry) {
  std::optional<Directory> raw_dir;
  if (raw.offset < file.size()) raw_dir = Directory{file, 0, raw.offset, order, bigtiff};
  SonyLensRecord record;
  record.geometry = geometry;
  record.sr2_available = sr2 != nullptr;
  record.vignetting = read_correction(raw, raw_dir, sr2, kVignetting, Kind::Vignetting);
  record.chromatic_aberration =
      read_correction(raw, raw_dir, sr2, kChromaticAberration, Kind::ChromaticAberration);
  record.distortion = read_correction(raw, raw_dir, sr2, kDistortion, Kind::Distortion);
  if (absent(record.vignetting) && absent(record.chromatic_aberration) && absent(record.distortion)) {
    return std::nullopt;
  }
  record.vignetting_mode = record.vignetting.source == Source::None ? 1 : 2;
  const Correction& d = record.distortion;
  if (d.source == Source::None) {
    record.distortion_mode = 1;
  } else if (model != "ILCE-7RM4A") {
    record.distortion_mode = 3;
  } else if (geometry.ycbcr || !geometry.three_two || d.source == Source::Sr2Ifd) {
    record.distortion_mode = 4;
  } else {
    std::array<std::int16_t, 16> p{};
    std::copy_n(d.chosen.begin(), 16, p.begin());
    auto warp = distortion_warp(p, geometry.width, geometry.height, geometry.lens_crop);
    if (auto* made = std::get_if<opcodes::WarpRectilinear>(&warp)) {
      record.opcode = std::move(*made);
      record.distortion_mode = 0;
    } else {
      record.distortion_mode = std::get<std::uint8_t>(warp);
    }
  }
  return record;
}

LensCorrectionRecord::State generic_state(const Correction& c) {
  const StateRead& read = c.source == Source::Sr2Ifd || c.state_raw.outcome != Outcome::Valid ? c.state_sr2
                                                                                                 : c.state_raw;
  if (read.outcome != Outcome::Valid) return LensCorrectionRecord::State::Unrecorded;
  switch (read.meaning) {
    case StateMeaning::Off:
      return LensCorrectionRecord::State::Off;
    case StateMeaning::On:
    case StateMeaning::SecondOn:
      return LensCorrectionRecord::State::On;
    case StateMeaning::Unavailable:
      return LensCorrectionRecord::State::Unavailable;
    case StateMeaning::Other:
      break;
  }
  return LensCorrectionRecord::State::Unrecorded;
}

LensCorrectionRecord::Correction generic_correction(const Correction& c) {
  return {generic_state(c), std::vector<std::int16_t>(c.chosen.begin(), c.chosen.begin() + c.count)};
}

LensCorrectionRecord generic_record(const SonyLensRecord& record) {
  LensCorrectionRecord out;
  out.vignetting = generic_correction(record.vignetting);
  out.chromatic_aberration = generic_correction(record.chromatic_aberration);
  out.distortion = generic_correction(record.distortion);
  out.distortion_applied = record.distortion_mode == 0;
  return out;
}

}  // namespace osprane::raw::vendor::arw_lens

namespace osprane::raw::vendor::arw_lens_rm6 {
namespace {

constexpr std::uint16_t kDistortionTable = tiff::tag::SonyDistortionParameters;
constexpr std::size_t kMinKnots = 2, kMaxKnots = 16;
// The table's knots lie this many pixels apart; each value is a relative
// radial change in units of 1/15000.
const double kKnotSpacing = std::hypot(9984.0, 6656.0) / 30.0;
constexpr double kUnits = 15000.0;
constexpr int kScaleSamples = 4096;
constexpr int kZoomSteps = 100;

}  // namespace

std::optional<std::vector<double>> table(const tiff::Ifd& ifd, std::uint16_t tag, std::size_t low, std::size_t high) {
  const auto values = ifd.f64s(tag);
  if (!values || values->empty()) return std::nullopt;
  const double n = values->front();
  if (!(n >= static_cast<double>(low) && n <= static_cast<double>(high)) || n != std::floor(n)) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(n);
  if (values->size() <= count) return std::nullopt;
  return std::vector<double>(values->begin() + 1, values->begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

std::vector<opcodes::Opcode> lens_opcodes(const tiff::Ifd& raw, std::string_view model, const Rect& whole,
                                          const Rect& lens_crop) {
  if (base::trim_white_space(model) != "ILCE-7RM6") return {};
  const auto t = table(raw, kDistortionTable, kMinKnots, kMaxKnots);
  const std::size_t width = whole.width, height = whole.height;
  if (!t || std::all_of(t->begin(), t->end(), [](double v) { return v == 0; }) || width < 2 || height < 2 ||
      lens_crop.width == 0 || lens_crop.height == 0) {
    return {};
  }
  const std::vector<double>& knots = *t;
  const auto table_at = [&](double position) {
    const std::size_t last = knots.size() - 2;
    const std::size_t index =
        position <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(std::min(std::floor(position), 1e9)), last);
    return knots[index] + (position - static_cast<double>(index)) * (knots[index + 1] - knots[index]);
  };
  const auto source = [&](double x, double zoom) { return (x / zoom) * (1 + table_at(x / (zoom * kKnotSpacing)) / kUnits); };
  const double p = static_cast<double>(lens_crop.width) / 2, q = static_cast<double>(lens_crop.height) / 2;
  const double r_min = std::min(p, q), r_corner = std::hypot(p, q);
  // The largest source-to-output ratio over the crop's edge-to-corner radii.
  bool finite = true;
  const auto largest = [&](double zoom) {
    double m = -std::numeric_limits<double>::infinity();
    for (int j = 0; j <= kScaleSamples; ++j) {
      const double x = r_min + j * (r_corner - r_min) / kScaleSamples;
      const double ratio = source(x, zoom) / x;
      if (!std::isfinite(ratio)) finite = false;
      m = std::max(m, ratio);
    }
    return m;
  };
  const double at_low = largest(0.5), at_high = largest(2.0);
  if (!finite || !(at_low > 1) || !(at_high <= 1)) return {};
  double lo = 0.5, hi = 2.0;
  for (int i = 0; i < kZoomSteps; ++i) {
    const double mid = (lo + hi) / 2;
    const double m = largest(mid);
    if (!finite) return {};
    (m > 1 ? lo : hi) = mid;
  }
  const double zoom = (lo + hi) / 2;
  const double cx = (static_cast<double>(lens_crop.width) - 1) / 2 + static_cast<double>(lens_crop.x);
  const double cy = (static_cast<double>(lens_crop.height) - 1) / 2 + static_cast<double>(lens_crop.y);
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const double radius = opcodes::max_radius(cx, cy, w - 1, h - 1);
  const double tolerance = std::max(static_cast<double>(lens_crop.width), static_cast<double>(lens_crop.height)) /
                           1440.0 * 0.25 / radius;
  const auto fit = fit_radial_warp([&](double t) { return source(t * radius, zoom) / radius; }, tolerance,
                                   r_corner / radius);
  if (!fit) return {};
  opcodes::WarpRectilinear warp;
  warp.planes.push_back({(*fit)[0], (*fit)[1], (*fit)[2], (*fit)[3], 0, 0});
  warp.center_x = cx / (w - 1);
  warp.center_y = cy / (h - 1);
  return {opcodes::Opcode{std::move(warp)}};
}

}  // namespace osprane::raw::vendor::arw_lens_rm6
