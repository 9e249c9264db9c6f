// Probing: the facts an import records about one photo file, from its
// headers alone.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <cmath>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "base/numbers.h"
#include "base/text.h"
#include "catalog/keyword_list.h"
#include "codecs/decode.h"
#include "codecs/sniff.h"
#include "color/cct.h"
#include "engine/files.h"
#include "develop/embedded_lens_json.h"
#include "engine/lens_profiles.h"
#include "json/record.h"
#include "meta/container.h"
#include "meta/extract.h"
#include "meta/metadata.h"
#include "preview/hash.h"
#include "raw/decode.h"
#include "raw/develop/camera_color.h"
#include "raw/preview.h"
#include "raw/probe.h"

namespace osprane::engine::files {

namespace {

using catalog::model::MediaKind;
using catalog::model::Meta;

constexpr std::string_view kUnsupportedPrefix = "unsupported raw variant: ";
// The preview's header unreadable, it is decoded this small to learn its size.
constexpr std::uint32_t kProbeDecodeSide = 64;

bool finite(double v) { return std::isfinite(v); }

std::optional<float> finite_narrowed(const std::optional<double>& v) {
  if (!v || !finite(*v)) return std::nullopt;
  const float f = static_cast<float>(*v);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

// Whether every number of the lens data is finite: a record with a NaN
// would be stored with the photo and break reading the library back.
bool lens_finite(const develop::settings::EmbeddedLens& lens) {
  auto point_ok = [](const geom::Point& p) { return finite(p.x) && finite(p.y); };
  if (lens.warp) {
    for (const auto& row : lens.warp->planes)
      for (double v : row)
        if (!finite(v)) return false;
    if (!point_ok(lens.warp->center) || !finite(lens.warp->radius)) return false;
  }
  if (lens.vignette) {
    for (double v : lens.vignette->k)
      if (!finite(v)) return false;
    if (!point_ok(lens.vignette->center) || !finite(lens.vignette->radius)) return false;
  }
  for (const auto& stage : lens.stages) {
    if (!stage) continue;
    for (const auto& row : stage->planes)
      for (double v : row)
        if (!finite(v)) return false;
    if (!point_ok(stage->center) || !finite(stage->radius)) return false;
  }
  return true;
}

std::pair<std::uint32_t, std::uint32_t> displayed(std::uint64_t w, std::uint64_t h, geom::Orientation o) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const auto cw = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(w, 1, kMax));
  const auto ch = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(h, 1, kMax));
  return geom::swaps_axes(o) ? std::pair{ch, cw} : std::pair{cw, ch};
}

// The as-shot white balance of a raw whose header was read, when finite.
std::optional<std::pair<double, double>> as_shot_of(const raw::RawInfo& info) {
  const WbScaleOf scale = WbScaleOf::make(info.format, info.color, info.as_shot_wb, info.metadata);
  if (scale.wb_unknown) return std::pair{6500.0, 0.0};
  const color::Xy xy = scale.xy ? *scale.xy : raw::camera_color::as_shot_white_xy_of(info);
  const auto tt = rounded_temp_tint(xy);
  if (!finite(tt.first) || !finite(tt.second)) return std::nullopt;
  return tt;
}

bool whole_file_preview_format(raw::RawFormat f) {
  using raw::RawFormat;
  return f == RawFormat::Orf || f == RawFormat::Crw || f == RawFormat::Mrw || f == RawFormat::X3f ||
         f == RawFormat::OtherTiff;
}

std::string image_format_label(std::string_view path, codecs::Format format) {
  const std::string ext = ext_upper(path);
  if (ext == "JPG" || ext == "JPEG") return "JPEG";
  if (ext.empty()) return base::to_upper(codecs::format_name(format));
  return ext;
}

// The preview-only result's size and orientation, or the error.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> preview_only_size(
    Bytes bytes, raw::RawFormat format, const meta::Metadata& metadata, const std::string& reason) {
  const std::string failure = "unsupported raw (" + reason + ") without an embedded preview";
  std::optional<std::vector<std::uint8_t>> owned = raw::preview::embedded_preview(bytes);
  Bytes preview;
  if (owned) {
    preview = *owned;
  } else if (whole_file_preview_format(format) && codecs::sniff::sniff(bytes) == codecs::Format::Tiff) {
    preview = bytes;
  } else {
    return std::unexpected(failure);
  }
  std::uint64_t w = 0, h = 0;
  std::uint32_t exif = 0;
  if (auto header = codecs::read_header(preview)) {
    w = header->width;
    h = header->height;
    exif = header->orientation;
  } else {
    codecs::DecodeOptions options;
    options.max_pixels = kDecodePixelLimit;
    options.target = codecs::TargetSize{kProbeDecodeSide, kProbeDecodeSide};
    auto decoded = codecs::decode(preview, options);
    if (!decoded) return std::unexpected(failure);
    w = decoded->full_width;
    h = decoded->full_height;
    exif = decoded->orientation;
  }
  const geom::Orientation o =
      exif_orientation_or(exif, metadata.orientation.value_or(geom::Orientation::Normal));
  return displayed(w, h, o);
}

}  // namespace

std::string ext_upper(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::string ext = p.extension().string();
  if (ext.size() <= 1) return {};
  return base::to_upper(base::utf8_lossy(std::string_view(ext).substr(1)));
}

std::string shutter_text(double seconds) {
  if (!finite(seconds) || seconds <= 0.0) return {};
  // Whole numbers are printed with ties to the even neighbour.
  const auto whole = [](double v) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::nearbyint(v));
    return std::string(text);
  };
  if (seconds >= 1.0) return whole(seconds);
  const double inverse = 1.0 / seconds;
  if (!finite(inverse)) return {};
  return "1/" + whole(inverse);
}

