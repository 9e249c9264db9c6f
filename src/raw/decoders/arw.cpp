#include "raw/decoders/arw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "base/numbers.h"
#include "base/parallel.h"
#include "base/text.h"
#include "meta/exif.h"
#include "raw/codecs/arw6.h"
#include "raw/codecs/arw_rows.h"
#include "raw/containers/tiffraw.h"
#include "raw/lens/arw_lens.h"
#include "raw/decoders/arw_tiles.h"
#include "raw/decoders/sr2.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::arw {
namespace {

namespace note_tag = tiff::sony_note_tag;
namespace sr2_tag = tiff::sony_sr2_tag;

constexpr std::uint16_t kPhotometricCfa = 32803;
constexpr std::uint16_t kPhotometricYcbcr = 6;
constexpr std::uint16_t kUncompressed = 1;
constexpr std::uint16_t kLosslessJpeg = 7;
constexpr std::uint16_t kWavelet = 32766;
constexpr std::uint16_t kSonyCompressed = 32767;
constexpr float kYcbcrWhite = 16895.0f;
constexpr float kWaveletWhite = 32766.0f;

struct WbGroup {
  std::size_t offset;
  std::initializer_list<std::string_view> models;
};

// Where each group of models keeps the as-shot levels inside tag 0x2010.
const WbGroup kTag2010Groups[] = {
    {0x117C, {"NEX-5N"}},
    {0x1180, {"SLT-A65", "SLT-A77", "NEX-7", "NEX-VG20E"}},
    {0x115C, {"SLT-A37", "SLT-A57", "NEX-F3"}},
    {0x11D8, {"DSC-HX10V", "DSC-HX20V", "DSC-HX200V", "DSC-TX66", "DSC-TX200V", "DSC-TX300V", "DSC-WX50", "DSC-WX100",
              "DSC-WX150"}},
    {0x11B4, {"SLT-A58", "SLT-A99", "ILCE-3000", "ILCE-3500", "NEX-3N", "NEX-5R", "NEX-5T", "NEX-6", "NEX-VG30E",
              "NEX-VG900", "DSC-RX100", "DSC-RX1", "DSC-RX1R", "DSC-HX300", "DSC-HX50V", "DSC-TX30", "DSC-WX60",
              "DSC-WX200", "DSC-WX300"}},
    {0x106C, {"DSC-RX100M2", "DSC-QX10", "DSC-QX100"}},
    {0x264, {"DSC-HX60V", "DSC-HX350", "DSC-HX400V", "DSC-QX30", "DSC-RX10", "DSC-RX100M3", "DSC-WX220", "DSC-WX350",
             "ILCE-7", "ILCE-7R", "ILCE-7S", "ILCE-7M2", "ILCE-5000", "ILCE-5100", "ILCE-6000", "ILCE-QX1", "ILCA-68",
             "ILCA-77M2", "DSC-HX80", "DSC-HX90V", "DSC-RX0", "DSC-RX1RM2", "DSC-RX10M2", "DSC-RX10M3", "DSC-RX100M4",
             "DSC-RX100M5", "DSC-WX500", "ILCE-6300", "ILCE-6500", "ILCE-7RM2", "ILCE-7SM2", "ILCA-99M2"}},
    {0x252, {"ILCE-6100", "ILCE-6400", "ILCE-6600", "ILCE-7C", "ILCE-7M3", "ILCE-7RM3", "ILCE-7RM4", "ILCE-9",
             "ILCE-9M2", "DSC-RX0M2", "DSC-RX10M4", "DSC-RX100M6", "DSC-RX100M5A", "DSC-RX100M7", "DSC-HX99"}},
};

// Model numbers of maker-note tag 0xB001 standing for a model name when
// another maker's name is in the Make tag.
constexpr std::pair<std::uint64_t, std::string_view> kModelNumbers[] = {
    {289, "NEX-7"}, {294, "SLT-A99"}, {297, "DSC-RX100"}, {308, "DSC-RX100M2"}};

constexpr std::array<std::uint8_t, 256> kDecipher = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<std::uint8_t>(b);
  for (unsigned b = 0; b < 249; ++b) table[(b * b * b) % 249] = static_cast<std::uint8_t>(b);
  return table;
}();

