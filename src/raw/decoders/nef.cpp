#include "raw/decoders/nef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/numbers.h"
#include "meta/exif.h"
#include "raw/codecs/nef_rows.h"
#include "raw/containers/tiffraw.h"
#include "raw/lens/nef_lens.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/makernote.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::nef {
namespace {

namespace note_tag = tiff::nikon_note_tag;

constexpr std::uint16_t kCfaPhotometric = 32803;
constexpr std::uint16_t kNikonCompressed = 34713;
constexpr std::size_t kHeaderRows = 128;
constexpr std::size_t kMinScanWidth = 128;
constexpr std::size_t kMaxDarkColumns = 64;
constexpr double kCentreDivisor = 32.0;
constexpr double kMaxBlack = 16384.0;
constexpr std::array<std::uint8_t, 4> kHighEfficiencyMagic{0xFF, 0x10, 0xFF, 0x50};
constexpr std::string_view kNrwMarker = "NRW ";
constexpr std::size_t kNrwBlackAt = 32;

constexpr ModelRow row(std::string_view m, std::uint32_t w, std::uint32_t h, std::uint32_t b, std::uint64_t l,
                       std::uint64_t t, std::uint64_t cw, std::uint64_t ch, std::optional<float> white = std::nullopt) {
  return ModelRow{m, w, h, b, Rect{l, t, cw, ch}, white};
}

constexpr std::array kModels = {
    row("NIKON D4", 4992, 3292, 14, 8, 6, 4928, 3280, 15520.0f),
    row("NIKON D4", 4992, 3292, 12, 8, 6, 4928, 3280),
    row("NIKON D7100", 6036, 4020, 14, 18, 10, 6000, 4000),
    row("NIKON D7100", 4812, 3212, 14, 6, 6, 4800, 3200),
    row("NIKON D90", 4352, 2868, 12, 10, 10, 4288, 2848, 3830.0f),
    row("NIKON D7000", 4992, 3280, 14, 8, 8, 4928, 3264),
    row("NIKON D7000", 4992, 3280, 12, 8, 8, 4928, 3264),
    row("NIKON D5100", 4992, 3280, 14, 8, 8, 4928, 3264),
    row("COOLPIX A", 4992, 3280, 14, 8, 8, 4928, 3264),
    row("NIKON D3", 4288, 2844, 12, 15, 6, 4256, 2832),
    row("NIKON D3", 4288, 2844, 14, 15, 6, 4256, 2832),
    row("NIKON D3S", 4288, 2844, 12, 15, 6, 4256, 2832),
    row("NIKON D3S", 4288, 2844, 14, 15, 6, 4256, 2832),
    row("NIKON D700", 4288, 2844, 12, 15, 6, 4256, 2832),
    row("NIKON D700", 4288, 2844, 14, 15, 6, 4256, 2832),
    row("NIKON D300", 4352, 2868, 12, 15, 10, 4288, 2848),
    row("NIKON D300", 4352, 2868, 14, 15, 10, 4288, 2848),
    row("NIKON D300S", 4352, 2868, 12, 15, 10, 4288, 2848),
    row("NIKON D300S", 4352, 2868, 14, 15, 10, 4288, 2848),
    row("NIKON D2Xs", 4320, 2868, 12, 16, 10, 4288, 2848),
    row("NIKON D3000", 3904, 2616, 12, 14, 9, 3872, 2592),
    row("NIKON D40X", 3904, 2616, 12, 14, 9, 3872, 2592),
    row("NIKON D60", 3904, 2616, 12, 14, 9, 3872, 2592),
    row("NIKON D80", 3904, 2616, 12, 14, 9, 3872, 2592),
    row("NIKON D200", 3904, 2616, 12, 16, 12, 3872, 2592),
    row("NIKON D3200", 6080, 4012, 12, 8, 6, 6016, 4000),
    row("NIKON 1 V1", 3904, 2606, 12, 12, 6, 3872, 2592),
    row("NIKON D3100", 4672, 3084, 12, 24, 6, 4608, 3072),
    row("NIKON D5000", 4352, 2868, 12, 11, 10, 4288, 2848),
    row("NIKON D40", 3040, 2014, 12, 16, 9, 3008, 2000),
    row("NIKON D50", 3040, 2014, 12, 15, 7, 3008, 2000),
    row("NIKON D70", 3040, 2014, 12, 15, 7, 3008, 2000),
    row("NIKON D70s", 3040, 2014, 12, 15, 7, 3008, 2000),
    row("NIKON D4S", 4936, 3288, 12, 4, 4, 4928, 3280),
    row("NIKON D4S", 4936, 3288, 14, 4, 4, 4928, 3280),
    row("NIKON D5600", 6016, 4016, 12, 8, 8, 6000, 4000),
    row("NIKON D5600", 6016, 4016, 14, 8, 8, 6000, 4000),
    row("NIKON D600", 6080, 4028, 12, 8, 6, 6016, 4016),
    row("NIKON D600", 6080, 4028, 14, 8, 6, 6016, 4016),
    row("NIKON D610", 6080, 4028, 12, 8, 6, 6016, 4016),
    row("NIKON D610", 6080, 4028, 14, 8, 6, 6016, 4016),
    row("NIKON D800", 7424, 4924, 12, 8, 6, 7360, 4912),
    row("NIKON D800", 7424, 4924, 14, 8, 6, 7360, 4912),
    row("NIKON D800E", 7424, 4924, 14, 8, 6, 7360, 4912),
    row("NIKON D810", 7380, 4928, 12, 12, 8, 7360, 4912),
    row("NIKON D810", 7380, 4928, 14, 12, 8, 7360, 4912),
    row("NIKON Df", 4992, 3292, 12, 8, 6, 4928, 3280),
    row("NIKON Df", 4992, 3292, 14, 8, 6, 4928, 3280),
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The CFA directory with the most pixels; equal counts go to the later one.
const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff) {
  const tiff::Ifd* best = nullptr;
  std::uint64_t best_count = 0;
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    if (ifd->u64(tiff::tag::PhotometricInterpretation) != kCfaPhotometric) continue;
    const std::uint64_t w = ifd->u64(tiff::tag::ImageWidth).value_or(0);
    const std::uint64_t h = ifd->u64(tiff::tag::ImageLength).value_or(0);
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(w, h, &count)) count = UINT64_MAX;
    if (!best || count >= best_count) {
      best = ifd;
      best_count = count;
    }
  }
  return best;
}

