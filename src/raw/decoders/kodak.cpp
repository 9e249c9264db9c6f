#include "raw/decoders/kodak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "meta/exif.h"
#include "ljpeg/ljpeg.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "raw/internal/tiff_text.h"
#include "tiff/image.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::kodak {
namespace {

constexpr std::size_t kCurveLength = 4096;
constexpr std::uint16_t kMaxCode = 4095;

// The curve when it has 4096 entries that never decrease and stay within
// 12 bits.
std::optional<std::vector<std::uint16_t>> usable_curve(const tiff::Ifd& ifd) {
  const auto values = ifd.u64s(tiff::tag::GrayResponseCurve);
  if (!values || values->size() != kCurveLength) return std::nullopt;
  std::vector<std::uint16_t> curve;
  curve.reserve(kCurveLength);
  for (std::size_t i = 0; i < values->size(); ++i) {
    if ((*values)[i] > kMaxCode || (i > 0 && (*values)[i] < (*values)[i - 1])) return std::nullopt;
    curve.push_back(static_cast<std::uint16_t>((*values)[i]));
  }
  return curve;
}

std::optional<std::array<float, 3>> as_shot(io::Bytes bytes, const tiff::Tiff& tiff) {
  const auto maker = kodak_ifd(bytes, tiff.byte_order, tiff.ifds.front());
  if (!maker) return std::nullopt;
  const auto neutral = maker->f64s(tiff::kodak_tag::Neutral);
  if (!neutral || neutral->size() != 3) return std::nullopt;
  const double r = (*neutral)[0], g = (*neutral)[1], b = (*neutral)[2];
  if (!(r > 0 && g > 0 && b > 0)) return std::nullopt;
  return std::array<float, 3>{static_cast<float>(g / r), 1.0f, static_cast<float>(g / b)};
}

}  // namespace

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff, io::Bytes bytes) {
  if (internal::make_upper(tiff).rfind("KODAK", 0) != 0) return nullptr;
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    if (ifd->u64(tiff::tag::PhotometricInterpretation) != 32803 || ifd->u64(tiff::tag::Compression) != 7) continue;
    const auto info = ifd->image();
    if (!info) continue;
    const auto chunks = info->chunks(bytes.size());
    if (chunks.size() != 1) continue;
    const auto data = tiff::image::chunk_bytes(bytes, chunks.front());
    if (!data) continue;
    const auto frame = ljpeg::frame_info(*data);
    if (!frame || frame->components != 2 || frame->precision != 12 || frame->width * 2 != info->width ||
        frame->height != info->height) {
      continue;
    }
    const auto curve = ifd->u64s(tiff::tag::GrayResponseCurve);
    if (curve && curve->size() == kCurveLength) return ifd;
  }
  return nullptr;
}

std::optional<tiff::Ifd> kodak_ifd(io::Bytes bytes, tiff::ByteOrder order, const tiff::Ifd& ifd0) {
  const auto offset = ifd0.u64(tiff::tag::KodakIfd);
  if (!offset) return std::nullopt;
  tiff::TiffLimits limits;
  limits.max_ifds = 4;
  limits.max_depth = 1;
  auto parsed = tiff::reader::parse_ifd_at(bytes, *offset, order, 0, false, limits);
  if (!parsed) return std::nullopt;
  return std::move(parsed->ifd);
}

BlackLevel measured_black(std::span<const std::uint16_t> samples, std::size_t width) {
  const std::size_t w = std::max<std::size_t>(width, 1);
  std::vector<std::uint32_t> histogram(4 * kCurveLength, 0);
  std::array<std::uint64_t, 4> counts{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t cell = (i % w) % 2 + 2 * ((i / w) % 2);
    ++histogram[cell * kCurveLength + std::min<std::size_t>(samples[i], kMaxCode)];
    ++counts[cell];
  }
  if (std::any_of(counts.begin(), counts.end(), [](std::uint64_t n) { return n == 0; })) return BlackLevel::uniform(0);
  BlackLevel black{std::vector<float>(4, 0.0f), 2, 2, {}, {}};
  for (std::size_t cell = 0; cell < 4; ++cell) {
    const std::uint64_t threshold = (counts[cell] + 9999) / 10000;
    std::uint64_t running = 0;
    for (std::size_t bin = 0; bin < kCurveLength; ++bin) {
      running += histogram[cell * kCurveLength + bin];
      if (running >= threshold) {
        black.values[cell] = static_cast<float>(bin);
        break;
      }
    }
  }
  return black;
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  if (tiff.ifds.empty()) return std::unexpected(RawError::corrupt("Kodak TIFF without IFDs"));
  const tiff::Ifd* raw = raw_ifd(tiff, bytes);
  if (!raw) return std::unexpected(RawError::unsupported("Kodak raw image not found"));
  const auto info = raw->image();
  if (!info) return std::unexpected(RawError::tiff(info.error()));
  const std::uint64_t w = info->width;
  const std::uint64_t h = info->height;
  if (w == 0 || h == 0 || w * h > kMaxPixels) return std::unexpected(RawError::limit("image too large"));
  auto cfa = cfa_from_tags(*raw);
  if (!cfa) return std::unexpected(RawError::unsupported("Kodak raw without a 2x2 CFAPattern"));
  const auto curve = usable_curve(*raw);
  if (!curve) return std::unexpected(RawError::unsupported("Kodak raw without a usable response curve"));

  RawImage image = start_image(RawFormat::KodakDcs, tiff);
  image.black = BlackLevel::uniform(0);
  U16Samples samples;
  if (!header_only) {
    const auto chunks = info->chunks(bytes.size());
    const auto data = chunks.empty() ? std::nullopt : tiff::image::chunk_bytes(bytes, chunks.front());
    if (!data) return std::unexpected(RawError::corrupt("Kodak strip outside file"));
    auto frame = ljpeg::decode(*data, w * h);
    if (!frame) return std::unexpected(frame.error());
    if (frame->components != 2 || frame->width * 2 != w || frame->height != h || frame->samples.size() != w * h) {
      return std::unexpected(RawError::corrupt("Kodak lossless JPEG does not match the image size"));
    }
    samples = std::move(frame->samples);
    for (std::uint16_t& s : samples) s = s < curve->size() ? (*curve)[s] : kMaxCode;
    image.black = measured_black(samples, w);
  }

  image.as_shot_wb = as_shot(bytes, tiff);
  image.width = w;
  image.height = h;
  image.cfa = std::move(cfa);
  image.white = {static_cast<float>(kMaxCode)};
  image.active_area = {0, 0, w, h};
  image.crop = {0, 0, w, h};
  image.bits_per_sample = 12;
  return finish_image(std::move(image), std::move(samples), Rect{0, 0, w, h}, header_only);
}

}  // namespace osprane::raw::vendor::kodak
