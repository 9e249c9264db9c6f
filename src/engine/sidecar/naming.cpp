#include "engine/sidecar/naming.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "catalog/catalog.h"

namespace osprane::engine::sidecar {

namespace {

using catalog::model::MediaKind;
using catalog::model::Photo;
using catalog::model::PhotoId;

constexpr std::array<std::string_view, 3> kXmpSpellings = {"xmp", "XMP", "Xmp"};

// Where the extension's dot sits in a path's bytes: after the last slash,
// not the file name's first byte; npos when the name has none.
std::size_t extension_dot(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= name) return std::string_view::npos;
  return dot;
}

std::string stem_text(std::string_view path) {
  const std::size_t dot = extension_dot(path);
  std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
  out += ".xmp";
  return out;
}

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string_view json_name(SidecarNaming naming) { return naming == SidecarNaming::Stem ? "stem" : "full"; }

SidecarCandidates::SidecarCandidates(const std::filesystem::path& original, SidecarNaming preferred)
    : whole_(original.native()), order_{preferred, preferred == SidecarNaming::Stem ? SidecarNaming::Full
                                                                                    : SidecarNaming::Stem} {
  const std::size_t dot = extension_dot(whole_);
  has_extension_ = dot != std::string::npos;
  without_extension_ = has_extension_ ? whole_.substr(0, dot) : whole_;
  if (has_extension_) {
    const std::string extension = base::utf8_lossy(std::string_view(whole_).substr(dot + 1));
    const std::string lower = base::to_lower(extension);
    if (lower != extension) respelled_.push_back(without_extension_ + "." + lower);
    const std::string upper = base::to_upper(extension);
    if (upper != extension) respelled_.push_back(without_extension_ + "." + upper);
  }
}

std::size_t SidecarCandidates::base_count(SidecarNaming naming) const {
  return naming == SidecarNaming::Stem ? 1 : 1 + respelled_.size();
}

std::filesystem::path SidecarCandidates::base(std::size_t index) const {
  // Every base ends in ".xmp"; the spelling loop swaps those three bytes.
  if (order_[naming_] == SidecarNaming::Stem) return without_extension_ + ".xmp";
  return (index == 0 ? whole_ : respelled_[index - 1]) + ".xmp";
}

std::optional<std::filesystem::path> SidecarCandidates::next() {
  while (naming_ < 2) {
    if (base_ < base_count(order_[naming_])) {
      std::string path = base(base_).native();
      path.replace(path.size() - 3, 3, kXmpSpellings[spelling_]);
      if (++spelling_ == kXmpSpellings.size()) {
        spelling_ = 0;
        ++base_;
      }
      return std::filesystem::path(std::move(path));
    }
    ++naming_;
    base_ = 0;
    spelling_ = 0;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> SidecarCandidates::rest() {
  std::vector<std::filesystem::path> out;
  while (auto p = next()) out.push_back(std::move(*p));
  return out;
}

SidecarCandidates sidecar_candidates(const std::filesystem::path& original, SidecarNaming preferred) {
  return SidecarCandidates(original, preferred);
}

std::optional<std::filesystem::path> find_sidecar(const std::filesystem::path& original, SidecarNaming preferred) {
  SidecarCandidates candidates(original, preferred);
  while (auto candidate = candidates.next()) {
    struct stat st {};
    if (::stat(candidate->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path stem_sidecar_path(const std::filesystem::path& original) {
  return stem_text(original.native());
}

std::filesystem::path full_sidecar_path(const std::filesystem::path& original) { return original.native() + ".xmp"; }

std::filesystem::path sidecar_path(const std::filesystem::path& original, SidecarNaming naming) {
  return naming == SidecarNaming::Stem ? stem_sidecar_path(original) : full_sidecar_path(original);
}

std::string stem_key(std::string_view original) {
  std::string text = stem_text(original);
  if (plain_ascii(text)) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  return base::to_lower(base::utf8_lossy(text));
}

StemOwners StemOwners::among(const catalog::Catalog& catalog, std::span<const PhotoId> ids) {
  std::unordered_set<std::string> wanted;
  for (PhotoId id : ids) {
    const auto photo = catalog.photo(id);
    if (!photo) continue;
    if (const std::string* path = photo->source.path()) wanted.insert(stem_key(*path));
  }
  if (wanted.empty()) return {};
  return where_wanted(catalog, wanted);
}

StemOwners StemOwners::where_wanted(const catalog::Catalog& catalog, const std::unordered_set<std::string>& wanted) {
  struct Seen {
    std::size_t count = 0;
    bool not_raw = true;
    std::string lower_path;
    PhotoId id = 0;
  };
  std::unordered_map<std::string, Seen> seen;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->copy_of) continue;
    const std::string* path = photo->source.path();
    if (path == nullptr) continue;
    std::string key = stem_key(*path);
    if (!wanted.contains(key)) continue;
    const bool not_raw = photo->kind != MediaKind::Raw;
    std::string lower = base::to_lower(base::utf8_lossy(*path));
    Seen& s = seen[std::move(key)];
    if (s.count == 0 || std::tie(not_raw, lower, id) < std::tie(s.not_raw, s.lower_path, s.id)) {
      s.not_raw = not_raw;
      s.lower_path = std::move(lower);
      s.id = id;
    }
    ++s.count;
  }
  StemOwners out;
  for (auto& [key, s] : seen) {
    if (s.count >= 2) out.owners_.emplace(key, s.id);
  }
  return out;
}

SidecarNaming StemOwners::naming(const Photo& photo, SidecarNaming preferred) const {
  if (preferred == SidecarNaming::Full) return SidecarNaming::Full;
  const std::string* path = photo.source.path();
  if (path == nullptr) return preferred;
  if (owners_.empty()) return SidecarNaming::Stem;
  const auto it = owners_.find(stem_key(*path));
  if (it == owners_.end() || it->second == photo.id) return SidecarNaming::Stem;
  return SidecarNaming::Full;
}

std::optional<PhotoId> StemOwners::owner(std::string_view key) const {
  const auto it = owners_.find(std::string(key));
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

std::vector<SidecarNaming> namings_in(const catalog::Catalog& catalog, SidecarNaming preferred,
                                      std::span<const PhotoId> ids) {
  if (preferred == SidecarNaming::Full) return std::vector<SidecarNaming>(ids.size(), SidecarNaming::Full);
  const StemOwners owners = StemOwners::among(catalog, ids);
  std::vector<SidecarNaming> out;
  out.reserve(ids.size());
  for (PhotoId id : ids) {
    const auto photo = catalog.photo(id);
    out.push_back(photo ? owners.naming(*photo, SidecarNaming::Stem) : SidecarNaming::Stem);
  }
  return out;
}

}  // namespace osprane::engine::sidecar