bool nrw_block(const tiff::Ifd* note, std::size_t min_length) {
  if (!note) return false;
  const auto block = note->bytes(note_tag::NrwData);
  return block && block->size() >= std::max(min_length, kNrwMarker.size()) &&
         std::equal(kNrwMarker.begin(), kNrwMarker.end(), block->begin());
}

RawResult<RawData> compressed_samples(io::Bytes bytes, const tiff::image::ImageInfo& info,
                                      const std::optional<tiff::makernote::MakerNote>& note, std::size_t rows) {
  const auto chunks = info.chunks(bytes.size());
  if (!chunks.empty() && chunks.front().offset <= bytes.size() && bytes.size() - chunks.front().offset >= 4 &&
      std::equal(kHighEfficiencyMagic.begin(), kHighEfficiencyMagic.end(),
                 bytes.begin() + static_cast<std::ptrdiff_t>(chunks.front().offset))) {
    return std::unexpected(RawError::unsupported(
        "Nikon High Efficiency NEF (HE / HE\u2605, a JPEG XS-based codec with no public specification; "
        "shoot RAW Lossless compressed to edit the raw data)"));
  }
  const auto block = note ? note->ifd.bytes(note_tag::LinearizationTable) : std::nullopt;
  if (!block) {
    return std::unexpected(
        RawError::unsupported("Nikon compressed NEF without a linearization table (maker note 0x96)"));
  }
  if (info.samples_per_pixel != 1) {
    return std::unexpected(RawError::unsupported(
        base::format("Nikon compressed NEF with {} samples per pixel", info.samples_per_pixel)));
  }
  const std::uint32_t bits = info.bits_per_sample.front();
  auto table = nefc::parse_table(*block, note->byte_order == io::ByteOrder::Big, bits);
  if (!table) return std::unexpected(table.error());
  if (chunks.empty()) return std::unexpected(RawError::corrupt("NEF: no image data"));
  const std::uint64_t start = chunks.front().offset;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(chunks.back().offset, chunks.back().len, &end)) end = UINT64_MAX;
  end = std::min<std::uint64_t>(end, bytes.size());
  if (end < start) return std::unexpected(RawError::corrupt("NEF: image data outside the file"));
  auto samples = nefc::decode_rows(bytes.subspan(start, end - start), info.width, info.height, rows, bits, *table);
  if (!samples) return std::unexpected(samples.error());
  return RawData(std::move(*samples));
}

