#include "raw/dng/raw_ifd.h"

#include <limits>

#include "ljpeg/ljpeg.h"
#include "tiff/image.h"
#include "tiff/tags.h"

namespace osprane::raw::dng {
namespace {


}  // namespace

const tiff::Ifd* raw_ifd(const tiff::Tiff& tiff) {
  const tiff::Ifd* best = nullptr;
  std::uint64_t best_score = 0;
  for (const tiff::Ifd* ifd : tiff.all_ifds()) {
    const auto subfile = ifd->u32(tiff::tag::NewSubfileType);
    if (subfile && *subfile != 0) continue;
    const auto photometric = ifd->u64(tiff::tag::PhotometricInterpretation);
    if (photometric != 32803 && photometric != 34892) continue;
    const auto w = ifd->u64(tiff::tag::ImageWidth);
    const auto h = ifd->u64(tiff::tag::ImageLength);
    std::uint64_t score = 0;
    if (w && h && __builtin_mul_overflow(*w, *h, &score)) score = std::numeric_limits<std::uint64_t>::max();
    if (!best || score >= best_score) {
      best = ifd;
      best_score = score;
    }
  }
  return best;
}

bool is_plain_cfa_tiff(const tiff::Tiff& tiff, io::Bytes bytes) {
  const tiff::Ifd* raw = raw_ifd(tiff);
  if (!raw) return false;
  if (!raw->contains(tiff::tag::AsShotNeutral) && !tiff.ifds.front().contains(tiff::tag::AsShotNeutral)) return false;
  const auto info = raw->image();
  if (!info || info->samples_per_pixel != 1 || info->sample_format == 3) return false;
  const std::uint16_t bits = info->bits_per_sample.front();
  if (bits < 1 || bits > 16) return false;
  if (info->compression == 1) return true;
  if (info->compression != 7) return false;
  const auto chunks = info->chunks(bytes.size());
  if (chunks.empty()) return false;
  const auto first = tiff::image::chunk_bytes(bytes, chunks.front());
  return first && ljpeg::frame_info(*first).has_value();
}

}  // namespace osprane::raw::dng
