#include "engine/rename/plan.h"

#include <filesystem>
#include <set>
#include <unordered_set>

#include "base/text.h"
#include "engine/rename/move_fs.h"
#include "engine/rename/templates.h"

namespace osprane::engine::rename {

namespace {

std::string candidate_name(std::string_view base, std::string_view ext, std::uint64_t k) {
  std::string name(base);
  if (k > 0) name += "-" + std::to_string(k);
  if (!ext.empty()) {
    name += '.';
    name += ext;
  }
  return name;
}

}  // namespace

json::Value to_json(const RenamePlan& plan) {
  json::Value out = json::Value::object();
  out.insert("from", plan.from);
  if (plan.from_path) out.insert("from_path", *plan.from_path);
  out.insert("id", plan.id);
  out.insert("to", plan.to);
  if (plan.to_path) out.insert("to_path", *plan.to_path);
  return out;
}

json::Value to_json(const std::vector<RenamePlan>& plans) {
  json::Value out = json::Value::array();
  for (const RenamePlan& plan : plans) out.push_back(to_json(plan));
  return out;
}

std::vector<catalog::model::PhotoPtr> rename_photos(const catalog::Catalog& catalog,
                                                    const std::vector<catalog::model::PhotoId>& ids) {
  std::vector<catalog::model::PhotoPtr> out;
  std::set<std::string> seen;
  for (catalog::model::PhotoId id : ids) {
    auto photo = catalog.photo(id);
    if (!photo) continue;
    if (const std::string* path = photo->source.path(); path && !seen.insert(*path).second) continue;
    out.push_back(photo);
  }
  return out;
}

std::vector<RenamePlan> plan_rename_core(const std::vector<catalog::model::PhotoPtr>& photos, std::string_view tmpl,
                                         std::uint64_t start, const ExistsProbe& exists, const SameFileProbe& same_file) {
  std::vector<RenamePlan> plans;
  if (photos.empty()) return plans;
  std::unordered_set<std::string> claimed;
  const auto exists_path = [&](const fs::path& p) { return exists(p.string()); };
  const auto same_path = [&](const fs::path& a, const fs::path& b) { return same_file(a.string(), b.string()); };
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const catalog::model::Photo& photo = *photos[i];
    const std::string name = expand(tmpl, photo, start + i);
    const auto [base, ext] = split_name(name);
    RenamePlan plan{photo.file_name, {}, std::nullopt, std::nullopt, photo.id};
    const std::string* path = photo.source.path();
    if (!path) {
      for (std::uint64_t k = 0;; ++k) {
        std::string candidate = candidate_name(base, ext, k);
        if (claimed.insert("demo:" + base::to_lower(candidate)).second) {
          plan.to = std::move(candidate);
          break;
        }
      }
      plans.push_back(std::move(plan));
      continue;
    }
    const fs::path own(*path);
    const fs::path folder = own.parent_path();
    for (std::uint64_t k = 0;; ++k) {
      std::string candidate = candidate_name(base, ext, k);
      const fs::path candidate_path = folder / candidate;
      std::string key = base::to_lower(path_text(candidate_path));
      if (claimed.contains(key)) continue;
      const bool own_file = candidate_path == own || is_respelling_with(exists_path, same_path, own, candidate_path);
      if (!own_file && exists(candidate_path.string())) continue;
      claimed.insert(std::move(key));
      plan.to = std::move(candidate);
      plan.from_path = *path;
      plan.to_path = candidate_path.string();
      break;
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::vector<RenamePlan> plan_rename_photos(const std::vector<catalog::model::PhotoPtr>& photos, std::string_view tmpl,
                                           std::uint64_t start, const std::function<bool(const std::string&)>& taken) {
  RealFs real;
  return plan_rename_core(
      photos, tmpl, start, [&](const std::string& p) { return taken(base::utf8_lossy(p)); },
      [&](const std::string& a, const std::string& b) { return real.same_file(a, b); });
}

}  // namespace osprane::engine::rename