bool model_matches(std::string_view model, std::string_view name) {
  if (model == name) return true;
  return model.ends_with('V') && model.substr(0, model.size() - 1) == name;
}

std::uint64_t pixels_of(const tiff::Ifd& ifd) {
  const auto w = ifd.u64(tiff::tag::ImageWidth), h = ifd.u64(tiff::tag::ImageLength);
  if (!w || !h) return 0;
  return base::checked_mul(*w, *h).value_or(std::numeric_limits<std::uint64_t>::max());
}

// The balance (r, b) of levels R, G1, G2, B when g = (G1 + G2) / 2 is
// usable and both ratios lie in [0.2, 8].
std::optional<std::array<float, 2>> rggb_balance(const std::optional<std::vector<double>>& levels) {
  if (!levels || levels->size() != 4) return std::nullopt;
  const double g = ((*levels)[1] + (*levels)[2]) * 0.5;
  if (!std::isfinite(g) || g <= 0) return std::nullopt;
  const double r = (*levels)[0] / g, b = (*levels)[3] / g;
  if (!(r >= 0.2 && r <= 8 && b >= 0.2 && b <= 8)) return std::nullopt;
  return std::array<float, 2>{static_cast<float>(r), static_cast<float>(b)};
}

}  // namespace

const tiff::Ifd* raw_ifd(const std::vector<const tiff::Ifd*>& ifds) {
  const tiff::Ifd* best = nullptr;
  std::uint64_t best_pixels = 0;
  for (const tiff::Ifd* ifd : ifds) {
    if (ifd->u16(tiff::tag::PhotometricInterpretation) != kPhotometricCfa && !ifd->contains(tiff::tag::SonyToneCurve)) {
      continue;
    }
    const std::uint64_t pixels = pixels_of(*ifd);
    if (!best || pixels >= best_pixels) {
      best = ifd;
      best_pixels = pixels;
    }
  }
  return best;
}

std::optional<Rect> recorded_rect(const tiff::Ifd& ifd, std::uint16_t origin_tag, std::uint16_t size_tag) {
  const auto origin = ifd.u64s(origin_tag), size = ifd.u64s(size_tag);
  if (!origin || !size || origin->size() != 2 || size->size() != 2) return std::nullopt;
  return Rect{(*origin)[0], (*origin)[1], (*size)[0], (*size)[1]};
}

std::optional<Rect> dng_default_crop(const tiff::Ifd& ifd, std::size_t width, std::size_t height) {
  const auto r = recorded_rect(ifd, tiff::tag::DefaultCropOrigin, tiff::tag::DefaultCropSize);
  if (!r || r->width == 0 || r->height == 0) return std::nullopt;
  return r->clipped(width, height);
}

Rect default_crop(const tiff::Ifd& raw, const tiff::Ifd* note,
                  std::optional<std::pair<std::uint64_t, std::uint64_t>> exif_size, std::size_t width,
                  std::size_t height, bool packed) {
  const Rect whole{0, 0, width, height};
  if (const auto dng = dng_default_crop(raw, width, height)) return *dng;
  const auto full = note ? note->u64s(note_tag::FullImageSize) : std::nullopt;
  if (!full || full->size() != 2) return whole;
  std::uint64_t h0 = (*full)[0];
  const std::uint64_t w0 = (*full)[1];
  const std::uint64_t w0_wide = base::saturating_add<std::uint64_t>(w0, 64);
  if (!(h0 <= height && h0 != 0 && w0 >= 1 && w0 <= width && width <= w0_wide)) return whole;
  if (exif_size && exif_size->first == w0 && exif_size->second > 0 && exif_size->second < h0) h0 = exif_size->second;
  const std::uint64_t x0 = packed ? ((width - w0) / 2) & ~std::uint64_t{1} : 0;
  const std::uint64_t y0 = (height - h0) / 4 * 2;
  if (h0 + 64 >= height) return {x0, packed ? y0 : 0, w0, h0};
  if (2 * h0 >= height) return {x0, y0, w0, h0};
  return whole;
}

