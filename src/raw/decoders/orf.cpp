#include "raw/decoders/orf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/format.h"
#include "base/parallel.h"
#include "meta/exif.h"
#include "raw/codecs/block12.h"
#include "raw/containers/tiffraw.h"
#include "raw/codecs/unpack.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
#include "tiff/image.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::orf {
namespace {

namespace note_tag = tiff::olympus_note_tag;
namespace processing_tag = tiff::olympus_processing_tag;

enum class Layout : std::uint8_t { Words16, Block12, Word12, Interlaced12 };

// Rows of an interlaced picture: the even rows' starts, then the odd rows'.
std::optional<std::vector<std::uint64_t>> interlaced_rows(const tiff::image::ImageInfo& info, std::uint64_t file) {
  const std::uint64_t width = info.width, height = info.height;
  const std::uint64_t row_bytes = width * 3 / 2;
  const auto& offsets = info.offsets;
  const auto& counts = info.byte_counts;
  if (offsets.size() < 2 || height < 3 || height % 2 == 0 || row_bytes == 0 || width % 2 != 0) return std::nullopt;
  std::uint64_t total = 0;
  for (std::uint64_t c : counts) {
    if (__builtin_add_overflow(total, c, &total)) return std::nullopt;
  }
  if (total != row_bytes * height) return std::nullopt;
  std::vector<std::uint64_t> rows;
  rows.reserve(height);
  std::uint64_t previous_end = 0;
  int gaps = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::uint64_t end = 0;
    if (counts[i] == 0 || counts[i] % row_bytes != 0 || __builtin_add_overflow(offsets[i], counts[i], &end) ||
        end > file) {
      return std::nullopt;
    }
    if (i > 0) {
      if (offsets[i] < previous_end) return std::nullopt;
      if (offsets[i] > previous_end) {
        if (rows.size() != height / 2 + 1) return std::nullopt;
        ++gaps;
      }
    }
    for (std::uint64_t r = 0; r < counts[i] / row_bytes; ++r) rows.push_back(offsets[i] + r * row_bytes);
    previous_end = end;
  }
  if (gaps != 1 || rows.size() != height) return std::nullopt;
  return rows;
}

std::optional<Layout> choose_layout(const tiff::image::ImageInfo& info, std::size_t chunk_count, std::uint64_t total,
                                    std::uint64_t file) {
  const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
  if (total >= 2 * pixels) return Layout::Words16;
  if (chunk_count == 1 && info.width % 10 == 0 && 10 * total == 16 * pixels) return Layout::Block12;
  if (chunk_count == 1 && 12 * pixels <= 8 * total && 8 * total < 13 * pixels) return Layout::Word12;
  if (info.bits_per_sample.front() == 12 && info.samples_per_pixel == 1 && info.planar_config != 2 &&
      info.offsets.size() == info.byte_counts.size() && interlaced_rows(info, file)) {
    return Layout::Interlaced12;
  }
  return std::nullopt;
}

// 16-bit words: 12-bit data stored at the top of the word is shifted down.
std::uint32_t settle_words(U16Samples& samples) {
  std::uint64_t low_bits_set = 0;
  for (std::size_t i = 0; i < samples.size(); i += 7) low_bits_set += (samples[i] & 0x0F) != 0;
  if (low_bits_set * 700 <= samples.size()) {
    base::par_rows(std::span<std::uint16_t>(samples.data(), samples.size()), 4096, [](std::size_t, std::span<std::uint16_t> row) {
      for (std::uint16_t& s : row) s = static_cast<std::uint16_t>(s >> 4);
    });
    return 12;
  }
  std::uint16_t largest = 0;
  for (std::size_t i = 0; i < samples.size(); i += 31) largest = std::max(largest, samples[i]);
  return largest < 4096 ? 12 : largest < 16384 ? 14 : 16;
}

RawResult<io::Bytes> single_strip(io::Bytes bytes, const std::vector<tiff::image::Chunk>& chunks) {
  const auto data = tiff::image::chunk_bytes(bytes, chunks.front());
  if (!data) return std::unexpected(RawError::corrupt("ORF strip outside file"));
  return *data;
}

