#include "engine/export/encode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <variant>

#include "base/format.h"
#include "codecs/avif.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "codecs/encode_png.h"
#include "codecs/encode_psd.h"
#include "codecs/encode_tiff.h"
#include "codecs/encode_webp.h"
#include "codecs/gainmap.h"
#include "codecs/icc.h"
#include "codecs/jxl_encode.h"
#include "codecs/space.h"
#include "color/transfer.h"
#include "engine/export/sharpen.h"
#include "engine/export/watermark_draw.h"
#include "meta/exif.h"
#include "meta/xmp.h"
#include "pipeline/render.h"
#include "raw/dng/dng_writer.h"

namespace osprane::engine::exporting {

namespace {

using pipeline::output::DeepImage;
using pipeline::output::OutputSpace;

// The encoded blocks and profile that every encoder of one file receives;
// the spans of `target` point into this record.
struct EncodeBlocks {
  Bytes icc;
  Bytes exif;
  std::string xmp;
  codecs::EncodeMetadata target;
};

void enc_fill_target(EncodeBlocks& blocks, const MaybeMetadata& metadata, std::uint16_t ppi) {
  if (metadata) {
    blocks.exif = meta::exif::write_exif(*metadata);
    blocks.xmp = meta::xmp::write_xmp(*metadata, std::nullopt);
  }
  blocks.target.icc = std::span<const std::uint8_t>(blocks.icc);
  if (metadata && !blocks.exif.empty()) blocks.target.exif = std::span<const std::uint8_t>(blocks.exif);
  if (metadata && !blocks.xmp.empty())
    blocks.target.xmp =
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blocks.xmp.data()), blocks.xmp.size());
  blocks.target.dpi = ppi;
}

std::string enc_error(const codecs::Error& e) { return e.message(); }

std::expected<Bytes, std::string> enc_pass(codecs::Result<Bytes> r) {
  if (!r) return std::unexpected(enc_error(r.error()));
  return std::move(*r);
}

std::uint8_t jxl_encoding_for(OutputSpace space) {
  switch (space) {
    case OutputSpace::DisplayP3: return 1;
    case OutputSpace::Rec2020: return 2;
    default: return 0;
  }
}

bool enc_is_deep_bits(const std::optional<std::uint8_t>& bits) {
  return bits && (*bits == 10 || *bits == 16 || *bits == 32);
}

float enc_decode(OutputSpace space, float v) { return pipeline::output::trc(space).decode(v); }

std::expected<Bytes, std::string> enc_jpeg_limited(const codecs::EncodeImage& image, const ExportOptions& options,
                                                   const codecs::EncodeMetadata& target) {
  const std::uint32_t limit_kb = *options.limit_kb;
  const std::uint64_t limit = std::uint64_t{limit_kb} * 1024;
  const std::string too_small = base::format("cannot fit within {} KB", limit_kb);
  if (options.quality == 0) return std::unexpected(too_small);
  int lo = 1;
  int hi = options.quality;
  std::optional<Bytes> best;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    auto encoded = codecs::encode::encode_jpeg(image, static_cast<std::uint8_t>(mid),
                                               static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), target);
    if (!encoded) return std::unexpected(enc_error(encoded.error()));
    if (encoded->size() <= limit) {
      best = std::move(*encoded);
      lo = mid + 1;
    } else {
      if (mid == 1) break;
      hi = mid - 1;
    }
  }
  if (!best) return std::unexpected(too_small);
  return std::move(*best);
}

// The watermark for one output: a copy with its colour converted into the
// space the pixels are in, none when the options ask for nothing to draw.
std::optional<Watermark> enc_watermark_in(const ExportOptions& options, pipeline::output::OutputSpace space) {
  if (!options.watermark || options.watermark->is_blank()) return std::nullopt;
  Watermark mark = *options.watermark;
  mark.color = srgb8_in(space, mark.color);
  mark.output_space = space;
  return mark;
}

}  // namespace

std::string_view format_label(ExportFormat format) {
  switch (format) {
    case ExportFormat::Jpeg: return "Jpeg";
    case ExportFormat::Png: return "Png";
    case ExportFormat::Tiff: return "Tiff";
    case ExportFormat::Psd: return "Psd";
    case ExportFormat::Webp: return "Webp";
    case ExportFormat::Avif: return "Avif";
    case ExportFormat::Jxl: return "Jxl";
    case ExportFormat::Original: return "Original";
    case ExportFormat::Dng: return "Dng";
    case ExportFormat::RenderedDng: return "RenderedDng";
  }
  return "Jpeg";
}

