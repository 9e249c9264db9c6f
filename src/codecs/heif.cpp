// The bridge from the HEIF reader to the decoded image: pixel budget,
// thumbnails for small targets, and the colour the container signals.
#include <algorithm>
#include <cmath>

#include "codecs/convert.h"
#include "codecs/decoders.h"
#include "codecs/space.h"
#include "heif/heif.h"

namespace osprane::codecs::heif {
namespace {

namespace reader = osprane::heif;

// A thumbnail is used only when its shape matches the picture's this closely.
constexpr double kThumbnailAspectTolerance = 0.01;

Error to_codecs(const reader::Error& error) {
  if (error.kind == reader::Error::Kind::Unsupported) return Error::unsupported(Format::Heif, error.text);
  return Error::malformed(Format::Heif, error.text);
}

}  // namespace

Result<HeaderFacts> header(io::Bytes bytes) {
  const auto probe = reader::probe(bytes);
  if (!probe) return std::unexpected(to_codecs(probe.error()));
  return HeaderFacts{probe->width, probe->height, 1};
}

Result<Decoded> decode(io::Bytes bytes, const DecodeOptions& options) {
  const auto probe = reader::probe(bytes);
  if (!probe) return std::unexpected(to_codecs(probe.error()));
  const std::uint32_t w = probe->width, h = probe->height;
  if (convert::pixel_count(w, h) > options.max_pixels) return std::unexpected(Error::too_large(w, h));
  const reader::Limits limits{options.max_pixels, true};

  std::optional<reader::Decoded> picture;
  if (options.target && options.target->width != 0 && options.target->height != 0) {
    const std::uint32_t want = std::max(options.target->width, options.target->height);
    if (want < std::max(w, h)) {
      auto thumbnail = reader::decode_thumbnail(bytes, want, limits);
      if (thumbnail && *thumbnail) {
        const double thumb_aspect = double((*thumbnail)->width) / std::max<std::uint32_t>((*thumbnail)->height, 1);
        const double aspect = double(w) / std::max<std::uint32_t>(h, 1);
        if (std::abs(thumb_aspect / aspect - 1.0) < kThumbnailAspectTolerance) picture = std::move(**thumbnail);
      }
    }
  }
  if (!picture) {
    auto full = reader::decode(bytes, limits);
    if (!full) return std::unexpected(to_codecs(full.error()));
    picture = std::move(*full);
  }

  convert::Raw raw;
  raw.width = picture->width;
  raw.height = picture->height;
  raw.has_alpha = picture->has_alpha;
  raw.premultiplied = false;
  raw.layout = SampleLayout::Rgb;
  raw.bits = picture->bit_depth;
  raw.buf = std::move(picture->pixels);
  convert::Meta meta;
  meta.icc = std::move(picture->icc);
  meta.exif = std::move(picture->exif);
  if (picture->xmp) meta.xmp = Bytes(picture->xmp->begin(), picture->xmp->end());
  meta.declared = SourceSpace::from_cicp(picture->cicp.primaries, picture->cicp.transfer);
  // The container's transforms are already applied; the EXIF orientation
  // must not turn the picture a second time.
  meta.orientation = 1;
  return convert::finish(Format::Heif, std::move(raw), std::move(meta), w, h, options);
}

}  // namespace osprane::codecs::heif