Meta meta_block(const meta::Metadata& m) {
  Meta out;
  const std::string make = m.make.value_or("");
  const std::string model = m.model.value_or("");
  out.camera = std::string(base::trim_white_space(make + " " + model));
  if (m.lens_model) {
    out.lens = *m.lens_model;
  } else if (m.lens_spec) {
    out.lens = meta::lens_spec_name(*m.lens_spec).value_or("");
  }
  out.focal_mm = finite_narrowed(m.focal_length);
  out.aperture = finite_narrowed(m.f_number);
  if (m.exposure_time) out.shutter = shutter_text(*m.exposure_time);
  out.iso = m.iso;
  if (m.gps && finite(m.gps->latitude) && finite(m.gps->longitude)) {
    out.gps = std::pair{m.gps->latitude, m.gps->longitude};
  }
  out.location = m.location.value_or("");
  out.city = m.city.value_or("");
  out.state = m.state.value_or("");
  out.country = m.country.value_or("");
  out.title = m.title.value_or("");
  out.caption = m.description.value_or("");
  out.alt_text = m.alt_text.value_or("");
  out.extended_description = m.extended_description.value_or("");
  out.copyright = m.copyright.value_or("");
  out.usage_terms = m.usage_terms.value_or("");
  out.copyright_url = m.web_statement.value_or("");
  out.creator = m.creator.value_or("");
  if (m.marked) {
    out.copyright_status = *m.marked ? catalog::model::CopyrightStatus::Copyrighted
                                     : catalog::model::CopyrightStatus::PublicDomain;
  }
  out.keywords = catalog::keywords::from_file(m.keywords, m.hierarchical_subjects);
  out.regions = m.regions;
  out.focus = m.focus;
  return out;
}

std::expected<std::string, std::string> preview_reason(Bytes bytes, const raw::RawError& error) {
  if (error.kind() == raw::RawError::Kind::Unsupported) return std::string(error.text());
  if (raw::probe(bytes) == raw::RawFormat::Cr3) return "CR3 " + error.message();
  if (error.kind() == raw::RawError::Kind::NotRaw) return std::unexpected(error.message());
  return error.message();
}

ProbeResult probe_bytes(std::string_view path, Bytes bytes) {
  return probe_bytes(path, bytes, preview::hash_bytes(bytes).to_string());
}

ProbeResult probe_bytes(std::string_view path, Bytes bytes, std::string content_hash) {
  ProbeInfo info;
  info.content_hash = std::move(content_hash);
  info.file_size = bytes.size();
  const meta::Metadata metadata = meta::extract(bytes);
  info.meta = meta_block(metadata);
  if (metadata.captured) info.captured = metadata.captured->to_iso();

  const std::optional<raw::RawFormat> raw_format = raw::probe(bytes);
  if (!raw_format) {
    const std::optional<codecs::Format> format = codecs::sniff::sniff(bytes);
    if (!format) return std::unexpected(std::string("unrecognized file format"));
    if (*format == codecs::Format::RawTiffLike || *format == codecs::Format::RawOther) {
      return std::unexpected(base::format("{} files can't be opened: {}", codecs::format_name(*format),
                                         kCameraRawReason));
    }
    if (*format == codecs::Format::Avif) {
      return std::unexpected(base::format("{} files can't be opened: {}", codecs::format_name(*format), kAvifReason));
    }
    auto header = codecs::read_header(bytes);
    if (!header) return std::unexpected(header.error().message());
    const auto o = exif_orientation_or(header->orientation, geom::Orientation::Normal);
    std::tie(info.width, info.height) = displayed(header->width, header->height, o);
    info.kind = MediaKind::Image;
    info.format = image_format_label(path, *format);
    return info;
  }

  info.kind = MediaKind::Raw;
  info.format = ext_upper(path);
  auto header = raw::probe_info(bytes);
  if (header) {
    const auto [w, h] = header->developed_size();
    std::tie(info.width, info.height) = displayed(w, h, header->orientation);
    info.as_shot_wb = as_shot_of(*header);
    auto lens = lens_profiles::for_raw(*header, metadata);
    if (lens && lens_finite(*lens)) info.embedded_lens = std::move(lens);
    info.xmp = meta::container::embedded(bytes).xmp;
    return info;
  }
  auto reason = preview_reason(bytes, header.error());
  if (!reason) return std::unexpected(reason.error());
  auto size = preview_only_size(bytes, *raw_format, metadata, *reason);
  if (!size) return std::unexpected(size.error());
  std::tie(info.width, info.height) = *size;
  info.preview_only = *reason;
  info.xmp = meta::container::embedded(bytes).xmp;
  return info;
}

}  // namespace osprane::engine::files

template <>
struct osprane::json::Describe<osprane::engine::files::ProbeInfo> {
  using T = osprane::engine::files::ProbeInfo;
  static constexpr std::string_view name = "ProbeInfo";
  static constexpr auto fields = std::make_tuple(
      field("format", &T::format), field("width", &T::width), field("height", &T::height), field("kind", &T::kind),
      field("file_size", &T::file_size), field("captured", &T::captured).skip_if_none(),
      field("modified", &T::modified).skip_if_none(), field("content_hash", &T::content_hash).skip_if_none(),
      field("as_shot_wb", &T::as_shot_wb).skip_if_none(), field("preview_only", &T::preview_only).skip_if_none(),
      field("embedded_lens", &T::embedded_lens).skip_if_none(), field("xmp", &T::xmp).skip_if_none(),
      field("meta", &T::meta));
};

OSPRANE_JSON_DEFINE(osprane::engine::files::ProbeInfo);
