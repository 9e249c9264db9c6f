// Embedded previews: the camera's own JPEG inside a raw file, read from as
// few bytes as the file's layout allows, decoded near the size asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "codecs/decode.h"
#include "codecs/decoded.h"
#include "codecs/sniff.h"
#include "engine/files.h"
#include "engine/internal/file_access.h"
#include "engine/memory.h"
#include "io/bytes.h"
#include "meta/extract.h"
#include "pipeline/timing.h"
#include "raster/orient.h"
#include "raster/resample.h"
#include "raw/preview.h"
#include "raw/probe.h"
#include "raw/sparse.h"

namespace osprane::engine::files {

namespace {

constexpr std::string_view kRafMagic = "FUJIFILMCCD-RAW";
constexpr std::uint64_t kRafHeaderBytes = 92;
constexpr std::uint64_t kRafJpegOffsetAt = 84;
constexpr std::uint64_t kRafJpegLengthAt = 88;

std::uint32_t capped_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

codecs::DecodeOptions preview_options(std::uint64_t max_edge) {
  codecs::DecodeOptions options;
  options.max_pixels = kDecodePixelLimit;
  options.target = codecs::TargetSize{capped_u32(max_edge), capped_u32(max_edge)};
  return options;
}

// A zero-filled buffer as long as the file; the pages never written stay
// unbacked, so a 60 MB raw read for its preview costs what was read.
struct ZeroBuffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  explicit ZeroBuffer(std::size_t n) : data(static_cast<std::uint8_t*>(std::calloc(n == 0 ? 1 : n, 1))), size(n) {}
  ~ZeroBuffer() { std::free(data); }
  ZeroBuffer(const ZeroBuffer&) = delete;
  ZeroBuffer& operator=(const ZeroBuffer&) = delete;
  std::span<std::uint8_t> span() { return {data, size}; }
};

bool orientation_known(Bytes bytes) { return meta::extract(bytes).orientation.has_value(); }

WindowResult planned_window(RandomAccess& source, std::string_view path, std::uint64_t length,
                            std::uint64_t max_edge) {
  if (length > kMaxPlannedFile) return std::nullopt;
  ZeroBuffer buffer(static_cast<std::size_t>(length));
  if (buffer.data == nullptr) return std::nullopt;
  const std::uint64_t prefix = std::min(length, kPlannedPrefixBytes);
  if (auto read = source.read_at(0, buffer.span().first(prefix)); !read) {
    return std::unexpected(std::string(path) + ": " + read.error());
  }
  raw::sparse::Ranges present;
  present.insert(0, prefix);
  const Bytes whole(buffer.data, buffer.size);
  for (int round = 0; round < kPlanRounds; ++round) {
    const raw::sparse::ReadPlan plan = raw::sparse::preview_plan(whole, length, present);
    if (const auto* need = std::get_if<raw::sparse::Need>(&plan)) {
      const std::uint64_t wanted = present.total() + need->ranges.total();
      if (wanted > std::numeric_limits<std::uint64_t>::max() / kPlanShareDenominator ||
          kPlanShareDenominator * wanted > kPlanShareNumerator * length) {
        return std::nullopt;
      }
      for (const auto& [start, end] : need->ranges.intervals()) {
        if (end < start || end > length) return std::nullopt;
        if (auto read = source.read_at(start, buffer.span().subspan(start, end - start)); !read) {
          return std::unexpected(std::string(path) + ": " + read.error());
        }
        present.insert(start, end);
      }
      continue;
    }
    if (std::holds_alternative<raw::sparse::Whole>(plan)) return std::nullopt;
    // Everything the preview needs is present.
    auto preview = raw::preview::embedded_preview_covering(whole, capped_u32(max_edge));
    if (!preview) return std::nullopt;
    const auto space = raw::preview::embedded_preview_color_space(whole);
    const Bytes head_bytes = whole.first(prefix);
    // The loader takes a missing orientation from the head; when only the
    // rest of the file has it, the whole file must be read after all.
    if (!orientation_known(*preview) && !orientation_known(head_bytes) && orientation_known(whole)) {
      return std::nullopt;
    }
    PreviewWindow out;
    out.head.assign(head_bytes.begin(), head_bytes.end());
    out.window = std::move(*preview);
    out.bytes_read = present.total();
    out.file_len = length;
    out.planned = true;
    out.adobe_rgb = space == raw::preview::PreviewSpace::AdobeRgb;
    if (pipeline::profiling()) {
      std::fprintf(stderr, "[profile] preview %.*s: read %llu of %llu bytes (plan, window %zu)\n",
                   static_cast<int>(path.size()), path.data(), static_cast<unsigned long long>(out.bytes_read),
                   static_cast<unsigned long long>(length), out.window.size());
    }
    return out;
  }
  return std::nullopt;
}

// The decoded preview fitted with the box filter, alpha dropped.
void fit_box(codecs::Decoded& decoded, std::uint64_t max_edge) {
  const auto [w, h] = fit_size(decoded.image.width, decoded.image.height, max_edge);
  if (w != decoded.image.width || h != decoded.image.height) {
    decoded.image = raster::resize(decoded.image, w, h, raster::ResampleFilter::Box);
  }
  decoded.width = static_cast<std::uint32_t>(decoded.image.width);
  decoded.height = static_cast<std::uint32_t>(decoded.image.height);
  decoded.alpha.reset();
  decoded.has_alpha = false;
}

Srgb8 finish_srgb(codecs::Decoded&& decoded, std::uint64_t max_edge, Bytes metadata_from) {
  fit_box(decoded, max_edge);
  geom::Orientation fallback = geom::Orientation::Normal;
  if (decoded.orientation <= 1) fallback = meta::extract(metadata_from).orientation.value_or(fallback);
  const geom::Orientation o = exif_orientation_or(decoded.orientation, fallback);
  Srgb8 image = decoded.to_srgb8();
  if (o != geom::Orientation::Normal) image = raster::into_oriented(std::move(image), o);
  return image;
}

bool whole_file_is_preview(Bytes file) {
  using raw::RawFormat;
  const auto format = raw::probe(file);
  if (!format) return false;
  const bool tiff_like = *format == RawFormat::Orf || *format == RawFormat::Crw || *format == RawFormat::Mrw ||
                         *format == RawFormat::X3f || *format == RawFormat::OtherTiff;
  return tiff_like && codecs::sniff::sniff(file) == codecs::Format::Tiff;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_prefix_at(RandomAccess& source, std::string_view path,
                                                                     std::uint64_t n) {
  std::vector<std::uint8_t> out(n);
  if (auto read = source.read_at(0, out); !read) return std::unexpected(std::string(path) + ": " + read.error());
  return out;
}

WindowResult preview_window_from(RandomAccess& source, std::string_view path, std::uint64_t max_edge) {
  auto length = source.length();
  if (!length) return std::unexpected(std::string(path) + ": " + length.error());
  const std::uint64_t file_len = *length;
  auto head = read_prefix_at(source, path, std::min(file_len, kHeadBytes));
  if (!head) return std::unexpected(head.error());

  // A RAF header names its JPEG; the head is read again to cover it.
  if (head->size() >= kRafHeaderBytes && io::starts_with(*head, kRafMagic)) {
    const auto offset = io::load_be<std::uint32_t>(*head, kRafJpegOffsetAt);
    const auto len = io::load_be<std::uint32_t>(*head, kRafJpegLengthAt);
    const std::uint64_t end = std::uint64_t{offset} + len;
    if (offset != 0 && len != 0 && end > head->size()) {
      head = read_prefix_at(source, path, std::min(file_len, end));
      if (!head) return std::unexpected(head.error());
    }
  }

  if (const auto located = raw::preview::bounded_preview(*head)) {
    const auto [start, n] = *located;
    const std::uint64_t end = std::min(file_len, start + std::min(n, file_len));
    std::vector<std::uint8_t> window;
    std::uint64_t bytes_read = head->size();
    if (end > start) {
      if (end <= head->size()) {
        window.assign(head->begin() + static_cast<std::ptrdiff_t>(start),
                      head->begin() + static_cast<std::ptrdiff_t>(end));
      } else {
        window.resize(end - start);
        if (auto read = source.read_at(start, window); !read) {
          return std::unexpected(std::string(path) + ": " + read.error());
        }
        bytes_read += window.size();
      }
    }
    auto jpeg = raw::preview::embedded_preview_from_range(window, window.size());
    if (!jpeg) return std::nullopt;
    PreviewWindow out;
    out.window = std::move(*jpeg);
    out.head = std::move(*head);
    out.bytes_read = bytes_read;
    out.file_len = file_len;
    if (pipeline::profiling()) {
      std::fprintf(stderr, "[profile] preview %.*s: read %llu of %llu bytes (header %zu, window %zu)\n",
                   static_cast<int>(path.size()), path.data(), static_cast<unsigned long long>(bytes_read),
                   static_cast<unsigned long long>(file_len), out.head.size(), window.size());
    }
    return out;
  }

  auto planned = planned_window(source, path, file_len, max_edge);
  if (planned && *planned) memory::release();
  return planned;
}

WindowResult preview_window(std::string_view path, std::uint64_t max_edge) {
  auto file = internal::FileSource::open(std::string(path));
  if (!file) return std::unexpected(std::string(path) + ": " + file.error());
  return preview_window_from(*file, path, max_edge);
}

std::optional<codecs::Decoded> decode_raw_preview(Bytes file, const codecs::DecodeOptions& options,
                                                  PreviewChoice choice, std::uint64_t size) {
  auto preview = choice == PreviewChoice::Covering ? raw::preview::embedded_preview_covering(file, capped_u32(size))
                                                   : raw::preview::embedded_preview(file);
  if (!preview) {
    if (!whole_file_is_preview(file)) return std::nullopt;
    auto decoded = codecs::decode(file, options);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  const auto space = raw::preview::embedded_preview_color_space(file);
  codecs::Result<codecs::Decoded> decoded = std::unexpected(codecs::Error::unrecognised());
  if (space == raw::preview::PreviewSpace::Srgb) {
    decoded = codecs::decode_jpeg_with_fallback(*preview, options, codecs::NamedSpace::Srgb);
  } else if (space == raw::preview::PreviewSpace::AdobeRgb) {
    decoded = codecs::decode_jpeg_with_fallback(*preview, options, codecs::NamedSpace::AdobeRgb);
  } else {
    decoded = codecs::decode(*preview, options);
  }
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<Srgb8> embedded_preview_srgb(Bytes file, std::uint64_t max_edge) {
  auto decoded = decode_raw_preview(file, preview_options(max_edge), PreviewChoice::Covering, max_edge);
  if (!decoded) return std::nullopt;
  return finish_srgb(std::move(*decoded), max_edge, file);
}

std::optional<std::pair<Image, pipeline::SourceInfo>> load_embedded_preview(Bytes file, std::uint64_t max_edge) {
  auto decoded = decode_raw_preview(file, preview_options(max_edge), PreviewChoice::Largest, max_edge);
  if (!decoded) return std::nullopt;
  geom::Orientation fallback = geom::Orientation::Normal;
  if (decoded->orientation <= 1) fallback = meta::extract(file).orientation.value_or(fallback);
  const geom::Orientation o = exif_orientation_or(decoded->orientation, fallback);
  Image image = decoded->to_working();
  const auto [w, h] = fit_size(image.width, image.height, max_edge);
  if (w != image.width || h != image.height) image = raster::resize(image, w, h, raster::ResampleFilter::Mitchell);
  if (o != geom::Orientation::Normal) image = raster::into_oriented(std::move(image), o);
  return std::pair{std::move(image), pipeline::SourceInfo{}};
}

PreviewLoader fs_preview_loader() {
  return [](const std::string& path, std::uint64_t max_edge) -> std::optional<Srgb8> {
    const std::uint64_t length = internal::file_length(path).value_or(0);
    const memory::Permit permit =
        memory::admit_work(base::checked_mul<std::uint64_t>(length, 2).value_or(std::numeric_limits<std::uint64_t>::max()));
    auto window = preview_window(path, max_edge);
    if (window && *window) {
      PreviewWindow& w = **window;
      const auto options = preview_options(max_edge);
      codecs::Result<codecs::Decoded> decoded = std::unexpected(codecs::Error::unrecognised());
      if (w.adobe_rgb && w.window.size() >= 2 && w.window[0] == 0xFF && w.window[1] == 0xD8) {
        decoded = codecs::decode_jpeg_with_fallback(w.window, options, codecs::NamedSpace::AdobeRgb);
      } else {
        decoded = codecs::decode(w.window, options);
      }
      if (decoded) return finish_srgb(std::move(*decoded), max_edge, w.head);
    }
    auto bytes = internal::read_whole(path);
    if (!bytes) return std::nullopt;
    return embedded_preview_srgb(*bytes, max_edge);
  };
}

}  // namespace osprane::engine::files
