#include "engine/cmd/lut_profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "catalog/safe_file.h"
#include "engine/cmd/internal/looks_common.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/presets/preset_files.h"
#include "engine/session.h"
#include "engine/walk/walk.h"
#include "pipeline/lut.h"

namespace osprane::engine::cmd::lut_profiles {

namespace fs = std::filesystem;
namespace lut = pipeline::lut;

namespace {

struct LutCandidate {
  std::string name;
  std::string text;
  std::optional<std::string> folder;
};

std::string lut_stem(const fs::path& path) { return base::utf8_lossy(path.stem().string()); }

// Writes a new file in the private folder: never through a link, never
// over a file another process put there.
std::expected<void, std::string> lut_write_private(const fs::path& target, std::string_view bytes) {
  auto open_new = [&] { return ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); };
  int fd = open_new();
  if (fd < 0 && errno == EEXIST) {
    // An earlier copy of this process under the same id (the folder is
    // ours alone): replaced as the import replaces a kept copy.
    ::unlink(target.c_str());
    fd = open_new();
  }
  if (fd < 0) return std::unexpected(catalog::IoError::from_errno(errno).display());
  auto written = catalog::write_all_fd(fd, bytes);
  if (written) written = catalog::flush_to_disk(fd);
  ::close(fd);
  if (!written) {
    ::unlink(target.c_str());
    return std::unexpected(written.error().display());
  }
  return {};
}

void lut_add_failed(json::Value& failed, std::string name, std::string reason) {
  failed.push_back(looks_pair(std::move(name), std::move(reason)));
}

// The candidates of one given path, in order; failures go to `failed`.
void lut_collect(const std::string& given, std::vector<LutCandidate>& out, json::Value& failed) {
  const fs::path path(given);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    const walk::Filter cube_files = [](const fs::path& p) { return walk::lower_extension(p) == "cube"; };
    auto walked = walk::walk(path, std::nullopt, walk::kImportDepth, walk::kImportEntries, nullptr, cube_files);
    for (const auto& file : walked.files) {
      auto text = looks_read_capped(file, lut::MAX_CUBE_FILE_BYTES);
      if (text && !base::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
      if (!text) {
        lut_add_failed(failed, lut_stem(file), std::move(text.error()));
        continue;
      }
      out.push_back({lut_stem(file), std::move(*text), base::utf8_lossy(file.parent_path().filename().string())});
    }
    return;
  }
  if (walk::lower_extension(path) == "zip") {
    auto bytes = looks_read_capped(path, kLooksZipLimit);
    if (!bytes) {
      lut_add_failed(failed, lut_stem(path), std::move(bytes.error()));
      return;
    }
    auto entries = looks_zip_entries(*bytes);
    if (!entries) return;
    for (auto& [name, data] : *entries) {
      if (!base::to_lower(name).ends_with(".cube")) continue;
      const fs::path entry(name);
      const std::string parent = entry.parent_path().filename().string();
      out.push_back({base::utf8_lossy(entry.stem().string()), base::utf8_lossy(data),
                     parent.empty() ? lut_stem(path) : base::utf8_lossy(parent)});
    }
    return;
  }
  auto text = looks_read_capped(path, lut::MAX_CUBE_FILE_BYTES);
  if (text && !base::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text) {
    lut_add_failed(failed, lut_stem(path), std::move(text.error()));
    return;
  }
  out.push_back({lut_stem(path), std::move(*text), std::nullopt});
}

bool lut_id_taken(const Session& session, std::string_view id) {
  return std::any_of(session.lut_profiles.begin(), session.lut_profiles.end(),
                     [&](const auto& p) { return p.id == id; });
}

CommandResult lut_import_command(Session& session, const json::Value& params) {
  std::vector<std::string> paths;
  if (const auto* given = params.is_object() ? params.find("paths") : nullptr; given && given->is_array()) {
    for (const auto& p : *given->if_array()) {
      if (const auto* text = p.if_string()) paths.push_back(*text);
    }
  }
  if (paths.empty()) return std::unexpected(bad("", "no paths"));

  const auto folder = profiles_folder(session);
  if (folder) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return std::unexpected(bad("", folder->string() + ": " + ec.message()));
  }

  json::Value failed = json::Value::array();
  std::vector<LutCandidate> candidates;
  for (const auto& p : paths) lut_collect(p, candidates, failed);

