// Contact sheets: PDF pages of photo thumbnails in a grid, each with its
// file name under it. Preparing reads the options and builds one render
// job per photo on the session's thread; running needs no session, renders
// the thumbnails one by one and writes each finished page as a JPEG page.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media.h"
#include "json/value.h"
#include "raster/image.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::contact_sheet {

// Limits that keep a sheet bounded.
inline constexpr std::size_t kMaxPhotos = 1000;
inline constexpr std::size_t kMaxPages = 100;
inline constexpr std::uint64_t kMaxPdfBytes = 256ull << 20;

// Pages are drawn at this many pixels per inch, with this margin (pixels)
// on every side.
inline constexpr double kPixelsPerInch = 150;
inline constexpr std::uint32_t kMarginPx = 60;

struct Geometry {
  double page_width_pt = 0;
  double page_height_pt = 0;
  std::uint32_t page_width_px = 0;
  std::uint32_t page_height_px = 0;
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;

  std::uint32_t thumb_width() const { return cell_width - 16; }
  std::uint32_t thumb_height() const { return cell_height - 48; }
  // The most grapheme clusters a caption shows whole.
  std::size_t caption_clusters() const;
};

struct Options {
  std::string paper = "a4";  // "a4" or "letter"
  bool landscape = false;
  std::uint64_t columns = 3;  // 1..8
  std::uint64_t rows = 4;     // 1..10
  bool captions = true;

  // The command parameters (`path`, `ids` and `id` set aside) read as
  // options and checked; the reader's or the check's text.
  static std::expected<Options, std::string> parse(const json::Value& params);
  std::expected<Geometry, std::string> layout() const;
  json::Value to_json() const;

  friend bool operator==(const Options&, const Options&) = default;
};

// The caption of a file name: control characters blanked, and a name of
// more than `clusters` grapheme clusters shortened in its middle with "…".
std::string caption_text(std::string_view file_name, std::size_t clusters);

// Lays `source` over `canvas` with its top-left pixel at (x, y), by the
// source's alpha; the canvas becomes opaque there.
std::expected<void, std::string> blit(raster::Image<raster::Rgba8>& canvas, const raster::Image<raster::Rgba8>& source,
                                      std::uint64_t x, std::uint64_t y);

struct Entry {
  std::string file_name;
  media::RenderJob job;
};

struct Sheet {
  std::vector<std::uint8_t> pdf;
  std::size_t pages = 0;
  std::size_t photos = 0;
};

// Called before each photo with its position and file name, then once with
// the number of photos and "PDF"; false cancels the sheet.
using Progress = std::function<bool(std::size_t index, std::string_view label)>;

struct Prepared {
  Options options;
  std::vector<Entry> entries;

  std::expected<Sheet, std::string> run(const Progress& progress) &&;
};

// Reads the options and the photos (`ids`, else `id`, else the session's
// targets) and builds a thumbnail render job per photo.
std::expected<Prepared, std::string> prepare(Session& session, const json::Value& params);

}  // namespace osprane::engine::contact_sheet