std::pair<std::uint32_t, std::uint32_t> output_size(const catalog::model::Photo& photo, const ExportOptions& options) {
  const auto native = pipeline::native_output_size(std::max<std::uint32_t>(photo.width, 1),
                                                   std::max<std::uint32_t>(photo.height, 1), *photo.develop);
  auto side = [](double v) {
    const double r = std::round(v);
    if (!(r >= 1.0)) return std::uint32_t{1};
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
  };
  return resized_size(options.resize, side(native[0]), side(native[1]));
}

OutputSpace effective_space(const ExportOptions& options) {
  switch (options.format) {
    case ExportFormat::Png: return options.hdr ? OutputSpace::Rec2020 : options.color_space;
    case ExportFormat::Avif: return options.hdr ? OutputSpace::Rec2020 : OutputSpace::Srgb;
    case ExportFormat::Jxl:
      if (options.hdr) return OutputSpace::Rec2020;
      if (!options.jxl_lossless &&
          (options.color_space == OutputSpace::AdobeRgb || options.color_space == OutputSpace::ProPhoto))
        return OutputSpace::Rec2020;
      return options.color_space;
    default: return options.color_space;
  }
}

pipeline::RenderKind render_kind(const ExportOptions& options) {
  using pipeline::RenderKind;
  const auto& bits = options.bit_depth;
  switch (options.format) {
    case ExportFormat::Png:
      if (options.hdr) return RenderKind::FloatHdr;
      return bits && (*bits == 16 || *bits == 32) ? RenderKind::Rgb16 : RenderKind::Rgba8;
    case ExportFormat::Tiff:
      if (!bits) return RenderKind::Rgb16;
      if (*bits == 8) return RenderKind::Rgba8;
      if (*bits == 32) return options.hdr ? RenderKind::FloatHdr : RenderKind::Float;
      return RenderKind::Rgb16;
    case ExportFormat::Psd: return bits && *bits == 8 ? RenderKind::Rgba8 : RenderKind::Rgb16;
    case ExportFormat::Avif:
    case ExportFormat::Jxl:
      if (options.hdr) return RenderKind::FloatHdr;
      return enc_is_deep_bits(bits) ? RenderKind::Rgb16 : RenderKind::Rgba8;
    case ExportFormat::RenderedDng: return options.hdr ? RenderKind::FloatHdr : RenderKind::Float;
    default: return RenderKind::Rgba8;
  }
}

std::expected<raster::Image<raster::Rgba8>, std::string> finish_8bit(const raster::Image<raster::Rgba8>& image,
                                                                     const ExportOptions& options) {
  raster::Image<raster::Rgba8> out = image;
  output_sharpen(out, options.sharpen, options.sharpen_amount);
  if (const auto mark = enc_watermark_in(options, effective_space(options))) blend_watermark(out, *mark, 1.0f);
  return out;
}

std::expected<DeepImage, std::string> finish_deep(const DeepImage& image, const ExportOptions& options) {
  DeepImage out = image;
  output_sharpen_deep(out, options.sharpen, options.sharpen_amount);
  if (const auto mark = enc_watermark_in(options, out.space)) draw_watermark_deep(out, *mark);
  return out;
}

std::expected<Bytes, std::string> encode_rendered(const pipeline::Rendered& rendered, const ExportOptions& options,
                                                  const MaybeMetadata& metadata) {
  if (!rendered.deep) return encode_with_metadata(rendered.image, options, metadata);
  const auto& bits = options.bit_depth;
  bool deep = false;
  switch (options.format) {
    case ExportFormat::Png: deep = options.hdr || (bits && (*bits == 16 || *bits == 32)); break;
    case ExportFormat::Tiff:
    case ExportFormat::Psd: deep = !(bits && *bits == 8); break;
    case ExportFormat::Avif:
    case ExportFormat::Jxl: deep = (!bits || options.hdr) ? options.hdr : enc_is_deep_bits(bits); break;
    case ExportFormat::RenderedDng: deep = true; break;
    default: deep = false; break;
  }
  if (deep) return encode_deep(*rendered.deep, options, metadata);
  return encode_with_metadata(rendered.image, options, metadata);
}

