#include "engine/export/export_metadata.h"

#include <string_view>

namespace osprane::engine::exporting {

namespace {

// Blank texts are left out; others are copied exactly, spaces included.
std::optional<std::string> meta_text(const std::string& text) {
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

std::optional<meta::Metadata> export_metadata(const catalog::model::Photo& photo, const catalog::Catalog& catalog,
                                              const ExportOptions& options) {
  using catalog::model::CopyrightStatus;
  const auto& m = photo.meta;
  meta::Metadata out;
  out.creator = meta_text(m.creator);
  out.copyright = meta_text(m.copyright);
  out.usage_terms = meta_text(m.usage_terms);
  out.web_statement = meta_text(m.copyright_url);
  if (m.copyright_status == CopyrightStatus::Copyrighted) out.marked = true;
  if (m.copyright_status == CopyrightStatus::PublicDomain) out.marked = false;
  out.software = "Pellora";
  if (options.metadata == MetadataPolicy::None) return std::nullopt;
  if (options.metadata == MetadataPolicy::Copyright) return out;

  out.title = meta_text(m.title);
  out.description = meta_text(m.caption);
  out.alt_text = meta_text(m.alt_text);
  out.extended_description = meta_text(m.extended_description);
  if (!options.remove_location) {
    out.location = meta_text(m.location);
    out.city = meta_text(m.city);
    out.state = meta_text(m.state);
    out.country = meta_text(m.country);
  }
  auto keywords = catalog.export_keywords(m.keywords);
  out.keywords = std::move(keywords.flat);
  out.hierarchical_subjects = std::move(keywords.hierarchical);
  if (photo.captured) out.captured = meta::DateTime::parse_iso(*photo.captured);
  if (photo.rating != 0) out.rating = static_cast<std::int8_t>(photo.rating);
  out.orientation = geom::Orientation::Normal;
  if (!options.remove_location && m.gps) out.gps = meta::Gps{m.gps->first, m.gps->second, std::nullopt};

  if (options.metadata == MetadataPolicy::All) {
    out.model = meta_text(m.camera);
    out.lens_model = meta_text(m.lens);
    if (m.aperture) out.f_number = *m.aperture;
    if (m.focal_mm) out.focal_length = *m.focal_mm;
    out.iso = m.iso;
    out.exposure_time = catalog::model::parse_shutter_seconds(m.shutter);
  }
  return out;
}

}  // namespace osprane::engine::exporting