// Each output row from its own byte run.
template <class RowBytes, class Unpack>
void unpack_rows(U16Samples& out, std::size_t width, const RowBytes& row_bytes, const Unpack& unpack) {
  base::par_rows(std::span<std::uint16_t>(out.data(), out.size()), width,
                 [&](std::size_t y, std::span<std::uint16_t> row) { unpack(row_bytes(y), row); });
}

RawResult<U16Samples> unpack_12(io::Bytes bytes, const tiff::image::ImageInfo& info, Layout layout,
                                const std::vector<tiff::image::Chunk>& chunks, std::uint64_t total) {
  const std::size_t width = info.width, height = info.height;
  U16Samples out(width * height);
  switch (layout) {
    case Layout::Block12: {
      auto strip = single_strip(bytes, chunks);
      if (!strip) return std::unexpected(strip.error());
      const std::size_t stride = width / 10 * 16;
      if (strip->size() != total || strip->size() < stride * height) {
        return std::unexpected(RawError::corrupt("ORF strip shorter than its rows"));
      }
      unpack_rows(out, width, [&](std::size_t y) { return strip->subspan(y * stride, stride); },
                  [](io::Bytes row, std::span<std::uint16_t> samples) {
                    block12::unpack(row, block12::PairOrder::LittleEndian, samples);
                  });
      break;
    }
    case Layout::Word12: {
      auto strip = single_strip(bytes, chunks);
      if (!strip) return std::unexpected(strip.error());
      const std::size_t stride = strip->size() / height;
      unpack_rows(out, width, [&](std::size_t y) { return strip->subspan(y * stride, stride); },
                  [](io::Bytes row, std::span<std::uint16_t> samples) {
                    unpack::unpack_words32_msb(row, 12, false, samples);
                  });
      break;
    }
    case Layout::Interlaced12: {
      const auto rows = *interlaced_rows(info, bytes.size());
      const std::size_t row_bytes = width * 3 / 2;
      const std::size_t half = (height + 1) / 2;
      unpack_rows(out, width,
                  [&](std::size_t y) { return bytes.subspan(rows[y % 2 == 0 ? y / 2 : y / 2 + half], row_bytes); },
                  [](io::Bytes row, std::span<std::uint16_t> samples) { unpack::unpack_msb(row, 12, samples); });
      break;
    }
    case Layout::Words16:
      break;
  }
  return out;
}

Rect active_area(const tiff::Ifd* processing, std::uint64_t width, std::uint64_t height) {
  const Rect whole{0, 0, width, height};
  if (!processing) return whole;
  const auto left = processing->u64(processing_tag::CropLeft);
  const auto top = processing->u64(processing_tag::CropTop);
  const auto w = processing->u64(processing_tag::CropWidth);
  const auto h = processing->u64(processing_tag::CropHeight);
  if (!left || !top || !w || !h || *w == 0 || *h == 0) return whole;
  std::uint64_t right = 0, bottom = 0;
  if (__builtin_add_overflow(*left, *w, &right) || __builtin_add_overflow(*top, *h, &bottom) || right > width ||
      bottom > height) {
    return whole;
  }
  return {*left, *top, *w, *h};
}

BlackLevel black_level(const tiff::Ifd* note, const tiff::Ifd* processing, const Cfa& cfa, const Rect& area,
                       std::uint32_t depth) {
  if (processing) {
    const auto levels = processing->f64s(processing_tag::BlackLevels);
    if (!levels || levels->size() != 4) return BlackLevel::uniform(0.0f);
    const auto& v = *levels;
    return black_by_color(cfa, {area.x, area.y}, static_cast<float>(v[0]), static_cast<float>((v[1] + v[2]) / 2),
                          static_cast<float>(v[3]));
  }
  if (!note) return BlackLevel::uniform(0.0f);
  const auto levels = note->f64s(note_tag::BlackLevels);
  const auto valid = note->i64(note_tag::ValidBits);
  if (!levels || levels->size() != 4 || !valid || *valid < 8 || *valid > static_cast<std::int64_t>(depth)) {
    return BlackLevel::uniform(0.0f);
  }
  const double mean = ((*levels)[0] + (*levels)[1] + (*levels)[2] + (*levels)[3]) / 4;
  const double black = std::ldexp(mean, static_cast<int>(depth - *valid));
  if (!(black >= 0) || black >= std::ldexp(1.0, static_cast<int>(depth) - 2)) return BlackLevel::uniform(0.0f);
  return BlackLevel::uniform(static_cast<float>(black));
}

