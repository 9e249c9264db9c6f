#include "engine/sidecar/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/keyword_list.h"
#include "engine/interchange/crs.h"
#include "meta/container.h"
#include "meta/xmp.h"

namespace osprane::engine::sidecar {

namespace {

using catalog::IoError;
using import::ImportUprightMode;
using import::ImportWarning;
using import::ImportWarningCode;

// Profiles every raw developer has an equivalent of: naming them is no
// reason to warn.
constexpr std::string_view kStandardProfiles[] = {"Adobe Color", "Adobe Standard"};

// Properties that describe the upright transform the packet saved; the
// upright warning covers them, so they are not listed as unmapped too.
bool upright_bookkeeping(std::string_view name) {
  return name == "CameraProfile" || name == "UprightVersion" || name == "UprightCenterNormX" ||
         name == "UprightCenterNormY" || name == "UprightTransformCount" || name.starts_with("UprightTransform_");
}

ImportUprightMode upright_mode(const crs::PropertyTable& props) {
  const auto it = props.find("crs:PerspectiveUpright");
  if (it == props.end() || it->second.empty()) return ImportUprightMode::Unknown;
  const std::string& value = it->second.front();
  if (value.size() != 1 || value[0] < '0' || value[0] > '5') return ImportUprightMode::Unknown;
  return static_cast<ImportUprightMode>(value[0] - '0');
}

void read_camera_raw(const meta::xmp::XmpData& packet, int wb_mode, SidecarData& data) {
  // The proportions of a photo are not known here; merging refits radial
  // masks placed for 3:2 to the photo's real ones.
  constexpr double kAssumedAspect = 1.5;
  crs::PartialReport report = crs::to_partial_report(packet.props, &packet.values, wb_mode, kAssumedAspect);
  const json::Value::Object* sections = report.settings.if_object();
  if (sections != nullptr && !sections->empty()) {
    data.develop = DevelopPatch{DevelopPatch::Partial{std::move(report.settings)}};
  }
  if (auto profile = crs::camera_profile_name(packet.props)) {
    const std::string_view name = base::trim_white_space(*profile);
    if (std::find(std::begin(kStandardProfiles), std::end(kStandardProfiles), name) == std::end(kStandardProfiles)) {
      // The untrimmed value, as the packet names it.
      const auto& values = packet.props.find("crs:CameraProfile")->second;
      data.warnings.push_back(ImportWarning{{}, ImportWarningCode::CameraProfile, values.front(), {}, {}});
    }
  }
  if (crs::has_saved_upright_transform(packet.props)) {
    data.warnings.push_back(ImportWarning{{}, ImportWarningCode::UprightGeometry, {}, upright_mode(packet.props), {}});
  }
  std::vector<std::string> unmapped;
  for (std::string& name : report.skipped) {
    if (!upright_bookkeeping(name)) unmapped.push_back(std::move(name));
  }
  if (!unmapped.empty()) {
    data.warnings.push_back(ImportWarning{{}, ImportWarningCode::UnmappedXmp, {}, {}, std::move(unmapped)});
  }
}

const std::string* own_property(const meta::xmp::XmpData& packet, std::string_view name) {
  static const std::string kEmpty;
  const auto it = packet.props.find(name);
  if (it == packet.props.end()) return nullptr;
  return it->second.empty() ? &kEmpty : &it->second.front();
}

}  // namespace

std::expected<std::string, IoError> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  int fd = -1;
  do {
    // Non-blocking, so that a pipe named like a sidecar cannot hold us.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_errno(EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(IoError::from_errno(EFBIG));
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // The size may change while we read; read until the end, never past the
  // limit.
  for (;;) {
    if (have == out.size()) {
      if (out.size() > limit) return std::unexpected(IoError::from_errno(EFBIG));
      out.resize(std::min(limit + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return std::unexpected(IoError::from_errno(EFBIG));
  out.resize(have);
  return out;
}

std::optional<Packet> read_packet(const std::filesystem::path& original, bool embedded, SidecarNaming naming) {
  if (auto found = find_sidecar(original, naming)) {
    auto text = read_bounded(*found, kMaxSidecarBytes);
    if (text && base::is_valid_utf8(*text)) return Packet{std::move(*text), std::move(*found)};
  }
  if (!embedded) return std::nullopt;
  auto bytes = read_bounded(original, std::numeric_limits<std::size_t>::max() / 2);
  if (!bytes) return std::nullopt;
  auto blocks = meta::container::embedded(
      io::Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!blocks.xmp) return std::nullopt;
  return Packet{std::move(*blocks.xmp), original};
}

int wb_mode_of(const catalog::model::Photo& photo) {
  if (photo.kind != catalog::model::MediaKind::Raw || photo.preview_only) return 1;
  return catalog::model::relative_wb_camera(photo.format, photo.meta.camera) ? 3 : 2;
}

std::expected<SidecarData, std::string> parse_sidecar(std::string_view text, int wb_mode) {
  auto parsed = meta::xmp::parse_xmp(text);
  if (!parsed) return std::unexpected(parsed.error().display());
  const meta::xmp::XmpData& packet = *parsed;
  const meta::Metadata& meta = packet.meta;
  SidecarData data;
  data.title = meta.title;
  data.caption = meta.description;
  data.copyright = meta.copyright;
  data.usage_terms = meta.usage_terms;
  data.copyright_url = meta.web_statement;
  data.creator = meta.creator;
  if (const std::string* location = own_property(packet, "qv:location")) {
    data.location = *location;
  } else {
    data.location = meta.location;
  }
  data.city = meta.city;
  data.state = meta.state;
  data.country = meta.country;
  data.alt_text = meta.alt_text;
  data.extended_description = meta.extended_description;
  if (!meta.keywords.empty() || !meta.hierarchical_subjects.empty()) {
    data.keywords = catalog::keywords::from_file(meta.keywords, meta.hierarchical_subjects);
  }
  if (packet.values.contains("mwg-rs:Regions")) data.regions = meta.regions;
  if (meta.captured) data.captured = meta.captured->to_iso();
  if (meta.rating) {
    if (*meta.rating < 0) {
      data.rating = 0;
      data.flag = catalog::model::Flag::Reject;
    } else {
      data.rating = static_cast<std::uint8_t>(std::min<int>(*meta.rating, 5));
    }
  }
  if (const std::string* flag = own_property(packet, "qv:flag")) {
    if (auto parsed_flag = catalog::model::parse_flag(*flag)) data.flag = *parsed_flag;
  }
  data.copyright_marked = meta.marked;
  if (meta.label) {
    const std::string_view name =
        base::is_valid_utf8(*meta.label) ? base::trim_white_space(*meta.label) : std::string_view(*meta.label);
    data.label = LabelState(std::in_place, catalog::model::parse_color_label(name));
    data.label_name = std::string(name);
  }
  if (packet.settings) {
    if (auto settings = develop::settings::DevelopSettings::read_json_text(*packet.settings)) {
      data.develop = DevelopPatch{DevelopPatch::Full{std::move(*settings)}};
      return data;
    }
  }
  if (crs::has_adjustments(packet.props)) read_camera_raw(packet, wb_mode, data);
  return data;
}

SidecarData SidecarData::resolve_label(SidecarData data, const catalog::Catalog& catalog) {
  if (!data.label_name) return data;
  if (data.label_name->empty()) {
    data.label = LabelState(std::in_place, std::nullopt);
  } else {
    data.label = LabelState(std::in_place, catalog.label_from_name(*data.label_name));
  }
  return data;
}

}  // namespace osprane::engine::sidecar
