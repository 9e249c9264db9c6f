#include "lensdb/lens_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/numbers.h"
#include "base/text.h"
#include "lensdb/xml_tree.h"

namespace osprane::lensdb {
namespace {

constexpr double kMinCropFactor = 0.05;
constexpr double kMaxCropFactor = 20.0;
constexpr double kDefaultCropFactor = 1.0;
constexpr double kDefaultAspectRatio = 1.5;
constexpr double kMaxAspectRatio = 10.0;
// Focal lengths, apertures and distances are taken only below this.
constexpr double kMaxMeasure = 1'000'000.0;
constexpr double kDefaultVignettingDistance = 1000.0;

std::string_view trimmed(std::string_view text) { return base::trim_white_space(text); }

std::optional<double> number(std::string_view text) {
  auto value = base::parse_decimal(trimmed(text));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return number(*text);
}

// A focal length, aperture or distance: greater than 0, below a million.
std::optional<double> measure(std::optional<std::string_view> text) {
  auto value = number(text);
  if (!value || !(*value > 0.0) || !(*value < kMaxMeasure)) return std::nullopt;
  return value;
}

std::optional<double> crop_factor_of(std::optional<std::string_view> text) {
  auto value = number(text);
  if (!value || *value < kMinCropFactor || *value > kMaxCropFactor) return std::nullopt;
  return value;
}

// The trimmed text of the first child with that name; empty when absent.
std::string first_text(const xml::Node& node, std::string_view name) {
  const xml::Node* child = node.first(name);
  return child ? std::string(trimmed(child->text)) : std::string();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

double attr_or(const xml::Node& node, std::string_view name, double fallback) {
  return number(node.attr(name)).value_or(fallback);
}

// One child of a calibration, added to the profile when usable.
void add_entry(Profile& profile, const xml::Node& entry) {
  const auto focal = measure(entry.attr("focal"));
  if (!focal) return;
  const auto model_name = entry.attr("model");
  if (!model_name) return;
  if (entry.name == "distortion") {
    if (*model_name == "poly3") {
      profile.distortion.emplace_back(*focal, model::Poly3{attr_or(entry, "k1", 0.0)});
    } else if (*model_name == "poly5") {
      profile.distortion.emplace_back(*focal, model::Poly5{attr_or(entry, "k1", 0.0), attr_or(entry, "k2", 0.0)});
    } else if (*model_name == "ptlens") {
      profile.distortion.emplace_back(
          *focal, model::PtLens{attr_or(entry, "a", 0.0), attr_or(entry, "b", 0.0), attr_or(entry, "c", 0.0)});
    }
  } else if (entry.name == "tca") {
    if (*model_name == "linear") {
      profile.tca.emplace_back(*focal, model::TcaLinear{attr_or(entry, "kr", 1.0), attr_or(entry, "kb", 1.0)});
    } else if (*model_name == "poly3") {
      profile.tca.emplace_back(
          *focal, model::TcaPoly3{attr_or(entry, "vr", 1.0), attr_or(entry, "vb", 1.0), attr_or(entry, "cr", 0.0),
                                  attr_or(entry, "cb", 0.0), attr_or(entry, "br", 0.0), attr_or(entry, "bb", 0.0)});
    }
  } else if (entry.name == "vignetting") {
    if (*model_name != "pa") return;
    const auto aperture = measure(entry.attr("aperture"));
    if (!aperture) return;
    profile.vignetting.push_back(VignettingPoint{
        .focal = *focal,
        .aperture = *aperture,
        .distance = measure(entry.attr("distance")).value_or(kDefaultVignettingDistance),
        .k1 = attr_or(entry, "k1", 0.0),
        .k2 = attr_or(entry, "k2", 0.0),
        .k3 = attr_or(entry, "k3", 0.0),
    });
  }
}

template <class Entry>
void sort_by_focal(std::vector<std::pair<double, Entry>>& entries) {
  std::ranges::stable_sort(entries,
                           [](const auto& a, const auto& b) { return base::total_order_less(a.first, b.first); });
}

// Reads a whole file of at most kMaxFileBytes. Opened without blocking, so
// a pipe or device that happens to be named like a database file cannot
// stall loading.
std::expected<std::string, Error> read_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(Error::io(std::system_category().message(errno)));
  if (info.st_size > static_cast<off_t>(kMaxFileBytes)) return std::unexpected(Error::too_large());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(Error::io(std::system_category().message(errno)));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file grew since it was examined; read on up to one byte past the
      // limit to tell.
      if (bytes.size() > kMaxFileBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 4096, kMaxFileBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return std::unexpected(Error::io(std::system_category().message(saved)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (filled > kMaxFileBytes) return std::unexpected(Error::too_large());
  bytes.resize(filled);
  return bytes;
}

bool has_xml_extension(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ignoring_ascii_case(std::string_view(file_name).substr(dot + 1), "xml");
}

}  // namespace

std::optional<std::filesystem::path> database_folder() {
  const char* value = std::getenv(kFolderVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<double> aspect_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trimmed(*text);
  std::optional<double> value;
  if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) {
    const auto left = base::parse_decimal(trimmed(t.substr(0, colon)));
    const auto right = base::parse_decimal(trimmed(t.substr(colon + 1)));
    if (!left || !right) return std::nullopt;
    value = *left / *right;
  } else {
    value = base::parse_decimal(t);
    if (!value) return std::nullopt;
  }
  double ratio = *value;
  if (ratio < 1.0) ratio = 1.0 / ratio;
  if (!std::isfinite(ratio) || ratio < 1.0 || ratio > kMaxAspectRatio) return std::nullopt;
  return ratio;
}

std::optional<Camera> camera(const xml::Node& node) {
  Camera c;
  c.maker = first_text(node, "maker");
  if (c.maker.empty()) return std::nullopt;
  c.model = first_text(node, "model");
  if (c.model.empty()) return std::nullopt;
  c.mount = first_text(node, "mount");
  const xml::Node* crop = node.first("cropfactor");
  c.crop_factor = crop ? crop_factor_of(crop->text).value_or(kDefaultCropFactor) : kDefaultCropFactor;
  return c;
}

std::vector<Profile> lens(const xml::Node& node) {
  std::vector<Profile> out;
  const std::string maker = first_text(node, "maker");
  if (maker.empty()) return out;
  std::vector<std::string> models;
  for (const xml::Node& m : node.kids("model")) {
    const std::string_view name = trimmed(m.text);
    if (!name.empty()) models.emplace_back(name);
  }
  if (models.empty()) return out;
  const xml::Node* crop = node.first("cropfactor");
  const double lens_crop = crop ? crop_factor_of(crop->text).value_or(kDefaultCropFactor) : kDefaultCropFactor;
  const std::string aspect_text = first_text(node, "aspect-ratio");
  const double lens_aspect =
      (aspect_text.empty() ? std::nullopt : aspect_of(aspect_text)).value_or(kDefaultAspectRatio);
  const std::string type = first_text(node, "type");
  const bool rectilinear = type.empty() || equals_ignoring_ascii_case(type, "rectilinear");
  std::vector<std::string> mounts;
  for (const xml::Node& m : node.kids("mount")) {
    const std::string_view name = trimmed(m.text);
    if (!name.empty()) mounts.emplace_back(name);
  }

  for (const xml::Node& calibration : node.kids("calibration")) {
    Profile p;
    p.crop_factor = crop_factor_of(calibration.attr("cropfactor")).value_or(lens_crop);
    p.aspect_ratio = aspect_of(calibration.attr("aspect-ratio")).value_or(lens_aspect);
    p.rectilinear = rectilinear;
    for (const xml::Node& entry : calibration.children) add_entry(p, entry);
    if (p.distortion.empty() && p.tca.empty() && p.vignetting.empty()) continue;
    sort_by_focal(p.distortion);
    sort_by_focal(p.tca);
    p.maker = maker;
    p.models = models;
    p.mounts = mounts;
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<LensDb, Error> LensDb::parse(std::string_view text) {
  auto root = xml::parse(text);
  if (!root) return std::unexpected(root.error());
  const xml::Node* database = root->first("lensdatabase");
  if (!database) return std::unexpected(Error::xml("no <lensdatabase> element"));
  LensDb db;
  for (const xml::Node& child : database->children) {
    if (child.name == "camera") {
      if (auto c = camera(child)) db.cameras.push_back(std::move(*c));
    } else if (child.name == "lens") {
      for (Profile& p : lens(child)) db.profiles.push_back(std::move(p));
    }
  }
  return db;
}

std::expected<Loaded, Error> LensDb::load_dir(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Error::io(folder.string() + ": " + ec.message()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (has_xml_extension(name)) names.push_back(name);
  }
  // Within one folder, path order is the byte order of the file names.
  std::ranges::sort(names, base::ByteLess{});
  if (names.size() > kMaxFiles) names.resize(kMaxFiles);

  Loaded loaded;
  for (const std::string& name : names) {
    const std::string path = (folder / name).string();
    auto bytes = read_file(path);
    if (!bytes) {
      loaded.skipped.emplace_back(path, bytes.error());
      continue;
    }
    // Nearly every file is valid already; converting copies the whole text.
    auto db = parse(base::is_valid_utf8(*bytes) ? std::move(*bytes) : base::utf8_lossy(*bytes));
    if (!db) {
      loaded.skipped.emplace_back(path, db.error());
      continue;
    }
    std::ranges::move(db->cameras, std::back_inserter(loaded.db.cameras));
    std::ranges::move(db->profiles, std::back_inserter(loaded.db.profiles));
  }
  return loaded;
}

}  // namespace osprane::lensdb
