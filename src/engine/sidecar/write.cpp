#include "engine/sidecar/write.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "engine/sidecar/read.h"
#include "meta/datetime.h"
#include "meta/xmp.h"
#include "meta/xmp_merge.h"

namespace osprane::engine::sidecar {

namespace {

using catalog::IoError;
using catalog::IoKind;
using catalog::model::CopyrightStatus;
using catalog::model::Flag;

// The product name other programs show as the sidecar's writer.
constexpr std::string_view kCreatorTool = "Pellora";

// Backups tried per stamp: "{name}.bak-{stamp}", then "-1" to "-999".
constexpr int kBackupNames = 1000;

// A text worth writing: one with a character other than white space. The
// text itself goes out untrimmed.
std::optional<std::string> shown(const std::string& text) {
  const std::string_view check = base::is_valid_utf8(text) ? base::trim_white_space(text) : std::string_view(text);
  if (check.empty()) return std::nullopt;
  return text;
}

bool blank(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
}

std::string stamp_of(std::string_view now) {
  std::string out;
  for (char c : now) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out.push_back(c);
  }
  return out;
}

catalog::IoResult<std::filesystem::path> keep_copy(const std::filesystem::path& path, std::string_view now,
                                                   const std::string& reason) {
  auto bytes = read_bounded(path, kMaxSidecarBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string base_name = base::utf8_lossy(path.filename().native());
  const std::filesystem::path folder = path.parent_path();
  const std::string first = base_name + ".bak-" + stamp_of(now);
  int next = 0;
  auto candidate = [&]() -> std::optional<std::filesystem::path> {
    if (next >= kBackupNames) return std::nullopt;
    const int n = next++;
    return folder / (n == 0 ? first : first + "-" + std::to_string(n));
  };
  auto written = catalog::write_new_unique(candidate, *bytes);
  if (!written) {
    if (next >= kBackupNames) return std::unexpected(IoError::custom(IoKind::Other, "no free backup name"));
    return std::unexpected(std::move(written.error()));
  }
  base::log_warn(kLogTarget, base::format("{}: not readable as XMP ({}); kept a copy as {} before replacing it",
                                          path.native(), reason, written->native()));
  return std::move(*written);
}

}  // namespace

std::string sidecar_packet_with(const catalog::model::Photo& photo, const catalog::Catalog& catalog,
                                bool omit_location) {
  const catalog::model::Meta& m = photo.meta;
  meta::Metadata record;
  record.software = std::string(kCreatorTool);
  record.title = shown(m.title);
  record.description = shown(m.caption);
  record.alt_text = shown(m.alt_text);
  record.extended_description = shown(m.extended_description);
  record.location = shown(m.location);
  record.city = shown(m.city);
  record.state = shown(m.state);
  record.country = shown(m.country);
  record.copyright = shown(m.copyright);
  record.usage_terms = shown(m.usage_terms);
  record.web_statement = shown(m.copyright_url);
  record.creator = shown(m.creator);
  record.keywords = m.keywords;
  if (m.copyright_status != CopyrightStatus::Unknown) {
    record.marked = m.copyright_status == CopyrightStatus::Copyrighted;
  }
  record.rating = static_cast<std::int8_t>(std::min<int>(photo.rating, 5));
  if (photo.label) record.label = catalog.label_name(*photo.label);
  if (photo.captured) record.captured = meta::DateTime::parse_iso(*photo.captured);
  if (m.gps) record.gps = meta::Gps{m.gps->first, m.gps->second, std::nullopt};
  if (omit_location) {
    record.location.reset();
    record.city.reset();
    record.state.reset();
    record.country.reset();
    record.gps.reset();
  }
  meta::xmp::OwnProperties own;
  own.emplace_back("settings", photo.develop->to_json_text());
  own.emplace_back("flag", std::string(catalog::model::json_name(photo.flag)));
  if (!omit_location && shown(m.location)) own.emplace_back("location", m.location);
  return meta::xmp::write_xmp_qv(record, own);
}

catalog::IoResult<SidecarContents> sidecar_contents(const std::filesystem::path& path, std::string packet,
                                                    std::string_view now) {
  auto existing = read_bounded(path, kMaxSidecarBytes);
  if (!existing) {
    if (existing.error().kind == IoKind::NotFound) return SidecarContents{std::move(packet), false, std::nullopt};
    return std::unexpected(std::move(existing.error()));
  }
  if (blank(*existing)) return SidecarContents{std::move(packet), false, std::nullopt};
  std::string reason;
  if (base::is_valid_utf8(*existing)) {
    auto merged = meta::xmp_merge::merge_xmp(*existing, packet, meta::xmp_merge::MergePolicy::sidecar());
    if (merged) return SidecarContents{std::move(*merged), true, std::nullopt};
    reason = merged.error().display();
  } else {
    reason = "stream did not contain valid UTF-8";
  }
  auto backup = keep_copy(path, now, reason);
  if (!backup) return std::unexpected(std::move(backup.error()));
  return SidecarContents{std::move(packet), false, std::move(*backup)};
}

}  // namespace osprane::engine::sidecar
