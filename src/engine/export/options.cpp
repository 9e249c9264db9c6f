#include "engine/export/options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/export/validate.h"
#include "json/codec.h"
#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::exporting::ResizeMode> {
  using M = engine::exporting::ResizeMode;
  static constexpr std::string_view name = "ResizeMode";
  static constexpr std::array variants = {
      variant(M::LongEdge, "longEdge"),     variant(M::ShortEdge, "shortEdge"),   variant(M::Width, "width"),
      variant(M::Height, "height"),         variant(M::Dimensions, "dimensions"), variant(M::Megapixels, "megapixels"),
      variant(M::Percent, "percent"),
  };
};

template <>
struct Describe<engine::exporting::Resize> {
  using T = engine::exporting::Resize;
  static constexpr std::string_view name = "Resize";
  static constexpr auto fields = std::make_tuple(field("mode", &T::mode), field("value", &T::value),
                                                 field("height", &T::height), field("dontEnlarge", &T::dont_enlarge));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::exporting::ResizeMode);
OSPRANE_JSON_DEFINE(osprane::engine::exporting::Resize);

namespace osprane::engine::exporting {

namespace {

using json::Value;
using pipeline::output::OutputSpace;

constexpr std::array<std::string_view, 10> kFormatNames = {"jpeg", "png",  "tiff",     "psd", "webp",
                                                           "avif", "jxl",  "original", "dng", "rendereddng"};
constexpr std::array<std::string_view, 7> kResizeNames = {"longEdge",   "shortEdge",  "width",  "height",
                                                          "dimensions", "megapixels", "percent"};
constexpr std::array<std::string_view, 4> kSharpenNames = {"none", "screen", "matte", "glossy"};
constexpr std::array<std::string_view, 3> kAmountNames = {"low", "standard", "high"};
constexpr std::array<std::string_view, 2> kDestNames = {"specificFolder", "sameAsOriginal"};
constexpr std::array<std::string_view, 3> kConflictNames = {"unique", "overwrite", "skip"};
constexpr std::array<std::string_view, 4> kDngNames = {"lossless", "deflate", "uncompressed", "lossy"};
constexpr std::array<std::string_view, 4> kMetadataNames = {"all", "allExceptCamera", "copyright", "none"};
constexpr std::array<std::string_view, 2> kHdrNames = {"pq", "hlg"};

bool opt_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

template <class E, std::size_t N>
std::optional<E> opt_parse_folded(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (opt_iequal(text, names[i])) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Unicode white space as the trimming readers see it, in UTF-8.
std::size_t opt_space_len(std::string_view s, std::size_t i, bool backwards) {
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
      "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89"};
  static constexpr std::array<std::string_view, 6> kMore = {"\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  auto matches = [&](std::string_view sp) {
    if (backwards) return i >= sp.size() && s.substr(i - sp.size(), sp.size()) == sp;
    return s.substr(i, sp.size()) == sp;
  };
  for (auto sp : kSpaces) {
    if (matches(sp)) return sp.size();
  }
  for (auto sp : kMore) {
    if (matches(sp)) return sp.size();
  }
  return 0;
}

std::string_view opt_trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t n = opt_space_len(s, b, false);
    if (n == 0) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t n = opt_space_len(s, e, true);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

const std::string* opt_str(const Value& params, std::string_view key) {
  const Value* v = params.find(key);
  return v == nullptr ? nullptr : v->if_string();
}

std::optional<bool> opt_bool(const Value& params, std::string_view key) {
  const Value* v = params.find(key);
  if (v == nullptr || v->if_bool() == nullptr) return std::nullopt;
  return *v->if_bool();
}

std::optional<std::uint64_t> opt_uint(const Value& params, std::string_view key) {
  const Value* v = params.find(key);
  if (v == nullptr || v->if_u64() == nullptr) return std::nullopt;
  return *v->if_u64();
}

// A number of any kind greater than zero, as a double.
std::optional<double> opt_positive(const Value& params, std::string_view key) {
  const Value* v = params.find(key);
  if (v == nullptr) return std::nullopt;
  auto d = v->as_f64();
  // The stored value is single precision: a number too small to survive
  // that counts as no size, so a read resize is always above zero.
  if (!d || !(*d > 0.0) || !(static_cast<float>(std::min(*d, 65535.0)) > 0.0f)) return std::nullopt;
  return d;
}

std::optional<Resize> opt_read_size(const Value& params, bool dont_enlarge) {
  if (const Value* r = params.find("resize"); r != nullptr && r->is_object()) {
    auto read = json::from_value<Resize>(*r);
    if (!read) return std::nullopt;
    if (auto top = opt_bool(params, "dontEnlarge")) read->dont_enlarge = *top;
    if (!(read->value > 0.0f)) return std::nullopt;
    // A number beyond single precision reads as an infinity, which JSON
    // cannot hold; the largest float sizes the same (outputs are capped).
    if (std::isinf(read->value)) read->value = std::numeric_limits<float>::max();
    return *read;
  }
  auto w = opt_positive(params, "width");
  auto h = opt_positive(params, "height");
  auto make = [&](ResizeMode mode, double value, std::uint32_t height) {
    return Resize{mode, static_cast<float>(std::min(value, 65535.0)), height, dont_enlarge};
  };
  if (w && h) return make(ResizeMode::Dimensions, *w, static_cast<std::uint32_t>(std::min(*h, 65535.0)));
  if (w) return make(ResizeMode::Width, *w, 0);
  if (h) return make(ResizeMode::Height, *h, 0);
  static constexpr std::array<std::pair<std::string_view, ResizeMode>, 4> kOthers = {{
      {"longEdge", ResizeMode::LongEdge},
      {"shortEdge", ResizeMode::ShortEdge},
      {"megapixels", ResizeMode::Megapixels},
      {"percent", ResizeMode::Percent},
  }};
  for (const auto& [key, mode] : kOthers) {
    if (auto v = opt_positive(params, key)) return make(mode, *v, 0);
  }
  return std::nullopt;
}

std::string_view opt_space_name(OutputSpace space) {
  switch (space) {
    case OutputSpace::Srgb: return "srgb";
    case OutputSpace::DisplayP3: return "displayP3";
    case OutputSpace::AdobeRgb: return "adobeRgb";
    case OutputSpace::ProPhoto: return "proPhoto";
    case OutputSpace::Rec2020: return "rec2020";
  }
  return "srgb";
}

std::string_view opt_tiff_name(codecs::TiffCompression c) {
  switch (c) {
    case codecs::TiffCompression::None: return "None";
    case codecs::TiffCompression::Lzw: return "Lzw";
    case codecs::TiffCompression::Deflate: return "Deflate";
    case codecs::TiffCompression::PackBits: return "PackBits";
  }
  return "Deflate";
}

}  // namespace

std::optional<ExportFormat> parse_export_format(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, ExportFormat>, 18> kAliases = {{
      {"jpg", ExportFormat::Jpeg},
      {"jpeg", ExportFormat::Jpeg},
      {"png", ExportFormat::Png},
      {"tif", ExportFormat::Tiff},
      {"tiff", ExportFormat::Tiff},
      {"psd", ExportFormat::Psd},
      {"webp", ExportFormat::Webp},
      {"avif", ExportFormat::Avif},
      {"jxl", ExportFormat::Jxl},
      {"jpegxl", ExportFormat::Jxl},
      {"jpeg-xl", ExportFormat::Jxl},
      {"jpeg_xl", ExportFormat::Jxl},
      {"original", ExportFormat::Original},
      {"dng", ExportFormat::Dng},
      {"rendereddng", ExportFormat::RenderedDng},
      {"renderdng", ExportFormat::RenderedDng},
      {"render-dng", ExportFormat::RenderedDng},
      {"lineardng", ExportFormat::RenderedDng},
  }};
  for (const auto& [alias, format] : kAliases) {
    if (opt_iequal(text, alias)) return format;
  }
  return std::nullopt;
}

std::optional<ResizeMode> parse_resize_mode(std::string_view text) {
  for (std::size_t i = 0; i < kResizeNames.size(); ++i) {
    if (text == kResizeNames[i]) return static_cast<ResizeMode>(i);
  }
  return std::nullopt;
}
std::optional<SharpenFor> parse_sharpen_for(std::string_view text) {
  return opt_parse_folded<SharpenFor>(text, kSharpenNames);
}
std::optional<SharpenAmount> parse_sharpen_amount(std::string_view text) {
  return opt_parse_folded<SharpenAmount>(text, kAmountNames);
}
std::optional<DestinationMode> parse_destination_mode(std::string_view text) {
  return opt_parse_folded<DestinationMode>(opt_trim(text), kDestNames);
}
std::optional<Conflict> parse_conflict(std::string_view text) {
  return opt_parse_folded<Conflict>(text, kConflictNames);
}
std::optional<DngCompression> parse_dng_compression(std::string_view text) {
  for (std::size_t i = 0; i < kDngNames.size(); ++i) {
    if (text == kDngNames[i]) return static_cast<DngCompression>(i);
  }
  return std::nullopt;
}
std::optional<MetadataPolicy> parse_metadata_policy(std::string_view text) {
  return opt_parse_folded<MetadataPolicy>(text, kMetadataNames);
}
std::optional<HdrCurve> parse_hdr_curve(std::string_view text) { return opt_parse_folded<HdrCurve>(text, kHdrNames); }

std::string_view name(ExportFormat v) { return kFormatNames[static_cast<std::size_t>(v)]; }
std::string_view name(ResizeMode v) { return kResizeNames[static_cast<std::size_t>(v)]; }
std::string_view name(SharpenFor v) { return kSharpenNames[static_cast<std::size_t>(v)]; }
std::string_view name(SharpenAmount v) { return kAmountNames[static_cast<std::size_t>(v)]; }
std::string_view name(DestinationMode v) { return kDestNames[static_cast<std::size_t>(v)]; }
std::string_view name(Conflict v) { return kConflictNames[static_cast<std::size_t>(v)]; }
std::string_view name(DngCompression v) { return kDngNames[static_cast<std::size_t>(v)]; }
std::string_view name(MetadataPolicy v) { return kMetadataNames[static_cast<std::size_t>(v)]; }
std::string_view name(HdrCurve v) { return kHdrNames[static_cast<std::size_t>(v)]; }

std::string_view extension(ExportFormat v) {
  static constexpr std::array<std::string_view, 10> kExt = {"jpg", "png", "tif", "psd", "webp",
                                                            "avif", "jxl", "",    "dng", "dng"};
  return kExt[static_cast<std::size_t>(v)];
}

ExportOptions ExportOptions::from_json(const Value& params) {
  ExportOptions o;
  if (!params.is_object()) return o;
  if (const auto* s = opt_str(params, "format")) o.format = parse_export_format(*s).value_or(ExportFormat::Jpeg);
  if (auto q = opt_uint(params, "quality")) o.quality = *q == 0 ? 1 : static_cast<std::uint8_t>(std::min<std::uint64_t>(*q, 100));
  bool dont_enlarge = opt_bool(params, "dontEnlarge").value_or(true);
  o.resize = opt_read_size(params, dont_enlarge);
  if (auto p = opt_uint(params, "ppi")) o.ppi = *p == 0 ? 240 : static_cast<std::uint16_t>(std::min<std::uint64_t>(*p, 65535));
  if (auto k = opt_uint(params, "limitKb"); k && *k > 0) {
    o.limit_kb = static_cast<std::uint32_t>(std::min<std::uint64_t>(*k, std::numeric_limits<std::uint32_t>::max()));
  }
  if (const auto* s = opt_str(params, "sharpen")) o.sharpen = parse_sharpen_for(*s).value_or(SharpenFor::None);
  if (const auto* s = opt_str(params, "sharpenAmount")) {
    o.sharpen_amount = parse_sharpen_amount(*s).value_or(SharpenAmount::Standard);
  }
  if (const auto* s = opt_str(params, "naming")) o.naming = *s;
  if (auto n = opt_uint(params, "startNumber")) o.start_number = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 999999));
  if (const auto* s = opt_str(params, "destinationMode")) {
    o.destination_mode = parse_destination_mode(*s).value_or(DestinationMode::SpecificFolder);
  }
  if (const auto* s = opt_str(params, "subfolder")) {
    o.subfolder = std::string(opt_trim(*s));
    for (char& c : o.subfolder) {
      if (c == '\0' || c == ':' || c == '\\') c = '_';
    }
  }
  if (const auto* s = opt_str(params, "conflict")) o.conflict = parse_conflict(*s).value_or(Conflict::Unique);
  if (const auto* s = opt_str(params, "tiffCompression")) {
    if (opt_iequal(*s, "none")) {
      o.tiff_compression = codecs::TiffCompression::None;
    } else if (opt_iequal(*s, "lzw")) {
      o.tiff_compression = codecs::TiffCompression::Lzw;
    }
  }
  if (const auto* s = opt_str(params, "dngCompression")) {
    o.dng_compression = parse_dng_compression(*s).value_or(DngCompression::Lossless);
  }
  if (const auto* s = opt_str(params, "metadata")) o.metadata = parse_metadata_policy(*s).value_or(MetadataPolicy::All);
  o.remove_location = opt_bool(params, "removeLocation").value_or(false);
  if (const Value* w = params.find("watermark")) {
    if (w->is_object()) {
      auto mark = watermark_from_json(*w);
      // Fractions beyond single precision read as infinities: unusable.
      if (mark && std::isfinite(mark->size) && std::isfinite(mark->opacity) && std::isfinite(mark->inset_x) &&
          std::isfinite(mark->inset_y) && std::isfinite(mark->image_width)) {
        o.watermark = std::move(*mark);
      }
    } else if (const auto* text = w->if_string()) {
      Watermark mark;
      mark.text = *text;
      o.watermark = std::move(mark);
    }
    if (o.watermark && o.watermark->is_blank()) o.watermark.reset();
  }
  if (const auto* s = opt_str(params, "colorSpace")) {
    o.color_space = pipeline::output::parse_space(*s).value_or(OutputSpace::Srgb);
  }
  if (auto b = opt_uint(params, "bitDepth"); b && (*b == 8 || *b == 10 || *b == 16 || *b == 32)) {
    o.bit_depth = static_cast<std::uint8_t>(*b);
  }
  o.hdr = opt_bool(params, "hdr").value_or(false);
  o.jxl_lossless = opt_bool(params, "jxlLossless").value_or(false);
  if (const auto* s = opt_str(params, "jxlEffort")) {
    o.jxl_effort = codecs::parse_jxl_effort(*s).value_or(codecs::JxlEffort::Normal);
  }
  o.jxl_progressive = opt_bool(params, "jxlProgressive").value_or(false);
  o.add_to_photos = opt_bool(params, "addToPhotos").value_or(false);
  if (const auto* s = opt_str(params, "photosAlbum")) o.photos_album = std::string(opt_trim(*s));
  if (const auto* s = opt_str(params, "hdrTransfer")) o.hdr_transfer = parse_hdr_curve(*s).value_or(HdrCurve::Pq);
  return o;
}