RawResult<RawData> plain_samples(io::Bytes bytes, const tiff::image::ImageInfo& info, bool big_endian,
                                 const tiff::Ifd* note, std::size_t rows) {
  const auto chunks = info.chunks(bytes.size());
  std::uint64_t row_bytes = 0;
  if (!chunks.empty()) row_bytes = chunks.front().len / std::max<std::uint64_t>(chunks.front().height, 1);
  const std::uint64_t row_samples = std::uint64_t{info.width} * info.samples_per_pixel;
  const std::uint32_t bits = info.bits_per_sample.front();
  tiffraw::Packing packing = tiffraw::Packing::Msb;
  if (row_bytes >= 2 * row_samples) {
    packing = tiffraw::Packing::Word16;
  } else if (bits == 12 && 12 * row_samples <= 8 * row_bytes && 8 * row_bytes < 13 * row_samples) {
    if (nrw_block(note, kNrwMarker.size()) && row_bytes % 4 == 0) packing = tiffraw::Packing::Words32Msb;
  } else if (info.compression == 1 && bits != 8 && bits != 16) {
    return std::unexpected(RawError::unsupported(
        base::format("NEF uncompressed packing ({} bytes per {}-sample row)", row_bytes, row_samples)));
  }
  if (rows >= info.height) return tiffraw::read_image(bytes, info, big_endian, packing);
  if (auto checked = tiffraw::check_image(bytes, info); !checked) return std::unexpected(checked.error());
  tiff::image::ImageInfo top = info;
  top.height = static_cast<std::uint32_t>(rows);
  return tiffraw::read_image(bytes, top, big_endian, packing);
}

BlackLevel black_level(const tiff::Ifd* note, io::ByteOrder note_order, std::uint32_t bits) {
  if (note) {
    if (const auto levels = note->f64s(note_tag::BlackLevels);
        levels && levels->size() == 4 &&
        std::all_of(levels->begin(), levels->end(), [](double v) { return v < kMaxBlack; })) {
      const double scale = bits == 12 ? 0.25 : 1.0;
      BlackLevel black;
      black.values.clear();
      for (double v : *levels) black.values.push_back(static_cast<float>(v * scale));
      black.repeat_rows = 2;
      black.repeat_cols = 2;
      return black;
    }
    if (nrw_block(note, kNrwBlackAt + 4)) {
      const std::uint32_t value = io::load<std::uint32_t>(*note->bytes(note_tag::NrwData), kNrwBlackAt, note_order);
      const std::uint64_t limit = (std::uint64_t{1} << std::min<std::uint32_t>(bits, 16)) >> 2;
      return BlackLevel::uniform(value < limit ? static_cast<float>(value) : 0.0f);
    }
  }
  return BlackLevel::uniform(0.0f);
}

std::optional<std::array<float, 3>> white_balance(const tiff::Ifd* note) {
  if (!note) return std::nullopt;
  const auto levels = note->f64s(note_tag::WhiteBalanceLevels);
  if (!levels || levels->size() < 2) return std::nullopt;
  const double r = (*levels)[0], b = (*levels)[1];
  if (!(r > 0.1 && r < 10) || !(b > 0.1 && b < 10)) return std::nullopt;
  return std::array<float, 3>{static_cast<float>(r), 1.0f, static_cast<float>(b)};
}

bool fits(const Rect& r, std::uint64_t width, std::uint64_t height) {
  std::uint64_t right = 0, bottom = 0;
  return !__builtin_add_overflow(r.x, r.width, &right) && !__builtin_add_overflow(r.y, r.height, &bottom) &&
         right <= width && bottom <= height;
}

Rect default_crop(const std::optional<ModelRow>& model, const tiff::Ifd* note, std::uint64_t active,
                  std::uint64_t height) {
  if (model && fits(model->crop, active, height)) return model->crop;
  if (note) {
    if (const auto area = note->u64s(note_tag::CropArea); area && area->size() == 4) {
      const Rect r{(*area)[0], (*area)[1], (*area)[2], (*area)[3]};
      if (r.width != 0 && r.height != 0 && fits(r, active, height)) return r;
    }
  }
  return Rect{0, 0, active, height};
}

}  // namespace

std::optional<ModelRow> model_row(std::string_view model, std::uint64_t width, std::uint64_t height,
                                  std::uint32_t bits) {
  const std::string_view name = trimmed(model);
  for (const ModelRow& r : kModels) {
    if (r.model == name && r.width == width && r.height == height && r.bits == bits) return r;
  }
  return std::nullopt;
}