std::expected<Bytes, std::string> encode_with_metadata(const raster::Image<raster::Rgba8>& image,
                                                       const ExportOptions& options, const MaybeMetadata& metadata) {
  if (options.format == ExportFormat::RenderedDng) return std::unexpected(std::string("Render to DNG needs a float render"));
  if (options.format == ExportFormat::Original || options.format == ExportFormat::Dng)
    return std::unexpected(base::format("{} export does not encode pixels", format_label(options.format)));
  auto finished = finish_8bit(image, options);
  if (!finished) return std::unexpected(std::move(finished.error()));
  const OutputSpace space = effective_space(options);
  EncodeBlocks blocks;
  blocks.icc = codecs::icc::write_named(space);
  enc_fill_target(blocks, metadata, options.ppi);
  const codecs::EncodeImage input = codecs::EncodeImage::rgba8(*finished);
  switch (options.format) {
    case ExportFormat::Jpeg:
      if (options.limit_kb) return enc_jpeg_limited(input, options, blocks.target);
      return enc_pass(codecs::encode::encode_jpeg(input, options.quality,
                                                  static_cast<std::uint8_t>(codecs::JpegSubsampling::S444),
                                                  blocks.target));
    case ExportFormat::Png: return enc_pass(codecs::encode::encode_png(input, blocks.target));
    case ExportFormat::Tiff:
      return enc_pass(codecs::encode::encode_tiff(input, options.tiff_compression, blocks.target));
    case ExportFormat::Psd: return enc_pass(codecs::encode::encode_psd(input, blocks.target));
    case ExportFormat::Webp: return enc_pass(codecs::encode::encode_webp_lossless(input, blocks.target));
    case ExportFormat::Avif: return enc_pass(codecs::encode_avif(input, options.quality, 8, blocks.target));
    case ExportFormat::Jxl: {
      codecs::JxlOptions jxl;
      jxl.lossless = options.jxl_lossless;
      jxl.effort = options.jxl_effort;
      jxl.progressive = options.jxl_progressive;
      jxl.encoding = jxl_encoding_for(space);
      jxl.quality = options.quality;
      return enc_pass(codecs::jxl_encode::encode_jxl(input, jxl, blocks.target));
    }
    default: break;
  }
  return std::unexpected(base::format("{} export does not encode pixels", format_label(options.format)));
}

std::expected<Bytes, std::string> encode_deep(const DeepImage& image, const ExportOptions& options,
                                              const MaybeMetadata& metadata) {
  switch (options.format) {
    case ExportFormat::Jpeg:
    case ExportFormat::Webp:
    case ExportFormat::Original:
    case ExportFormat::Dng:
      return std::unexpected(base::format("{} export is 8-bit only", format_label(options.format)));
    default: break;
  }
  auto finished = finish_deep(image, options);
  if (!finished) return std::unexpected(std::move(finished.error()));
  const DeepImage& deep = *finished;
  const auto* floats = std::get_if<DeepImage::F32>(&deep.samples);
  const auto* shorts = std::get_if<DeepImage::U16>(&deep.samples);
  const bool hdr_pixels = floats && deep.space == OutputSpace::Rec2020;
  const std::uint64_t count = deep.width * deep.height * 3;
  if (deep.width > std::numeric_limits<std::uint32_t>::max() || deep.height > std::numeric_limits<std::uint32_t>::max() ||
      (floats ? floats->size() : shorts->size()) < count)
    return std::unexpected(std::string("the render holds fewer samples than its size"));
  EncodeBlocks blocks;
  blocks.icc = floats ? codecs::icc::write_matrix_trc(codecs::rgb_space(deep.space), codecs::Trc::linear())
                      : codecs::icc::write_named(deep.space);
  enc_fill_target(blocks, metadata, options.ppi);
  const auto w = static_cast<std::uint32_t>(deep.width);
  const auto h = static_cast<std::uint32_t>(deep.height);
  codecs::EncodeImage input;
  input.width = w;
  input.height = h;
  input.channels = 3;
  if (floats) input.samples.samples = codecs::EncodeSamples::F32(floats->data(), count);
  else input.samples.samples = codecs::EncodeSamples::U16(shorts->data(), count);

  switch (options.format) {
    case ExportFormat::Png:
      if (hdr_pixels)
        return enc_pass(codecs::encode::encode_png_pq(w, h, std::span<const float>(floats->data(), count), blocks.target));
      return enc_pass(codecs::encode::encode_png(input, blocks.target));
    case ExportFormat::Tiff:
      return enc_pass(codecs::encode::encode_tiff(input, options.tiff_compression, blocks.target));
    case ExportFormat::Psd: return enc_pass(codecs::encode::encode_psd(input, blocks.target));
    case ExportFormat::Avif:
      if (hdr_pixels)
        return enc_pass(codecs::encode_avif_hdr(w, h, std::span<const float>(floats->data(), count), options.quality, 8,
                                                blocks.target, options.hdr_transfer == HdrCurve::Hlg));
      return enc_pass(codecs::encode_avif(input, options.quality, 8, blocks.target));
    case ExportFormat::Jxl: {
      codecs::JxlOptions jxl;
      jxl.lossless = options.jxl_lossless;
      jxl.effort = options.jxl_effort;
      jxl.progressive = options.jxl_progressive;
      jxl.quality = options.quality;
      if (shorts) {
        jxl.encoding = jxl_encoding_for(deep.space);
      } else if (hdr_pixels) {
        jxl.encoding = 3;
      } else {
        return std::unexpected(base::format("{} export is 8-bit only", format_label(options.format)));
      }
      return enc_pass(codecs::jxl_encode::encode_jxl(input, jxl, blocks.target));
    }
    case ExportFormat::RenderedDng: {
      if (!floats) return std::unexpected(base::format("{} export is 8-bit only", format_label(options.format)));
      auto written = raw::dngwrite::write_rendered_dng(deep.width, deep.height,
                                                       std::span<const float>(floats->data(), count),
                                                       codecs::rgb_space(deep.space),
                                                       metadata ? *metadata : meta::Metadata{}, std::nullopt);
      if (!written) return std::unexpected(written.error().message());
      return std::move(*written);
    }
    default: break;
  }
  return std::unexpected(base::format("{} export is 8-bit only", format_label(options.format)));
}