std::expected<ExportOptions, EngineError> ExportOptions::from_params(const Value& params) {
  if (auto invalid = validate("app.export", params); !invalid) return std::unexpected(std::move(invalid.error()));
  return from_json(params);
}

Value ExportOptions::resize_json(const std::optional<Resize>& resize) {
  Value out = Value::object();
  if (!resize) return out;
  out.insert("resize", json::to_value(*resize));
  out.insert("dontEnlarge", resize->dont_enlarge);
  return out;
}

Value ExportOptions::to_json() const {
  Value out = Value::object();
  out.insert("format", std::string(name(format)));
  out.insert("quality", quality);
  out.insert("ppi", ppi);
  if (limit_kb) out.insert("limitKb", *limit_kb);
  out.insert("sharpen", std::string(name(sharpen)));
  out.insert("sharpenAmount", std::string(name(sharpen_amount)));
  out.insert("naming", naming);
  out.insert("startNumber", start_number);
  out.insert("destinationMode", std::string(name(destination_mode)));
  out.insert("subfolder", subfolder);
  out.insert("conflict", std::string(name(conflict)));
  out.insert("tiffCompression", std::string(opt_tiff_name(tiff_compression)));
  out.insert("dngCompression", std::string(name(dng_compression)));
  out.insert("metadata", std::string(name(metadata)));
  out.insert("removeLocation", remove_location);
  if (watermark) out.insert("watermark", watermark_to_json(*watermark));
  out.insert("colorSpace", std::string(opt_space_name(color_space)));
  if (bit_depth) out.insert("bitDepth", *bit_depth);
  out.insert("hdr", hdr);
  out.insert("jxlLossless", jxl_lossless);
  out.insert("jxlEffort", jxl_effort == codecs::JxlEffort::Fast ? "fast" : "normal");
  out.insert("jxlProgressive", jxl_progressive);
  out.insert("addToPhotos", add_to_photos);
  out.insert("photosAlbum", photos_album);
  out.insert("hdrTransfer", std::string(name(hdr_transfer)));
  if (resize) {
    Value sized = resize_json(resize);
    for (auto& [key, value] : *sized.if_object()) out.insert(key, value);
  } else {
    out.insert("longEdge", 0);
  }
  return out;
}

