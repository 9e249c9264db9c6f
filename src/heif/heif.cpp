#include "heif/heif.h"

#include <algorithm>
#include <atomic>
#include "base/format.h"
#include <mutex>

#include "base/parallel.h"
#include "base/text.h"
#include "heif/orient.h"
#include "heif/picture.h"
#include "heif/vui.h"
#include "heif/ycc.h"

namespace osprane::heif {
namespace {

constexpr std::string_view kSequence = "this file holds an image sequence; only HEIF still images can be opened";
constexpr std::string_view kFailed = "the HEIF decoder failed on this file";

#define HEIF_MAP(var, expr)                                              \
  auto var##_result = (expr);                                            \
  if (!var##_result) return std::unexpected(err(var##_result.error()));  \
  auto var = std::move(*var##_result)

template <class F>
auto guarded(F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    return std::unexpected(Error::malformed(kFailed));
  }
}

Result<void> check_pixels(orient::Size size, std::uint64_t max_pixels) {
  if (size.width == 0 || size.height == 0) return std::unexpected(err(ContainerError::malformed("image has a zero dimension")));
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (pixels > max_pixels) return std::unexpected(err(ContainerError::pixel_limit(pixels, max_pixels)));
  return {};
}

// The decoded pictures of one item.
struct Coded {
  std::vector<Picture> frames;
  ItemProperties props;  // representative: the first tile's for a grid
  std::optional<Grid> grid;
  std::uint8_t chroma_format = 1;

  static Result<Coded> decode(const Container& c, std::uint32_t id, const ItemProperties& props,
                              std::uint64_t max_pixels);
  Result<PlaneSource> planes() const;
};

Result<Picture> decode_tile(const Container& c, std::uint32_t tile, std::uint64_t max_pixels) {
  HEIF_MAP(props, c.properties(tile));
  if (!props.hvcc) return std::unexpected(err(ContainerError::missing_box("hvcC")));
  HEIF_MAP(data, c.item_data(tile));
  HEIF_MAP(units, split_nal_units(data.bytes, props.hvcc->length_size));
  if (props.hvcc->parameter_sets.empty()) return std::unexpected(Error::malformed("hvcC carries no parameter sets"));
  HEIF_MAP(picture, decode_picture(props.hvcc->parameter_sets, units, max_pixels));
  if (auto ok = check_pixels({picture.width, picture.height}, max_pixels); !ok) return std::unexpected(ok.error());
  return picture;
}

Result<Coded> Coded::decode(const Container& c, std::uint32_t id, const ItemProperties& props,
                            std::uint64_t max_pixels) {
  Coded coded;
  HEIF_MAP(grid, c.grid(id));
  if (grid && grid->tiles.empty()) return std::unexpected(Error::malformed("grid lists no tiles"));
  std::vector<std::uint32_t> tiles = grid ? grid->tiles : std::vector<std::uint32_t>{id};
  if (grid && tiles[0] != id) {
    HEIF_MAP(first, c.properties(tiles[0]));
    coded.props = std::move(first);
  } else {
    coded.props = props;
  }
  coded.grid = std::move(grid);
  coded.chroma_format = coded.props.hvcc ? coded.props.hvcc->chroma_format : 1;

  std::vector<std::optional<Picture>> pictures(tiles.size());
  std::optional<Error> first_error;
  std::mutex lock;
  std::atomic<bool> stop{false};
  base::parallel_ranges(tiles.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (stop.load(std::memory_order_relaxed)) return;
      auto picture = decode_tile(c, tiles[i], max_pixels);
      if (picture) {
        pictures[i] = std::move(*picture);
        continue;
      }
      std::lock_guard guard(lock);
      if (!first_error) first_error = std::move(picture.error());
      stop = true;
      return;
    }
  });
  if (first_error) {
    if (first_error->kind == Error::Kind::Malformed && (coded.chroma_format == 2 || coded.chroma_format == 3))
      return std::unexpected(Error::unsupported(
          "4:2:2 and 4:4:4 HEIF images (as some Canon and Sony cameras write) can't be decoded yet"));
    return std::unexpected(std::move(*first_error));
  }
  coded.frames.reserve(pictures.size());
  for (auto& picture : pictures) coded.frames.push_back(std::move(*picture));
  return coded;
}

Result<PlaneSource> Coded::planes() const {
  if (grid) {
    HEIF_MAP(source, PlaneSource::mosaic(*grid, frames));
    return source;
  }
  if (frames.size() != 1)
    return std::unexpected(Error::malformed(base::format("expected one coded picture (chroma format {})", chroma_format)));
  return PlaneSource(frames[0]);
}

Cicp colour(const ItemProperties& own, const ItemProperties& representative) {
  if (own.nclx) return *own.nclx;
  if (representative.nclx) return *representative.nclx;
  if (representative.hvcc) {
    if (const auto signal = vui::signal(representative.hvcc->parameter_sets))
      return Cicp{signal->primaries, signal->transfer, signal->matrix, signal->full_range != 0};
  }
  return Cicp{};
}

Result<Decoded> decode_item(const Container& c, std::uint32_t id, std::uint64_t max_pixels, bool oriented,
                            bool with_alpha) {
  HEIF_MAP(props, c.properties(id));
  HEIF_MAP(coded_size, c.coded_size(id, props));
  if (auto ok = check_pixels(coded_size, max_pixels); !ok) return std::unexpected(ok.error());
  HEIF_MAP(shown, transformed_size(coded_size, props.transforms));
  if (auto ok = check_pixels(shown, max_pixels); !ok) return std::unexpected(ok.error());
  auto coded = Coded::decode(c, id, props, max_pixels);
  if (!coded) return std::unexpected(std::move(coded.error()));
  auto source = coded->planes();
  if (!source) return std::unexpected(std::move(source.error()));
  const std::uint32_t pw = source->width(), ph = source->height();

  Decoded out;
  out.cicp = colour(props, coded->props);
  const std::optional<std::uint32_t> alpha_id = with_alpha ? c.alpha_item(id) : std::nullopt;
  out.has_alpha = alpha_id.has_value();
  bool odd = false;
  if (oriented) {
    const auto flag = orient::odd_crop(pw, ph, props.transforms);
    if (!flag) return std::unexpected(flag.error());
    odd = *flag;
  }
  auto rgb = ycc::to_rgb16(*source, out.cicp.matrix, out.cicp.full_range, out.has_alpha, odd);
  if (!rgb) return std::unexpected(Error::malformed("the decoded pictures don't cover the image"));
  if (alpha_id) {
    HEIF_MAP(alpha_props, c.properties(*alpha_id));
    auto alpha = Coded::decode(c, *alpha_id, alpha_props, max_pixels);
    if (!alpha) return std::unexpected(std::move(alpha.error()));
    auto alpha_source = alpha->planes();
    if (!alpha_source) return std::unexpected(std::move(alpha_source.error()));
    if (alpha_source->width() != pw || alpha_source->height() != ph)
      return std::unexpected(Error::unsupported("an alpha image of a different size than the picture"));
    if (!ycc::put_alpha(*alpha_source, *rgb, pw)) return std::unexpected(Error::malformed("the alpha image is incomplete"));
  }
  orient::Samples samples{std::move(*rgb), pw, ph, out.has_alpha ? 4u : 3u};
  if (oriented) {
    auto turned = orient::apply(std::move(samples), props.transforms);
    if (!turned) return std::unexpected(std::move(turned.error()));
    samples = std::move(*turned);
  }
  out.pixels = std::move(samples.data);
  out.width = samples.width;
  out.height = samples.height;
  out.bit_depth = source->bit_depth();
  const auto& icc = props.icc ? props.icc : coded->props.icc;
  if (icc) out.icc = std::vector<std::uint8_t>(icc->begin(), icc->end());
  return out;
}

void metadata(const Container& c, Decoded& out) {
  out.exif = c.exif(c.primary());
  const auto xmp_id = c.xmp_item(c.primary());
  if (!xmp_id) return;
  const auto data = c.item_data(*xmp_id);
  if (!data) return;
  std::string text(data->bytes.begin(), data->bytes.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (!base::is_valid_utf8(text)) return;
  out.xmp = std::move(text);
}

Result<Probe> probe_unguarded(io::Bytes file) {
  auto quick = quick_probe(file);
  if (!quick) {
    if (quick.error().kind == ContainerError::Kind::MissingBox && quick.error().detail == "meta")
      return std::unexpected(Error::unsupported(kSequence));
    return std::unexpected(err(quick.error()));
  }
  HEIF_MAP(c, Container::open(file));
  HEIF_MAP(grid, c.grid(c.primary()));
  const std::vector<std::uint32_t> items = grid ? grid->tiles : std::vector<std::uint32_t>{c.primary()};
  for (const std::uint32_t item : items) {
    HEIF_MAP(data, c.item_data(item));
    (void)data;
  }
  return Probe{quick->width, quick->height, quick->coded_width, quick->coded_height, quick->bit_depth, quick->has_alpha};
}

}  // namespace

Result<Probe> probe(io::Bytes file) {
  return guarded([&] { return probe_unguarded(file); });
}

Result<Decoded> decode(io::Bytes file, const Limits& limits) {
  return guarded([&]() -> Result<Decoded> {
    if (auto probed = probe_unguarded(file); !probed) return std::unexpected(std::move(probed.error()));
    HEIF_MAP(c, Container::open(file));
    auto out = decode_item(c, c.primary(), limits.max_pixels, limits.oriented, true);
    if (!out) return out;
    metadata(c, *out);
    return out;
  });
}

Result<std::optional<Decoded>> decode_thumbnail(io::Bytes file, std::uint32_t min_side, const Limits& limits) {
  return guarded([&]() -> Result<std::optional<Decoded>> {
    HEIF_MAP(c, Container::open(file));
    const std::uint32_t primary = c.primary();
    std::optional<std::uint32_t> chosen;
    std::uint32_t chosen_side = 0;
    for (const auto& reference : c.references()) {
      if (std::string_view(reference.type.data(), 4) != "thmb") continue;
      if (std::find(reference.to.begin(), reference.to.end(), primary) == reference.to.end()) continue;
      const auto props = c.properties(reference.from);
      if (!props) continue;
      const auto size = c.coded_size(reference.from, *props);
      if (!size) continue;
      const std::uint32_t side = std::max(size->width, size->height);
      if (side >= min_side && (!chosen || side < chosen_side)) {
        chosen = reference.from;
        chosen_side = side;
      }
    }
    if (!chosen) return std::optional<Decoded>{};
    auto out = decode_item(c, *chosen, limits.max_pixels, limits.oriented, false);
    if (!out) return std::unexpected(std::move(out.error()));
    if (!out->icc) {
      if (const auto props = c.properties(primary); props && props->icc) {
        out->icc = std::vector<std::uint8_t>(props->icc->begin(), props->icc->end());
      } else if (props) {
        const auto grid = c.grid(primary);
        if (grid && *grid && !(*grid)->tiles.empty()) {
          if (const auto tile = c.properties((*grid)->tiles[0]); tile && tile->icc)
            out->icc = std::vector<std::uint8_t>(tile->icc->begin(), tile->icc->end());
        }
      }
    }
    metadata(c, *out);
    return std::optional<Decoded>(std::move(*out));
  });
}

#undef HEIF_MAP

}  // namespace osprane::heif