std::uint8_t decipher_byte(std::uint8_t stored) { return kDecipher[stored]; }

std::optional<std::array<float, 2>> tag2010_wb(const tiff::makernote::MakerNote& note, std::string_view model) {
  const auto block = note.ifd.bytes(note_tag::Tag2010);
  if (!block) return std::nullopt;
  const std::string_view name = base::trim_white_space(model);
  for (const WbGroup& group : kTag2010Groups) {
    if (std::none_of(group.models.begin(), group.models.end(), [&](std::string_view m) { return model_matches(name, m); })) {
      continue;
    }
    if (!io::fits(block->size(), group.offset, 6)) return std::nullopt;
    std::array<std::uint8_t, 6> plain{};
    for (std::size_t i = 0; i < 6; ++i) plain[i] = decipher_byte((*block)[group.offset + i]);
    const io::Bytes levels(plain);
    const float r = io::load<std::uint16_t>(levels, 0, note.byte_order);
    const float g = io::load<std::uint16_t>(levels, 2, note.byte_order);
    const float b = io::load<std::uint16_t>(levels, 4, note.byte_order);
    if (g < 16 || g > 16384) return std::nullopt;
    const float rr = r / g, bb = b / g;
    if (!(rr >= 0.2f && rr <= 8.0f && bb >= 0.2f && bb <= 8.0f)) return std::nullopt;
    return std::array<float, 2>{rr, bb};
  }
  return std::nullopt;
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto decoded = decode_with_lens_data(bytes, header_only);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->image);
}

