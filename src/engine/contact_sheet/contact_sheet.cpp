#include "engine/contact_sheet/contact_sheet.h"

#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "engine/export/encode.h"
#include "engine/export/watermark_draw.h"
#include "engine/pdf/pdf.h"
#include "engine/session.h"
#include "json/codec.h"
#include "json/record.h"
#include "pipeline/request.h"
#include "text/layout.h"

namespace osprane::json {

template <>
struct Describe<engine::contact_sheet::Options> {
  using T = engine::contact_sheet::Options;
  static constexpr std::string_view name = "Options";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("paper", &T::paper), field("landscape", &T::landscape),
                                                 field("columns", &T::columns), field("rows", &T::rows),
                                                 field("captions", &T::captions));
};

}  // namespace osprane::json

OSPRANE_JSON_DECLARE(osprane::engine::contact_sheet::Options);
OSPRANE_JSON_DEFINE(osprane::engine::contact_sheet::Options);

namespace osprane::engine::contact_sheet {

namespace {

constexpr std::uint32_t kCaptionHeight = 28;
constexpr std::uint32_t kCaptionGlyph = 14;  // the caption text's height in pixels
constexpr std::uint8_t kJpegQuality = 92;

using Canvas = raster::Image<raster::Rgba8>;

Canvas sheet_white(std::uint32_t width, std::uint32_t height) {
  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels = raster::PixelList<raster::Rgba8>(canvas.pixel_count(), raster::Rgba8{255, 255, 255, 255});
  return canvas;
}

std::uint32_t sheet_pixels(double points) {
  return static_cast<std::uint32_t>(std::round(points * kPixelsPerInch / 72.0));
}

}  // namespace

std::size_t Geometry::caption_clusters() const { return std::max<std::size_t>((cell_width - 16) / kCaptionGlyph, 3); }

std::expected<Geometry, std::string> Options::layout() const {
  if (columns < 1 || columns > 8 || rows < 1 || rows > 10) {
    return std::unexpected(std::string("columns must be 1\u20138 and rows 1\u201310"));
  }
  Geometry g;
  if (paper == "a4") {
    g.page_width_pt = 595.28;
    g.page_height_pt = 841.89;
  } else if (paper == "letter") {
    g.page_width_pt = 612;
    g.page_height_pt = 792;
  } else {
    return std::unexpected(std::string("paper must be a4 or letter"));
  }
  if (landscape) std::swap(g.page_width_pt, g.page_height_pt);
  g.page_width_px = sheet_pixels(g.page_width_pt);
  g.page_height_px = sheet_pixels(g.page_height_pt);
  g.cell_width = static_cast<std::uint32_t>((g.page_width_px - 2 * kMarginPx) / columns);
  g.cell_height = static_cast<std::uint32_t>((g.page_height_px - 2 * kMarginPx) / rows);
  return g;
}

std::expected<Options, std::string> Options::parse(const json::Value& params) {
  if (!params.is_object()) return std::unexpected(std::string("params must be an object"));
  json::Value copy = params;
  for (const char* key : {"path", "ids", "id"}) copy.if_object()->erase(key);
  auto read = json::from_value<Options>(copy);
  if (!read) return std::unexpected(std::move(read.error().message));
  if (auto geometry = read->layout(); !geometry) return std::unexpected(std::move(geometry.error()));
  return std::move(*read);
}

json::Value Options::to_json() const { return json::to_value(*this); }

std::string caption_text(std::string_view file_name, std::size_t clusters) {
  std::string clean;
  clean.reserve(file_name.size());
  // Control characters (C0, DEL and C1) become blanks; U+0080..U+009F are
  // the two-byte sequences C2 80..C2 9F.
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(file_name[i]);
    if (c < 0x20 || c == 0x7F) {
      clean += ' ';
    } else if (c == 0xC2 && i + 1 < file_name.size() && static_cast<unsigned char>(file_name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(file_name[i + 1]) <= 0x9F) {
      clean += ' ';
      ++i;
    } else {
      clean += static_cast<char>(c);
    }
  }
  const std::vector<std::string> parts = text::grapheme_split(clean);
  std::string out;
  if (parts.size() <= clusters) {
    for (const auto& part : parts) out += part;
    return out;
  }
  const std::size_t head = clusters / 2;
  const std::size_t tail = clusters - head - 1;
  for (std::size_t i = 0; i < head; ++i) out += parts[i];
  out += "\u2026";
  for (std::size_t i = parts.size() - tail; i < parts.size(); ++i) out += parts[i];
  return out;
}

std::expected<void, std::string> blit(Canvas& canvas, const Canvas& source, std::uint64_t x, std::uint64_t y) {
  const auto canvas_n = base::checked_mul(canvas.width, canvas.height);
  if (!canvas_n || canvas.pixels.size() < *canvas_n) return std::unexpected(std::string("invalid page buffer"));
  const auto source_n = base::checked_mul(source.width, source.height);
  if (!source_n || source.pixels.size() < *source_n) return std::unexpected(std::string("invalid render buffer"));
  if (x > canvas.width || y > canvas.height || source.width > canvas.width - x || source.height > canvas.height - y) {
    return std::unexpected(std::string("contact sheet image outside page"));
  }
  for (std::size_t row = 0; row < source.height; ++row) {
    const raster::Rgba8* src = source.pixels.data() + row * source.width;
    raster::Rgba8* dst = canvas.pixels.data() + (y + row) * canvas.width + x;
    for (std::size_t col = 0; col < source.width; ++col) {
      const unsigned a = src[col][3];
      for (int ch = 0; ch < 3; ++ch) {
        dst[col][ch] = static_cast<std::uint8_t>((src[col][ch] * a + dst[col][ch] * (255 - a) + 127) / 255);
      }
      dst[col][3] = 255;
    }
  }
  return {};
}

std::expected<Sheet, std::string> Prepared::run(const Progress& progress) && {
  auto layout = options.layout();
  if (!layout) return std::unexpected(std::move(layout.error()));
  const Geometry& g = *layout;
  auto started = pdf::Pdf<pdf::MemoryOutput>::create(pdf::MemoryOutput());
  if (!started) return std::unexpected(std::move(started.error()));
  pdf::Pdf<pdf::MemoryOutput> doc = std::move(*started);
  Canvas canvas = sheet_white(g.page_width_px, g.page_height_px);
  const std::size_t per_page = options.columns * options.rows;
  exporting::ExportOptions jpeg;
  jpeg.format = exporting::ExportFormat::Jpeg;
  jpeg.quality = kJpegQuality;
  exporting::Watermark caption;
  caption.size = 0.5f;
  caption.opacity = 1.0f;
  caption.anchor = exporting::Anchor::Center;
  caption.color = {32, 32, 32};
  caption.inset_x = 0;
  caption.inset_y = 0;
  caption.rotation = 0;
  caption.vertical = false;
  caption.shadow = false;
  caption.image_width = 0.2f;

  for (std::size_t k = 0; k < entries.size(); ++k) {
    Entry& entry = entries[k];
    if (progress && !progress(k, entry.file_name)) return std::unexpected(std::string("Contact sheet cancelled"));
    media::RenderResult result = media::RenderJob::run(std::move(entry.job));
    if (!result.rendered) return std::unexpected(std::move(result.rendered.error()));
    const Canvas& thumb = result.rendered->image;
    if (thumb.width > g.thumb_width() || thumb.height > g.thumb_height()) {
      return std::unexpected(std::string("render exceeded contact sheet cell"));
    }
    const std::size_t slot = k % per_page;
    const std::uint64_t x0 = kMarginPx + (slot % options.columns) * g.cell_width;
    const std::uint64_t y0 = kMarginPx + (slot / options.columns) * g.cell_height;
    if (auto done = blit(canvas, thumb, x0 + (g.cell_width - thumb.width) / 2,
                         y0 + (g.cell_height - 40 - thumb.height) / 2);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (options.captions) {
      Canvas strip = sheet_white(g.thumb_width(), kCaptionHeight);
      caption.text = caption_text(entry.file_name, g.caption_clusters());
      exporting::blend_watermark(strip, caption, 1.0f);
      if (auto done = blit(canvas, strip, x0 + 8, y0 + g.cell_height - 36); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    if (k + 1 == entries.size() || slot + 1 == per_page) {
      auto encoded = exporting::encode_with_metadata(canvas, jpeg, std::nullopt);
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      if (doc.position() + encoded->size() > kMaxPdfBytes) {
        return std::unexpected(std::string("contact sheet exceeds 256 MiB; select fewer photos"));
      }
      if (auto done = doc.image_page(*encoded, g.page_width_px, g.page_height_px, g.page_width_pt, g.page_height_pt, "");
          !done) {
        return std::unexpected(std::move(done.error()));
      }
      std::fill(canvas.pixels.begin(), canvas.pixels.end(), raster::Rgba8{255, 255, 255, 255});
    }
  }
  if (progress && !progress(entries.size(), "PDF")) return std::unexpected(std::string("Contact sheet cancelled"));
  const std::size_t pages = doc.page_count();
  auto finished = std::move(doc).finish("");
  if (!finished) return std::unexpected(std::move(finished.error()));
  return Sheet{std::move(*finished).take(), pages, entries.size()};
}

std::expected<Prepared, std::string> prepare(Session& session, const json::Value& params) {
  auto options = Options::parse(params);
  if (!options) return std::unexpected(std::move(options.error()));
  if (const json::Value* ids = params.find("ids")) {
    if (!ids->if_array()) return std::unexpected(std::string("ids must be an array of photo ids"));
    for (const json::Value& id : *ids->if_array()) {
      if (!id.if_u64()) return std::unexpected(std::string("ids must contain only photo ids"));
    }
  }
  if (const json::Value* id = params.find("id"); id && !id->if_u64()) {
    return std::unexpected(std::string("id must be a photo id"));
  }
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(targets.error().display());
  if (targets->empty() || targets->size() > kMaxPhotos) {
    return std::unexpected(base::format("select between 1 and {} photos", kMaxPhotos));
  }
  auto layout = options->layout();
  if (!layout) return std::unexpected(std::move(layout.error()));
  const std::size_t per_page = options->columns * options->rows;
  if ((targets->size() + per_page - 1) / per_page > kMaxPages) {
    return std::unexpected(base::format(
        "contact sheets are limited to {} pages; increase the grid size or select fewer photos", kMaxPages));
  }
  Prepared prepared{std::move(*options), {}};
  prepared.entries.reserve(targets->size());
  for (const catalog::model::PhotoId id : *targets) {
    const auto photo = session.catalog.photo(id);
    if (!photo) return std::unexpected(std::string("no such photo"));
    auto job = session.export_job(id, layout->thumb_width(), layout->thumb_height(),
                                  static_cast<std::uint8_t>(pipeline::output::OutputSpace::Srgb),
                                  static_cast<std::uint8_t>(pipeline::RenderKind::Rgba8));
    if (!job) return std::unexpected(std::move(job.error()));
    prepared.entries.push_back(Entry{photo->file_name, std::move(*job)});
  }
  return prepared;
}

}  // namespace osprane::engine::contact_sheet
