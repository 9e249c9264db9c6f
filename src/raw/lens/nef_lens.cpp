#include "raw/lens/nef_lens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::nef_lens {
namespace {

namespace lens_tag = tiff::nikon_correction_tag;

constexpr std::array<std::string_view, 3> kModels{"NIKON Z 8", "NIKON Z f", "NIKON Z 6_2"};
constexpr std::string_view kHeader{"Nikon\0", 6};
constexpr std::size_t kStreamStart = 10;
constexpr std::string_view kVersion = "0100";
constexpr std::size_t kDistortionMinBytes = 20;
constexpr std::size_t kCentreMinBytes = 20;
constexpr double kReferenceRadius = 21.6;
constexpr double kReferenceTolerance = 0.05;
constexpr std::uint32_t kCoefficientCount = 4;
constexpr double kAspect = 1.5;
constexpr double kAspectTolerance = 0.005;
constexpr double kMinCoverage = 0.95;
constexpr double kMaxCentreShift = 0.05;
constexpr int kMonotonySteps = 256;

bool starts_with(io::Bytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The lens-correction directory of the raw directory's Nikon block.
std::optional<tiff::Ifd> correction_ifd(const tiff::Ifd& raw_ifd) {
  const auto block = raw_ifd.bytes(tiff::tag::NikonCorrectionData);
  if (!block || block->size() < kStreamStart || !starts_with(*block, kHeader)) return std::nullopt;
  const io::Bytes stream = block->subspan(kStreamStart);
  const auto sniffed = tiff::Tiff::sniff(stream);
  if (!sniffed || sniffed->second || stream.size() < 8) return std::nullopt;
  const io::ByteOrder order = sniffed->first;
  const std::uint32_t first = io::load<std::uint32_t>(stream, 4, order);
  auto parsed = tiff::reader::parse_ifd_at(stream, first, order, 0, false, tiff::TiffLimits::defaults());
  if (!parsed) return std::nullopt;
  return std::move(parsed->ifd);
}

struct Model {
  double a2 = 0.0, a4 = 0.0, a6 = 0.0, s = 0.0;
  double operator()(double r) const {
    const double r2 = r * r;
    return ((((a6 * r2 + a4) * r2 + a2) * r2 + 1.0) * r) / (1.0 + s);
  }
};

std::optional<Model> distortion_model(io::Bytes record, io::ByteOrder order) {
  if (record.size() <= kVersion.size() || !starts_with(record, kVersion) || record[4] == 0 ||
      record.size() < kDistortionMinBytes) {
    return std::nullopt;
  }
  const auto radius = rational(record, 8, order);
  if (!radius || std::fabs(*radius - kReferenceRadius) > kReferenceTolerance) return std::nullopt;
  if (io::load<std::uint32_t>(record, 16, order) != kCoefficientCount) return std::nullopt;
  const auto a6 = rational(record, 20, order), a4 = rational(record, 28, order), a2 = rational(record, 36, order),
             s = rational(record, 64, order);
  if (!a6 || !a4 || !a2 || !s) return std::nullopt;
  if (!(std::fabs(*a6) < 1) || !(std::fabs(*a4) < 1) || !(std::fabs(*a2) < 1) || !(std::fabs(*s) < 0.5)) {
    return std::nullopt;
  }
  return Model{*a2, *a4, *a6, *s};
}

}  // namespace

std::optional<double> rational(io::Bytes block, std::size_t offset, io::ByteOrder order) {
  if (offset > block.size() || block.size() - offset < 8) return std::nullopt;
  const auto numerator = static_cast<std::int32_t>(io::load<std::uint32_t>(block, offset, order));
  const auto denominator = static_cast<std::int32_t>(io::load<std::uint32_t>(block, offset + 4, order));
  if (denominator <= 0) return std::nullopt;
  const double q = static_cast<double>(numerator) / static_cast<double>(denominator);
  if (!std::isfinite(q)) return std::nullopt;
  return q;
}

std::optional<std::pair<double, double>> centre_offset(io::Bytes record, io::ByteOrder order) {
  if (record.size() < kCentreMinBytes || !starts_with(record, kVersion)) return std::nullopt;
  const auto dx = rational(record, 4, order), dy = rational(record, 12, order);
  if (!dx || !dy) return std::nullopt;
  return std::pair{*dx, *dy};
}

std::optional<opcodes::Opcode> distortion(std::string_view model, const tiff::Ifd& raw_ifd, const Rect& active,
                                          const Rect& crop) {
  const std::string_view name = base::trim_white_space(model);
  if (std::find(kModels.begin(), kModels.end(), name) == kModels.end()) return std::nullopt;
  const double aw = static_cast<double>(active.width), ah = static_cast<double>(active.height);
  const std::size_t hx = std::min(crop.x, active.width), hy = std::min(crop.y, active.height);
  const double kw = static_cast<double>(std::min(crop.width, active.width - hx));
  const double kh = static_cast<double>(std::min(crop.height, active.height - hy));
  if (aw < 2 || ah < 2 || kw < 2 || kh < 2) return std::nullopt;
  if (std::fabs(kw / kh - kAspect) > kAspectTolerance) return std::nullopt;
  if (kw < kMinCoverage * aw) return std::nullopt;

  const auto ifd = correction_ifd(raw_ifd);
  if (!ifd) return std::nullopt;
  // The lens directory's own byte order: the stream's.
  const auto block = raw_ifd.bytes(tiff::tag::NikonCorrectionData);
  const io::ByteOrder order = tiff::Tiff::sniff(block->subspan(kStreamStart))->first;
  const auto record = ifd->bytes(lens_tag::Distortion);
  if (!record) return std::nullopt;
  const auto f = distortion_model(*record, order);
  if (!f) return std::nullopt;

  std::pair<double, double> shift{0.0, 0.0};
  if (const auto centre = ifd->bytes(lens_tag::OpticalCentre)) {
    if (const auto read = centre_offset(*centre, order)) shift = *read;
  }
  if (!(std::fabs(shift.first) <= kMaxCentreShift * (kw - 1)) || !(std::fabs(shift.second) <= kMaxCentreShift * (kh - 1))) {
    return std::nullopt;
  }
  const double half_diagonal = std::hypot(kw - 1, kh - 1) / 2;
  const double cx = (kw - 1) / 2 + static_cast<double>(hx) + shift.first;
  const double cy = (kh - 1) / 2 + static_cast<double>(hy) + shift.second;
  const double m = std::hypot(std::max(cx, aw - 1 - cx), std::max(cy, ah - 1 - cy)) / half_diagonal;
  double previous = -1.0;
  for (int i = 0; i <= kMonotonySteps; ++i) {
    const double value = (*f)(static_cast<double>(i) * m / kMonotonySteps);
    if (!std::isfinite(value) || !(value > previous)) return std::nullopt;
    previous = value;
  }
  const double scale = 1.0 + f->s;
  const double m2 = m * m;
  opcodes::WarpRectilinear warp;
  warp.planes.push_back({1.0 / scale, f->a2 * m2 / scale, f->a4 * m2 * m2 / scale, f->a6 * m2 * m2 * m2 / scale, 0.0, 0.0});
  warp.center_x = cx / (aw - 1);
  warp.center_y = cy / (ah - 1);
  return warp;
}

}  // namespace osprane::raw::vendor::nef_lens
