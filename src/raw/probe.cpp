#include "raw/probe.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "io/byte_cursor.h"
#include "io/signature.h"
#include "raw/decoders/erf.h"
#include "raw/decoders/kodak.h"
#include "raw/decoders/mef.h"
#include "raw/dng/raw_ifd.h"
#include "raw/internal/tiff_text.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw {
namespace {


// A full image counts as one a thumbnail stands for when it is at least
// this many times larger each way.
constexpr std::uint64_t kShellScale = 4;

bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The raw formats a signature of their own names, in the order they are tried.
constexpr std::pair<io::Signature, RawFormat> BY_SIGNATURE[] = {
    {io::Signature::Cr3, RawFormat::Cr3}, {io::Signature::Raf, RawFormat::Raf}, {io::Signature::Orf, RawFormat::Orf},
    {io::Signature::Rw2, RawFormat::Rw2}, {io::Signature::Mrw, RawFormat::Mrw}, {io::Signature::X3f, RawFormat::X3f},
    {io::Signature::Crw, RawFormat::Crw}, {io::Signature::Cr2, RawFormat::Cr2},
};

std::optional<RawFormat> by_magic(io::Bytes file) {
  for (const auto& [signature, format] : BY_SIGNATURE)
    if (io::has_signature(file, signature)) return format;
  return std::nullopt;
}

bool any_ifd(const tiff::Tiff& tiff, auto&& predicate) {
  const auto all = tiff.all_ifds();
  return std::any_of(all.begin(), all.end(), [&](const tiff::Ifd* ifd) { return predicate(*ifd); });
}

std::optional<RawFormat> by_vendor(const tiff::Tiff& tiff, io::Bytes bytes) {
  const std::string make = internal::make_upper(tiff);
  const std::string model = internal::model_upper(tiff);
  const bool has_raw = has_raw_ifd(tiff);
  const tiff::Ifd* exif = tiff.exif();
  const bool cfa_exif = has_raw || (exif && exif->contains(tiff::tag::ExifCfaPattern));
  const bool raw_compression = has_raw || any_ifd(tiff, [](const tiff::Ifd& ifd) {
    const auto c = ifd.u16(tiff::tag::Compression);
    return c && *c >= 32769 && *c <= 32773;
  });
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  auto sony_raw = [&] {
    if (has_raw) return true;
    if (const auto bits = ifd0.u64s(tiff::tag::BitsPerSample)) {
      if (std::find_if(bits->begin(), bits->end(), [](std::uint64_t b) { return b == 12 || b == 14; }) != bits->end())
        return true;
    }
    return model == "DSLR-A100" && ifd0.u16(tiff::tag::Compression) == 6 && ifd0.contains(tiff::tag::SubIfds);
  };

  if (starts(make, "CANON") && tiff.ifds.size() >= 4 && tiff.ifds[3].u16(tiff::tag::Compression) == 6) return RawFormat::Cr2;
  if (starts(make, "NIKON") && has_raw) return tiff.all_ifds().size() >= 2 ? RawFormat::Nef : RawFormat::Nrw;
  if (starts(make, "SONY") && sony_raw()) return RawFormat::Arw;
  if (starts(make, "HASSELBLAD") && any_ifd(tiff, [](const tiff::Ifd& ifd) {
        return ifd.u16(tiff::tag::Compression) == 32767 || ifd.contains(tiff::tag::SonyToneCurve);
      })) {
    return RawFormat::Arw;
  }
  if ((starts(make, "PENTAX") || starts(make, "RICOH")) && cfa_exif) return RawFormat::Pef;
  if (starts(make, "SAMSUNG") && cfa_exif && has_pentax_maker_note(tiff, bytes)) return RawFormat::Pef;
  if (starts(make, "SAMSUNG") && raw_compression) return RawFormat::Srw;
  return std::nullopt;
}

std::optional<RawFormat> by_generic(const tiff::Tiff& tiff, io::Bytes bytes) {
  if (vendor::erf::raw_ifd(tiff, bytes.size())) return RawFormat::Erf;
  if (vendor::mef::raw_ifd(tiff, bytes.size())) return RawFormat::Mef;
  if (vendor::kodak::raw_ifd(tiff, bytes)) return RawFormat::KodakDcs;
  if (dng::is_plain_cfa_tiff(tiff, bytes)) return RawFormat::CfaTiff;
  if (has_raw_ifd(tiff)) return RawFormat::OtherTiff;
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  if (thumbnail_shell(tiff, bytes.size()) || is_preview_container(ifd0) || is_leaf_mosaic(ifd0)) {
    return RawFormat::OtherTiff;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RawFormat> probe(io::Bytes bytes) {
  if (auto format = by_magic(bytes)) return format;
  if (!tiff::Tiff::sniff(bytes)) return std::nullopt;
  const auto tiff = tiff::Tiff::parse_with(bytes, probe_limits());
  if (!tiff || tiff->ifds.empty()) return std::nullopt;
  if (tiff->ifds.front().contains(tiff::tag::DngVersion)) return RawFormat::Dng;
  if (auto format = by_vendor(*tiff, bytes)) return format;
  return by_generic(*tiff, bytes);
}

bool has_raw_ifd(const tiff::Tiff& tiff) {
  return any_ifd(tiff, [](const tiff::Ifd& ifd) {
    if (ifd.u16(tiff::tag::PhotometricInterpretation) == 32803) return true;
    if (const auto c = ifd.u64(tiff::tag::Compression)) {
      switch (*c) {
        case 32767: case 32769: case 32770: case 34713: case 65535: case 99:
          return true;
        default:
          break;
      }
    }
    return ifd.contains(tiff::tag::SonyToneCurve) || ifd.contains(tiff::tag::CfaPattern) || ifd.contains(tiff::tag::CfaRepeatPatternDim);
  });
}

bool is_preview_container(const tiff::Ifd& ifd0) {
  return !ifd0.contains(tiff::tag::ImageWidth) && !ifd0.contains(tiff::tag::ImageLength) &&
         (ifd0.contains(tiff::tag::JpegInterchangeFormat) || ifd0.contains(tiff::tag::SubIfds));
}

bool is_leaf_mosaic(const tiff::Ifd& ifd0) {
  if (!ifd0.contains(tiff::tag::LeafMosaic)) return false;
  const auto spp = ifd0.u64(tiff::tag::SamplesPerPixel);
  return !ifd0.contains(tiff::tag::SamplesPerPixel) || spp == 1;
}

bool has_pentax_maker_note(const tiff::Tiff& tiff, io::Bytes bytes) {
  const tiff::Ifd* exif = tiff.exif();
  const tiff::Entry* note = exif ? exif->get(tiff::tag::MakerNote) : nullptr;
  if (!note) return false;
  const io::ByteCursor file(bytes);
  return file.matches(note->offset, std::string_view("AOC\0", 4)) ||
         file.matches(note->offset, std::string_view("PENTAX \0", 8));
}

std::optional<ThumbnailShell> thumbnail_shell(const tiff::Tiff& tiff, std::uint64_t file_length) {
  const tiff::Ifd& ifd0 = tiff.ifds.front();
  const auto w0 = ifd0.u32(tiff::tag::ImageWidth);
  const auto h0 = ifd0.u32(tiff::tag::ImageLength);
  if (!w0 || !h0 || *w0 == 0 || *h0 == 0) return std::nullopt;
  const std::uint64_t min_w = kShellScale * *w0;
  const std::uint64_t min_h = kShellScale * *h0;

  std::optional<ThumbnailShell> best;
  std::uint64_t best_area = 0;
  for (const tiff::Ifd& sub : ifd0.subifds) {
    if (!sub.image()) continue;
    const auto w = sub.u32(tiff::tag::ImageWidth);
    const auto h = sub.u32(tiff::tag::ImageLength);
    if (!w || !h || *w < min_w || *h < min_h) continue;
    const std::uint64_t area = std::uint64_t{*w} * *h;
    if (!best || area > best_area) {
      best = ThumbnailShell{*w0, *h0, *w, *h};
      best_area = area;
    }
  }
  if (best) return best;

  const tiff::Ifd* exif = tiff.exif();
  const auto px = exif ? exif->u32(tiff::tag::PixelXDimension) : std::nullopt;
  const auto py = exif ? exif->u32(tiff::tag::PixelYDimension) : std::nullopt;
  if (!px || !py || *px < min_w || *py < min_h) return std::nullopt;
  // The bytes the structure accounts for: every strip and tile of every
  // readable directory, each offset counted once (the last length wins).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    const auto info = ifd->image();
    if (!info) continue;
    for (const tiff::image::Chunk& chunk : info->chunks(file_length)) chunks.emplace_back(chunk.offset, chunk.len);
  }
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t accounted = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i + 1 < chunks.size() && chunks[i + 1].first == chunks[i].first) continue;  // a later chunk replaces it
    accounted = accounted > UINT64_MAX - chunks[i].second ? UINT64_MAX : accounted + chunks[i].second;
  }
  const std::uint64_t unaccounted = file_length > accounted ? file_length - accounted : 0;
  const unsigned __int128 bits = static_cast<unsigned __int128>(unaccounted) * 8;
  if (bits < static_cast<unsigned __int128>(*px) * *py) return std::nullopt;
  return ThumbnailShell{*w0, *h0, *px, *py};
}

}  // namespace osprane::raw
