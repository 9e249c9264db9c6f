#include "raw/decode.h"

#include <new>
#include <stdexcept>
#include <string>

#include "ljpeg/ljpeg.h"
#include "raw/decoders/cr2.h"
#include "raw/decoders/cr3.h"
#include "raw/decoders/arw.h"
#include "raw/decoders/erf.h"
#include "raw/decoders/kodak.h"
#include "raw/decoders/mef.h"
#include "raw/decoders/nef.h"
#include "raw/decoders/orf.h"
#include "raw/decoders/pef.h"
#include "raw/decoders/raf.h"
#include "raw/decoders/rw2.h"
#include "raw/decoders/srw.h"
#include "raw/dng/dng_reader.h"
#include "raw/dng/raw_ifd.h"
#include "raw/probe.h"
#include "raw/saturation.h"
#include "tiff/image.h"

namespace osprane::raw {
namespace {

using Decoder = RawResult<RawImage> (*)(io::Bytes bytes, bool header_only);

// One row per format, in the order of RawFormat. A row without a decoder
// names a format that is recognised but not decoded (yet); the DNG and
// vendor decoders take their rows as they are built.
struct DecoderRow {
  RawFormat format;
  Decoder decode;
};

RawResult<RawImage> refuse_other_tiff(io::Bytes bytes, bool) { return std::unexpected(other_tiff_refusal(bytes)); }

RawResult<RawImage> decode_dng(io::Bytes bytes, bool header_only) {
  return dng::decode_as(bytes, header_only, RawFormat::Dng);
}
RawResult<RawImage> decode_cfa_tiff(io::Bytes bytes, bool header_only) {
  return dng::decode_as(bytes, header_only, RawFormat::CfaTiff);
}

constexpr DecoderRow kDecoders[] = {
    {RawFormat::Dng, decode_dng},    {RawFormat::Cr2, vendor::cr2::decode},
    {RawFormat::Cr3, vendor::cr3::decode}, {RawFormat::Nef, vendor::nef::decode},
    {RawFormat::Nrw, vendor::nef::decode}, {RawFormat::Arw, vendor::arw::decode},
    {RawFormat::Raf, vendor::raf::decode}, {RawFormat::Orf, vendor::orf::decode},
    {RawFormat::Rw2, vendor::rw2::decode}, {RawFormat::Pef, vendor::pef::decode},
    {RawFormat::Srw, vendor::srw::decode},       {RawFormat::Crw, nullptr},
    {RawFormat::Mrw, nullptr},       {RawFormat::X3f, nullptr},
    {RawFormat::CfaTiff, decode_cfa_tiff}, {RawFormat::KodakDcs, vendor::kodak::decode},
    {RawFormat::Erf, vendor::erf::decode}, {RawFormat::Mef, vendor::mef::decode},
    {RawFormat::OtherTiff, refuse_other_tiff},
};
static_assert(std::size(kDecoders) == std::size(kAllRawFormats));

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kDecoders); ++i) {
    if (kDecoders[i].format != kAllRawFormats[i]) return false;
  }
  return true;
}
static_assert(rows_in_order(), "one decoder row per format, in format order");

RawResult<RawImage> dispatch(io::Bytes bytes, bool header_only) {
  const auto format = probe(bytes);
  if (!format) return std::unexpected(RawError::not_raw());
  const DecoderRow& row = kDecoders[static_cast<std::size_t>(*format)];
  if (!row.decode) {
    return std::unexpected(RawError::unsupported(std::string(format_name(*format)) + " files are not decoded yet"));
  }
  auto image = row.decode(bytes, header_only);
  // DNG-style files have their clipped highlights lifted once, here.
  if (image && (*format == RawFormat::Dng || *format == RawFormat::CfaTiff)) return lift_clipped(std::move(*image));
  return image;
}

}  // namespace

RawResult<RawImage> decode_with(io::Bytes bytes, bool header_only) {
  // Sizes come from the file; a decoder that cannot get the memory for what
  // the file declares refuses the file rather than failing the program.
  try {
    return dispatch(bytes, header_only);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("not enough memory for the image"));
  } catch (const std::length_error&) {
    return std::unexpected(RawError::limit("not enough memory for the image"));
  }
}

RawResult<RawImage> decode(io::Bytes bytes) { return decode_with(bytes, false); }

RawResult<RawInfo> probe_info(io::Bytes bytes) {
  auto image = decode_with(bytes, true);
  if (!image) return std::unexpected(image.error());
  return into_info(std::move(*image));
}

RawImage lift_clipped(RawImage image) {
  lift_clipped_samples(image);
  return image;
}

RawError other_tiff_refusal(io::Bytes bytes) {
  const RawError generic = RawError::unsupported("OtherTiff files are not decoded yet");
  const auto tiff = tiff::Tiff::parse_with(bytes, probe_limits());
  if (!tiff || tiff->ifds.empty()) return generic;
  if (const tiff::Ifd* raw = dng::raw_ifd(*tiff)) {
    const auto info = raw->image();
    if (info && info->compression == 7) {
      const auto chunks = info->chunks(bytes.size());
      const auto first = chunks.empty() ? std::nullopt : tiff::image::chunk_bytes(bytes, chunks.front());
      if (first) {
        if (const auto frame = ljpeg::frame_info(*first); !frame) {
          return RawError::unsupported("raw image coded as lossless JPEG that is not decoded yet (" +
                                       frame.error().message() + ")");
        }
      }
    }
  }
  if (has_raw_ifd(*tiff)) return generic;
  if (const auto shell = thumbnail_shell(*tiff, bytes.size())) {
    return RawError::unsupported(std::to_string(shell->full_width) + "x" + std::to_string(shell->full_height) +
                                 " raw image in a private block, not decoded yet (the file's first image is a " +
                                 std::to_string(shell->width) + "x" + std::to_string(shell->height) +
                                 " reduced copy)");
  }
  return generic;
}

}  // namespace osprane::raw