RawResult<WithLensData> decode_with_lens_data(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  const tiff::Ifd* raw = raw_ifd(tiff.all_ifds());
  if (!raw) return std::unexpected(RawError::unsupported("ARW without a CFA image IFD (old ARW or SR2)"));
  auto layout = raw->image();
  if (!layout) return std::unexpected(RawError::tiff(layout.error()));
  const tiff::image::ImageInfo& info = *layout;
  const std::uint64_t width = info.width, height = info.height;
  const std::uint32_t bits = info.bits_per_sample.empty() ? 0 : info.bits_per_sample.front();
  const std::uint16_t compression = info.compression;
  const bool ycbcr = compression == kLosslessJpeg && info.photometric == kPhotometricYcbcr;
  const std::uint64_t pixels = width * height;  // both below 2^32: no overflow
  if (pixels > kMaxPixels) return std::unexpected(RawError::limit("image too large"));

  const auto chunks = info.chunks(bytes.size());
  const std::uint64_t total = chunks_length(chunks);
  const bool one_byte = chunks.size() == 1 && total == pixels;
  const bool packed = chunks.size() == 1 && width % 2 == 0 && bits == 12 && pixels != 0 && total == pixels + pixels / 2;
  const bool words = total >= 2 * pixels;
  const io::ByteOrder order = tiff.byte_order;
  const auto strip = chunks.empty() ? std::nullopt : tiff::image::chunk_bytes(bytes, chunks.front());

  RawData data{U16Samples{}};
  std::uint32_t stored_bits = bits;
  if (compression == kWavelet) {
    if (chunks.size() != 1) return std::unexpected(RawError::unsupported("ARW6 without exactly one strip"));
    if (bits != 14) return std::unexpected(RawError::unsupported("ARW6 12-bit mode (no sample to verify)"));
    if (!strip) return std::unexpected(RawError::corrupt("raw strip outside file"));
    auto read = arw6::decode(*strip, width, height, header_only);
    if (!read) return std::unexpected(read.error());
    if (!header_only) data = RawData{std::move(*read)};
    stored_bits = 16;
  } else if (compression == kSonyCompressed && (one_byte || packed)) {
    if (!strip) return std::unexpected(RawError::corrupt("raw strip outside file"));
    stored_bits = one_byte ? 14 : 12;
    if (!header_only) {
      U16Samples samples(pixels);
      const std::span<std::uint16_t> rows(samples.data(), samples.size());
      if (one_byte) {
        const auto knots = raw->u64s(tiff::tag::SonyToneCurve);
        const CurveLookup lookup =
            knots ? code_curve(*knots) : code_curve(std::span<const std::uint64_t>(kDefaultCurveKnots));
        base::par_rows(rows, width, [&](std::size_t y, std::span<std::uint16_t> row) {
          decode_curve_row(y, row, *strip, width, lookup);
        });
      } else {
        base::par_rows(rows, width, [&](std::size_t y, std::span<std::uint16_t> row) {
          unpack12_row(y, row, *strip, width / 2 * 3);
        });
      }
      data = RawData{std::move(samples)};
    }
  } else if (compression == kSonyCompressed) {
    return std::unexpected(RawError::unsupported(
        "Sony ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)"));
  } else if (compression == kUncompressed) {
    const io::ByteOrder word_order = !chunks.empty() && words && strip ? word16_order(*strip, bits, order) : order;
    auto read = tiffraw::read_image_in(header_only, bytes, info, word_order == io::ByteOrder::Big,
                                       words ? tiffraw::Packing::Word16 : tiffraw::Packing::Msb);
    if (!read) return std::unexpected(read.error());
    data = std::move(*read);
  } else if (ycbcr) {
    auto read = read_ycbcr_tiles(bytes, *raw, info, *raw, header_only);
    if (!read) return std::unexpected(read.error());
    data = RawData{std::move(*read)};
    stored_bits = 14;
  } else if (compression == kLosslessJpeg && is_quad_tiled(bytes, *raw, info)) {
    if (header_only) {
      if (auto checked = tiffraw::check_image(bytes, info); !checked) return std::unexpected(checked.error());
    } else {
      auto read = read_quad_tiles(bytes, *raw, info);
      if (!read) return std::unexpected(read.error());
      data = RawData{std::move(*read)};
    }
  } else {
    auto read = tiffraw::read_image_in(header_only, bytes, info, order == io::ByteOrder::Big, tiffraw::Packing::Msb);
    if (!read) return std::unexpected(read.error());
    if (read->is_f32()) return std::unexpected(RawError::unsupported("float ARW"));
    data = std::move(*read);
  }
  const U16Samples* samples = data.u16();
  const std::span<const std::uint16_t> view =
      samples ? std::span<const std::uint16_t>(samples->data(), samples->size()) : std::span<const std::uint16_t>{};

  // Levels are on the scale of the decoded samples: curve-compressed and
  // packed rows decode to 14 and 12 bits whatever BitsPerSample declares,
  // and a file declaring fewer bits than its words use is levelled as 14-bit.
  std::uint32_t effective = compression == kSonyCompressed ? stored_bits : bits;
  if (compression == kUncompressed && words && bits <= 13 && !view.empty() &&
      std::any_of(view.begin(), view.end(), [&](std::uint16_t v) { return v >= (1u << (bits + 1)); })) {
    effective = 14;
  }

  // The SR2 private directory, read once when first needed.
  std::optional<std::optional<sr2::SubIfd>> sr2_cell;
  const auto sr2 = [&]() -> const sr2::SubIfd* {
    if (!sr2_cell) sr2_cell = sr2::SubIfd::read(bytes, ifd0, order);
    return *sr2_cell ? &**sr2_cell : nullptr;
  };

  const float scale = compression == kWavelet ? 2.0f : 1.0f;
  std::optional<BlackLevel> black;
  if (const auto levels = raw->f64s(tiff::tag::SonyBlackLevel)) {
    if (ycbcr && !levels->empty()) {
      double sum = 0;
      for (double v : *levels) sum += v;
      black = BlackLevel::uniform(static_cast<float>(sum / static_cast<double>(levels->size())) + 512.0f);
    } else if (!ycbcr && levels->size() == 4) {
      BlackLevel pattern;
      pattern.values = {static_cast<float>((*levels)[0]), static_cast<float>((*levels)[1]),
                        static_cast<float>((*levels)[2]), static_cast<float>((*levels)[3])};
      pattern.repeat_rows = 2;
      pattern.repeat_cols = 2;
      black = std::move(pattern);
    }
  }
  if (!black) {
    if (ycbcr) {
      black = BlackLevel::uniform(effective >= 14 ? 1024.0f : 640.0f);
    } else if (effective <= 13) {
      black = BlackLevel::uniform(128.0f);
    } else {
      const sr2::SubIfd* sub = sr2();
      black = BlackLevel::uniform((sub ? sr2_black_levels(*sub) : std::nullopt).value_or(512.0f));
    }
  }
  for (float& v : black->values) v *= scale;

  const auto estimate = [&] { return white_from_data(view, effective); };
  float white = 0;
  if (ycbcr) {
    white = kYcbcrWhite;
  } else if (const auto level = raw->f64(tiff::tag::WhiteLevel)) {
    const float w = static_cast<float>(*level) * scale;
    white = w > 0 ? w : compression == kWavelet ? kWaveletWhite : estimate();
  } else {
    white = compression == kWavelet ? kWaveletWhite : estimate();
  }

  // Names and the maker note.
  const std::string model = ifd0.string(tiff::tag::Model).value_or("");
  std::string make(base::trim_white_space(ifd0.string(tiff::tag::Make).value_or("")));
  std::transform(make.begin(), make.end(), make.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  const auto note = exif_maker_note(bytes, tiff);
  std::string wb_model = model;
  if (!make.starts_with("SONY") && note) {
    if (const auto number = note->ifd.u64(note_tag::ModelNumber)) {
      for (const auto& [n, name] : kModelNumbers) {
        if (n == *number) wb_model = name;
      }
    }
  }

  std::optional<std::array<float, 2>> balance = rggb_balance(raw->f64s(tiff::tag::SonyWbRggbLevels));
  if (!balance) {
    if (const sr2::SubIfd* sub = sr2()) balance = rggb_balance(sub->shorts(sr2_tag::WbRggbLevels));
  }
  if (!balance && note) balance = tag2010_wb(*note, wb_model);
  if (!balance) {
    const sr2::SubIfd* sub = sr2();
    const auto levels = sub ? sub->shorts(sr2_tag::WbGrbgLevels) : std::nullopt;
    if (levels && levels->size() == 4 && std::all_of(levels->begin(), levels->end(), [](double v) { return v > 0; })) {
      const double g = ((*levels)[0] + (*levels)[3]) * 0.5;
      const float r = static_cast<float>((*levels)[1] / g), b = static_cast<float>((*levels)[2] / g);
      if (r >= 0.25f && r <= 16.0f && b >= 0.25f && b <= 16.0f) balance = std::array<float, 2>{r, b};
    }
  }
  std::optional<std::array<float, 3>> as_shot;
  if (ycbcr) {
    as_shot = std::array<float, 3>{1.0f, 1.0f, 1.0f};
  } else if (balance) {
    as_shot = std::array<float, 3>{(*balance)[0], 1.0f, (*balance)[1]};
  }

  // Crop.
  Rect crop{0, 0, width, height};
  const auto sony_origin = raw->u64s(tiff::tag::SonyCropOrigin), sony_size = raw->u64s(tiff::tag::SonyCropSize);
  if (sony_origin && sony_size && sony_origin->size() == 2 && sony_size->size() == 2 && (*sony_size)[0] != 0 &&
      (*sony_size)[1] != 0) {
    crop = Rect{(*sony_origin)[0], (*sony_origin)[1], (*sony_size)[0], (*sony_size)[1]}.clipped(width, height);
  } else {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> exif_size;
    if (const tiff::Ifd* exif = tiff.exif()) {
      const auto px = exif->u64(tiff::tag::PixelXDimension), py = exif->u64(tiff::tag::PixelYDimension);
      if (px && py) exif_size = std::pair{*px, *py};
    }
    crop = default_crop(*raw, note ? &note->ifd : nullptr, exif_size, width, height, packed);
    if (crop == Rect{0, 0, width, height}) {
      if (const sr2::SubIfd* sub = sr2()) {
        if (const auto area = sr2_crop(width, height, *sub)) crop = *area;
      }
    }
  }

  // Lens corrections: the crop the lens data refers to, its 3:2 test, the
  // record of both directories' tags and the opcodes made from them.
  const Rect lens_crop = dng_default_crop(*raw, width, height).value_or(crop);
  const auto three_two = [](const Rect& r) {
    return r.height != 0 &&
           std::abs(static_cast<double>(r.width) / static_cast<double>(r.height) - 1.5) <= 0.005;
  };
  arw_lens::LensGeometry geometry;
  geometry.recorded_sony_crop = recorded_rect(*raw, tiff::tag::SonyCropOrigin, tiff::tag::SonyCropSize);
  geometry.recorded_dng_crop = recorded_rect(*raw, tiff::tag::DefaultCropOrigin, tiff::tag::DefaultCropSize);
  geometry.width = width;
  geometry.height = height;
  geometry.crop = crop;
  geometry.lens_crop = lens_crop;
  geometry.compression = compression;
  geometry.ycbcr = ycbcr;
  geometry.three_two = three_two(crop) && three_two(lens_crop);
  std::optional<arw_lens::Directory> sr2_dir;
  if (const sr2::SubIfd* sub = sr2()) sr2_dir = arw_lens::Directory{sub->bytes, sub->base, 0, sub->byte_order, false};
  auto lens = arw_lens::corrections(bytes, order, *raw, tiff.bigtiff, sr2_dir ? &*sr2_dir : nullptr, model, geometry);
  std::vector<opcodes::Opcode> lens_opcodes;
  if (!ycbcr && three_two(crop)) {
    lens_opcodes = arw_lens_rm6::lens_opcodes(*raw, model, Rect{0, 0, width, height}, lens_crop);
  }
  if (!lens_opcodes.empty() && lens) lens->distortion_mode = 0;

  RawImage image = start_image(RawFormat::Arw, tiff);
  if (lens && lens->opcode) image.opcodes.list3.push_back(*lens->opcode);
  for (auto& op : lens_opcodes) image.opcodes.list3.push_back(std::move(op));
  if (lens) image.lens = arw_lens::generic_record(*lens);
  if (!ycbcr) {
    if (const sr2::SubIfd* sub = sr2()) image.color.kelvin_presets = sr2_kelvin_presets(*sub);
  }
  image.width = width;
  image.height = height;
  image.samples_per_pixel = ycbcr ? 3 : 1;
  image.bits_per_sample = stored_bits;
  if (!ycbcr) image.cfa = cfa_from_tags(*raw).value_or(Cfa::bayer_static("RGGB"));
  image.black = std::move(*black);
  image.white = {white};
  image.as_shot_wb = as_shot;
  image.active_area = Rect{0, 0, width, height};
  image.crop = crop;
  auto finished = finish_image(std::move(image), std::move(data), crop, header_only);
  if (!finished) return std::unexpected(finished.error());
  return WithLensData{std::move(*finished), std::move(lens)};
}

}  // namespace osprane::raw::vendor::arw