  json::Value imported = json::Value::array();
  for (auto& candidate : candidates) {
    auto parsed = lut::Lut3d::parse_cube(candidate.text);
    if (!parsed) {
      lut_add_failed(failed, candidate.name, parsed.error().message);
      continue;
    }
    std::string name = candidate.name;
    if (parsed->title && !base::trim_white_space(*parsed->title).empty()) name = *parsed->title;
    std::string group = looks_group_from_dir(candidate.folder.value_or("")).value_or("Imported");
    const std::string base_slug = presets::slug(group + "-" + name);
    std::string id = "lut:" + base_slug;
    for (std::uint64_t n = 2; lut_id_taken(session, id); ++n) id = "lut:" + base_slug + "-" + std::to_string(n);
    const std::string stem = id.substr(4);

    fs::path target;
    std::expected<void, std::string> written;
    if (folder) {
      target = *folder / (stem + ".cube");
      written = looks_write_file(target, candidate.text);
      if (!written) return std::unexpected(bad("", std::move(written.error())));
    } else {
      auto own = private_folder();
      if (!own) return std::unexpected(bad("", "cannot make a private folder for imported profiles"));
      target = *own / ("osprane-" + stem + ".cube");
      written = lut_write_private(target, candidate.text);
      if (!written) return std::unexpected(bad("", std::move(written.error())));
    }
    lut::register_profile(id, std::make_shared<const lut::Lut3d>(std::move(*parsed)));
    session.lut_profiles.push_back({id, name, group, target.string()});
    json::Value item = json::Value::object();
    item.insert("id", id);
    item.insert("name", name);
    item.insert("group", group);
    imported.push_back(std::move(item));
  }
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  looks_refresh_profile_refs(session);
  json::Value out = json::Value::object();
  out.insert("failed", std::move(failed));
  out.insert("imported", std::move(imported));
  return out;
}

CommandResult lut_delete_command(Session& session, const json::Value& params) {
  auto id = str_param(params, "id");
  if (!id) return std::unexpected(bad("", "missing id"));
  auto& list = session.lut_profiles;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == *id; });
  if (it == list.end()) return std::unexpected(bad("", "no imported profile `" + *id + "`"));
  const profiles::LutProfile removed = *it;
  list.erase(it);
  if (auto folder = profiles_folder(session)) {
    if (auto copy = deletable_copy(removed.file, *folder)) {
      std::error_code ec;
      fs::remove(*copy, ec);  // a copy already gone is no failure
    }
  }
  lut::unregister_profile(removed.id);
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  looks_refresh_profile_refs(session);
  json::Value out = json::Value::object();
  out.insert("deleted", *id);
  return out;
}

}  // namespace

std::optional<fs::path> profiles_folder(const Session& session) {
  if (!session.library || !session.library->caches) return std::nullopt;
  return session.library->dir / "Profiles";
}

std::optional<fs::path> private_folder() {
  static std::mutex lock;
  static std::optional<fs::path> made;
  std::lock_guard guard(lock);
  if (made) {
    struct stat st {};
    // Still ours and still a folder (a cleaner may have removed it).
    if (::lstat(made->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return made;
    made.reset();
  }
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "osprane-profiles-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  ::chmod(pattern.c_str(), 0700);
  made = fs::path(pattern);
  return made;
}

std::optional<fs::path> deletable_copy(const fs::path& file, const fs::path& profiles) {
  const fs::path normal = file.lexically_normal();
  for (const auto& part : normal) {
    if (part == "..") return std::nullopt;
  }
  if (!normal.has_filename() || walk::lower_extension(normal) != "cube") return std::nullopt;
  std::error_code ec;
  const fs::path parent = fs::canonical(normal.parent_path(), ec);
  if (ec) return std::nullopt;
  const fs::path folder = fs::canonical(profiles, ec);
  if (ec || parent != folder) return std::nullopt;
  struct stat st {};
  fs::path inside = parent / normal.filename();
  if (::lstat(inside.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return inside;
}

void register_all(Session& session) {
  for (const auto& profile : session.lut_profiles) {
    auto text = looks_read_capped(profile.file, lut::MAX_CUBE_FILE_BYTES - 1);
    if (!text || !base::is_valid_utf8(*text)) continue;
    auto parsed = lut::Lut3d::parse_cube(*text);
    if (!parsed) continue;
    lut::register_profile(profile.id, std::make_shared<const lut::Lut3d>(std::move(*parsed)));
  }
}

}  // namespace osprane::engine::cmd::lut_profiles

namespace osprane::engine::cmd {

void bind_lut_profiles(Binder& binder) {
  using namespace lut_profiles;
  binder.bind("profile.import", lut_import_command);
  binder.bind("profile.deleteImported", lut_delete_command);
}

}  // namespace osprane::engine::cmd