std::optional<std::array<float, 3>> white_balance(const tiff::Ifd* note, const tiff::Ifd* processing,
                                                  Layout layout) {
  if (processing) {
    const auto levels = processing->f64s(processing_tag::WhiteBalanceLevels);
    if (levels && levels->size() >= 2 && (*levels)[0] > 0 && (*levels)[1] > 0) {
      return std::array<float, 3>{static_cast<float>((*levels)[0] / 256), 1.0f, static_cast<float>((*levels)[1] / 256)};
    }
  }
  if (!note || (processing && layout != Layout::Interlaced12)) return std::nullopt;
  const auto red = note->f64(note_tag::RedBalance);
  const auto blue = note->f64(note_tag::BlueBalance);
  const auto plausible = [](const std::optional<double>& v) { return v && *v > 25.6 && *v < 2560; };
  if (!plausible(red) || !plausible(blue)) return std::nullopt;
  return std::array<float, 3>{static_cast<float>(*red / 256), 1.0f, static_cast<float>(*blue / 256)};
}

}  // namespace

std::optional<tiff::makernote::MakerNote> maker_note(io::Bytes bytes, const tiff::Tiff& tiff) {
  return exif_maker_note(bytes, tiff);
}

std::optional<tiff::Ifd> sub_ifd(io::Bytes bytes, const tiff::makernote::MakerNote& note, std::uint16_t tag) {
  const tiff::Entry* entry = note.ifd.get(tag);
  if (!entry) return std::nullopt;
  std::uint64_t start = entry->offset;
  const tiff::Type type = entry->value.type();
  if (type != tiff::Type::Byte && type != tiff::Type::Undefined) {
    const auto value = entry->value.get_u64(0);
    if (!value || __builtin_add_overflow(*value, note.base, &start)) return std::nullopt;
  }
  tiff::TiffLimits limits;
  limits.max_ifds = 4;
  limits.max_depth = 1;
  limits.children = false;
  auto parsed = tiff::reader::parse_ifd_at(bytes, start, note.byte_order, note.base, false, limits);
  if (!parsed) return std::nullopt;
  return std::move(parsed->ifd);
}

std::optional<io::Bytes> preview(io::Bytes bytes) {
  const auto tiff = tiff::Tiff::parse(bytes);
  if (!tiff) return std::nullopt;
  const auto note = maker_note(bytes, *tiff);
  if (!note) return std::nullopt;
  const auto settings = sub_ifd(bytes, *note, tiff::olympus_note_tag::CameraSettings);
  if (!settings) return std::nullopt;
  const auto start_tag = settings->u64(tiff::olympus_settings_tag::PreviewStart);
  const auto length = settings->u64(tiff::olympus_settings_tag::PreviewLength);
  if (!start_tag || !length) return std::nullopt;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(note->base, *start_tag, &start) || __builtin_add_overflow(start, *length, &end)) {
    return std::nullopt;
  }
  if (start > bytes.size()) return std::nullopt;
  return bytes.subspan(start, std::min<std::uint64_t>(end, bytes.size()) - start);
}