std::expected<Bytes, std::string> encode_gain_map_jpeg(const raster::Image<raster::Rgba8>& sdr, const DeepImage& hdr,
                                                       const ExportOptions& options, const MaybeMetadata& metadata) {
  auto sdr_done = finish_8bit(sdr, options);
  if (!sdr_done) return std::unexpected(std::move(sdr_done.error()));
  auto hdr_done = finish_deep(hdr, options);
  if (!hdr_done) return std::unexpected(std::move(hdr_done.error()));
  const auto* floats = std::get_if<DeepImage::F32>(&hdr_done->samples);
  if (!floats) return std::unexpected(std::string("HDR export needs a float HDR render"));
  const std::size_t w = sdr_done->width;
  const std::size_t h = sdr_done->height;
  if (hdr_done->width != w || hdr_done->height != h || floats->size() < w * h * 3)
    return std::unexpected(std::string("HDR and SDR renders differ in size"));
  const OutputSpace space = effective_space(options);
  std::array<float, 256> decode{};
  for (int i = 0; i < 256; ++i) decode[i] = enc_decode(space, static_cast<float>(i) / 255.0f);
  std::vector<float> linear(w * h * 3);
  for (std::size_t i = 0; i < w * h; ++i) {
    const auto& p = sdr_done->pixels[i];
    linear[i * 3] = decode[p[0]];
    linear[i * 3 + 1] = decode[p[1]];
    linear[i * 3 + 2] = decode[p[2]];
  }
  codecs::gainmap::GainMapParams params;
  params.scale = 2;
  params.gamma = 1.0f;
  params.offset = 1.0f / 64.0f;
  params.multichannel = false;
  auto map = codecs::gainmap::compute(linear, std::span<const float>(floats->data(), w * h * 3), w, h,
                                      pipeline::output::luma(space), params);
  if (!map) return std::unexpected(enc_error(map.error()));
  EncodeBlocks blocks;
  blocks.icc = codecs::icc::write_named(space);
  enc_fill_target(blocks, metadata, options.ppi);
  const std::uint8_t chroma = static_cast<std::uint8_t>(options.limit_kb ? codecs::JpegSubsampling::S420
                                                                         : codecs::JpegSubsampling::S444);
  return enc_pass(codecs::gainmap::encode_jpeg(codecs::EncodeImage::rgba8(*sdr_done), map->image, map->meta,
                                               options.quality, chroma, blocks.target));
}

}  // namespace osprane::engine::exporting