bool ExportOptions::has_size_param(const Value& params) {
  if (!params.is_object()) return false;
  for (std::string_view key : {"resize", "longEdge", "shortEdge", "width", "height", "megapixels", "percent"}) {
    if (params.find(key) != nullptr) return true;
  }
  return false;
}

std::pair<std::uint32_t, std::uint32_t> resized_size(const std::optional<Resize>& resize, std::uint32_t width,
                                                     std::uint32_t height) {
  const double w = std::max<std::uint32_t>(width, 1);
  const double h = std::max<std::uint32_t>(height, 1);
  if (!resize) return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  const double lng = std::max(w, h);
  const double shrt = std::min(w, h);
  const double v = std::max(static_cast<double>(resize->value), 0.0);
  const double box_h = resize->height;
  double s = 1.0;
  switch (resize->mode) {
    case ResizeMode::LongEdge: s = v / lng; break;
    case ResizeMode::ShortEdge: s = v / shrt; break;
    case ResizeMode::Width: s = v / w; break;
    case ResizeMode::Height: s = v / h; break;
    case ResizeMode::Dimensions: s = std::min(std::max(v, box_h) / lng, std::min(v, box_h) / shrt); break;
    case ResizeMode::Megapixels: s = std::sqrt(v * 1e6 / (w * h)); break;
    case ResizeMode::Percent: s = v / 100.0; break;
  }
  if (resize->dont_enlarge) s = std::min(s, 1.0);
  s = std::min(s, std::max(std::sqrt(512e6 / (w * h)), 1.0));
  s = std::max(s, 1.0 / shrt);
  s = std::min(s, 65535.0 / lng);
  auto side = [&](double x) {
    double r = std::round(x * s);
    if (!(r >= 1.0)) return std::uint32_t{1};
    if (r >= 4294967295.0) return std::uint32_t{4294967295u};
    return static_cast<std::uint32_t>(r);
  };
  return {side(w), side(h)};
}

std::optional<std::string> subfolder_escape(std::string_view subfolder) {
  if (subfolder.starts_with('/')) return "`subfolder` must be a folder inside the destination, not an absolute path";
  std::size_t start = 0;
  while (start <= subfolder.size()) {
    std::size_t slash = subfolder.find('/', start);
    if (slash == std::string_view::npos) slash = subfolder.size();
    if (subfolder.substr(start, slash - start) == "..") {
      return "`subfolder` must be a folder inside the destination, without `..`";
    }
    start = slash + 1;
  }
  return std::nullopt;
}

}  // namespace osprane::engine::exporting