Cfa guess_pattern(std::span<const std::uint16_t> samples, std::size_t width, Rect active) {
  const auto saturating = [](std::size_t a, std::size_t b) { return a + b < a ? SIZE_MAX : a + b; };
  const std::size_t x0 = saturating(active.x, active.x & 1);
  const std::size_t y0 = saturating(active.y, active.y & 1);
  const std::size_t x1 = std::min(saturating(active.x, active.width), width);
  const std::size_t y1 = saturating(active.y, active.height);
  const std::size_t across = x1 > x0 ? ((x1 - x0) / 32 + 3) / 4 : 0;
  const std::size_t down = y1 > y0 ? ((y1 - y0) / 32 + 3) / 4 : 0;
  double d1 = 0, d2 = 0;
  for (std::size_t j = 0; j < down; ++j) {
    for (std::size_t i = 0; i < across; ++i) {
      const std::size_t column = x0 + 128 * i;
      const std::size_t first_row = y0 + 128 * j;
      double ee = 0, eo = 0, oe = 0, oo = 0;
      for (std::size_t r = 0; r < 32; ++r) {
        const std::size_t start = (first_row + r) * width + column;
        if (start + 32 > samples.size()) break;
        double even = 0, odd = 0;
        for (std::size_t k = 0; k < 32; k += 2) {
          even += samples[start + k];
          odd += samples[start + k + 1];
        }
        (r % 2 == 0 ? ee : oe) += even;
        (r % 2 == 0 ? eo : oo) += odd;
      }
      d1 += std::fabs(ee - oo);
      d2 += std::fabs(eo - oe);
    }
  }
  return Cfa::bayer_static(d1 < d2 ? "GRBG" : "RGGB");
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  auto parsed = tiff::Tiff::parse(bytes);
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  const tiff::Tiff& tiff = *parsed;
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  auto layout_info = ifd0.image();
  if (!layout_info) return std::unexpected(RawError::tiff(layout_info.error()));
  const tiff::image::ImageInfo& info = *layout_info;
  const std::uint64_t width = info.width, height = info.height;
  const std::uint64_t pixels = width * height;
  if (pixels == 0 || pixels > kMaxPixels) return std::unexpected(RawError::limit("image too large"));
  const auto chunks = info.chunks(bytes.size());
  const std::uint64_t total = chunks_length(chunks);
  const auto exif_cfa = cfa_from_exif(tiff);
  if (info.compression != 1) {
    return std::unexpected(RawError::unsupported(base::format("ORF compression {}", info.compression)));
  }
  const auto layout = choose_layout(info, chunks.size(), total, bytes.size());
  if (!layout) return std::unexpected(RawError::unsupported("Olympus compressed ORF"));

  U16Samples samples;
  std::uint32_t depth = 12;
  if (*layout == Layout::Words16) {
    auto data = tiffraw::read_image(bytes, info, tiff.byte_order == io::ByteOrder::Big, tiffraw::Packing::Word16);
    if (!data) return std::unexpected(data.error());
    if (data->is_f32()) return std::unexpected(RawError::unsupported("float ORF"));
    samples = std::move(*data->u16());
    depth = settle_words(samples);
  } else if (header_only && exif_cfa) {
    // The strip checks still apply; only the unpacking is skipped.
    if (*layout != Layout::Interlaced12) {
      auto strip = single_strip(bytes, chunks);
      if (!strip) return std::unexpected(strip.error());
      if (*layout == Layout::Block12 && (strip->size() != total || strip->size() < width / 10 * 16 * height)) {
        return std::unexpected(RawError::corrupt("ORF strip shorter than its rows"));
      }
    }
  } else {
    auto unpacked = unpack_12(bytes, info, *layout, chunks, total);
    if (!unpacked) return std::unexpected(unpacked.error());
    samples = std::move(*unpacked);
  }
  const std::span<const std::uint16_t> view(samples.data(), samples.size());

  const auto note = maker_note(bytes, tiff);
  const auto processing =
      note ? sub_ifd(bytes, *note, note_tag::ImageProcessing) : std::optional<tiff::Ifd>{};
  const tiff::Ifd* note_ifd = note ? &note->ifd : nullptr;
  const tiff::Ifd* processing_ifd = processing ? &*processing : nullptr;
  const Rect area = active_area(processing_ifd, width, height);
  Cfa cfa = exif_cfa ? *exif_cfa : guess_pattern(view, width, area);

  RawImage image = start_image(RawFormat::Orf, tiff);
  image.black = black_level(note_ifd, processing_ifd, cfa, area, depth);
  image.as_shot_wb = white_balance(note_ifd, processing_ifd, *layout);
  image.white = {white_from_data(view, depth)};
  image.width = width;
  image.height = height;
  image.bits_per_sample = depth;
  image.cfa = std::move(cfa);
  image.active_area = area;
  image.crop = {0, 0, area.width, area.height};
  return finish_image(std::move(image), std::move(samples), area, header_only);
}

}  // namespace osprane::raw::vendor::orf