std::size_t active_width(std::span<const std::uint16_t> samples, std::size_t width, std::uint32_t bits) {
  if (width == 0) return 0;
  if (width < kMinScanWidth || samples.size() < width) return width;
  const std::size_t rows = std::min(samples.size() / width, kHeaderRows);
  const auto column_mean = [&](std::size_t c) {
    double sum = 0.0;
    for (std::size_t r = 0; r < rows; ++r) sum += samples[r * width + c];
    return sum / static_cast<double>(rows);
  };
  double centre = 0.0;
  const std::size_t step = width / 64;
  for (std::size_t c = width / 4; c < 3 * width / 4; c += step) centre += column_mean(c);
  centre /= kCentreDivisor;
  const double range = bits == 0 ? 1.0 : static_cast<double>((std::uint64_t{1} << std::min<std::uint32_t>(bits, 16)) - 1);
  const double threshold = std::min(0.1 * centre, 0.01 * range);
  std::size_t x = width;
  while (x > width - kMaxDarkColumns && column_mean(x - 1) < threshold) --x;
  return x & ~std::size_t{1};
}

float pixel_scale(std::optional<double> x_resolution, std::optional<double> y_resolution) {
  if (!x_resolution || !y_resolution || !(*x_resolution > 0) || !(*y_resolution > 0)) return 1.0f;
  const double ratio = *x_resolution / *y_resolution;
  if (!(ratio >= 1.5 && ratio <= 4.0)) return 1.0f;
  return static_cast<float>(base::round_half_away(ratio));
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  const tiff::Ifd* raw = raw_ifd(tiff);
  if (!raw) return std::unexpected(RawError::unsupported("NEF without a CFA image IFD"));
  auto layout = raw->image();
  if (!layout) return std::unexpected(RawError::tiff(layout.error()));
  const tiff::image::ImageInfo& info = *layout;
  const std::uint32_t bits = info.bits_per_sample.empty() ? 0 : info.bits_per_sample.front();
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  const auto note = exif_maker_note(bytes, tiff);
  const tiff::Ifd* note_ifd = note ? &note->ifd : nullptr;
  const io::ByteOrder note_order = note ? note->byte_order : tiff.byte_order;
  const std::size_t rows = header_only ? std::min<std::size_t>(info.height, kHeaderRows) : info.height;

  RawResult<RawData> data = info.compression == kNikonCompressed
                                ? compressed_samples(bytes, info, note, rows)
                                : plain_samples(bytes, info, tiff.byte_order == io::ByteOrder::Big, note_ifd, rows);
  if (!data) return std::unexpected(data.error());
  if (!data->is_u16()) return std::unexpected(RawError::unsupported("float NEF"));
  const std::span<const std::uint16_t> samples(data->u16()->data(), data->u16()->size());

  const std::uint64_t width = info.width;
  const std::uint64_t height = info.height;
  const std::size_t active = active_width(samples, width, bits);
  const std::string model = ifd0.string(tiff::tag::Model).value_or("");
  const auto model_entry = model_row(model, width, height, bits);
  float white = 0.0f;
  if (model_entry && model_entry->white) {
    white = *model_entry->white;
  } else if (header_only) {
    white = bits == 0 ? 1.0f : static_cast<float>((std::uint64_t{1} << std::min<std::uint32_t>(bits, 16)) - 1);
  } else {
    white = white_from_data(samples, bits);
  }
  const Rect crop = default_crop(model_entry, note_ifd, active, height);
  const float scale = pixel_scale(raw->f64(tiff::tag::XResolution), raw->f64(tiff::tag::YResolution));

  // The photo is shown at the crop's size, its height stretched by the
  // pixels' aspect.
  Rect shown{0, 0, crop.width, crop.height};
  if (std::abs(scale - 1.0f) >= 0.01f) {
    const float stretched = static_cast<float>(crop.height) * scale;
    shown.height = std::max<std::uint32_t>(base::round_to<std::uint32_t>(stretched), 1);
  }
  RawImage image = start_image(RawFormat::Nef, tiff);
  image.width = width;
  image.height = height;
  image.bits_per_sample = bits;
  image.cfa = cfa_from_tags(*raw).value_or(Cfa::bayer_static("RGGB"));
  image.black = black_level(note_ifd, note_order, bits);
  image.white = {white};
  image.as_shot_wb = white_balance(note_ifd);
  image.active_area = Rect{0, 0, active, height};
  image.crop = crop;
  if (auto warp = nef_lens::distortion(model, *raw, image.active_area, crop)) image.opcodes.list3.push_back(std::move(*warp));
  image.pixel_aspect = scale;
  return finish_image(std::move(image), header_only ? RawData(U16Samples{}) : std::move(*data), shown, header_only);
}

}  // namespace osprane::raw::vendor::nef
