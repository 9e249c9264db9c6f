#include "engine/cmd/missing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "engine/cmd/convert.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/import/scan.h"
#include "engine/media.h"
#include "engine/session.h"
#include "preview/hash.h"

namespace osprane::engine::cmd::missing {

namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::model::Photo;

// Content hashes are read in pieces of this size, so that a large file
// never sits in memory whole.
constexpr std::size_t kHashChunk = std::size_t{1} << 20;

// The size of a regular file (links followed); none for anything else, so
// that a pipe or a device under a photo's name is never offered as its
// original.
std::optional<std::uint64_t> missing_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string missing_name_key(const std::string& path) {
  const fs::path p(path);
  if (!p.has_filename()) return {};
  return base::to_lower(base::utf8_lossy(p.filename().native()));
}

// The part of a stored content hash before its first colon; none when empty.
std::optional<std::string> missing_hash_key(const std::optional<std::string>& hash) {
  if (!hash) return std::nullopt;
  std::string key = hash->substr(0, hash->find(':'));
  if (key.empty()) return std::nullopt;
  return key;
}

CommandResult missing_list_command(Session& session, const json::Value&) {
  json::Value out = json::Value::array();
  for (auto& [id, path] : missing_with(session.catalog, exists_on_disk)) {
    json::Value row = json::Value::object();
    row.insert("id", id);
    row.insert("path", std::move(path));
    out.push_back(std::move(row));
  }
  return out;
}

CommandResult missing_relink_command(Session& session, const json::Value& params) {
  std::optional<PhotoId> target;
  if (const json::Value* id = params.find("id"); id && id->if_u64()) target = *id->if_u64();
  if (!target) {
    const auto active = session.active();
    if (active && session.catalog.photos().contains(*active)) target = *active;
  }
  if (!target) return std::unexpected(bad("", "no photo (give `id`)"));
  const json::Value* path_value = params.find("path");
  if (!path_value || !path_value->if_string()) return std::unexpected(bad("", "missing `path`"));
  const std::string& given = *path_value->if_string();
  if (given.empty()) return std::unexpected(bad("", "cannot make an empty path absolute"));
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(given), ec);
  if (ec) return std::unexpected(bad("", ec.message()));
  if (!fs::is_regular_file(absolute, ec)) return std::unexpected(bad("", given + ": no such file"));
  const auto photo = session.catalog.photos().find(*target);
  if (photo == session.catalog.photos().end() || !photo->second->source.path()) {
    return std::unexpected(bad("", "only photos from files can be relinked"));
  }
  const std::string recorded = base::utf8_lossy(absolute.native());
  Op op = relink_op(*target, recorded);
  if (session.file_access) {
    // A file that cannot be probed is relinked all the same.
    const std::string paths[] = {recorded};
    auto probed = import::probe_paths(session, paths);
    if (!probed.empty() && probed.front()) {
      if (auto content = convert::content_op(*target, *photo->second, *probed.front())) {
        op = Op(catalog::ops::Batch{{std::move(op), std::move(*content)}});
      }
    }
  }
  if (auto done = session.commit("Relink Photo", std::move(op)); !done) return std::unexpected(done.error());
  if (session.media) session.media->forget(*target);
  json::Value out = json::Value::object();
  out.insert("id", *target);
  out.insert("path", recorded);
  return out;
}

CommandResult missing_find_command(Session& session, const json::Value& params) {
  if (const json::Value* found = params.find("found"); found && found->if_array()) {
    return commit_find(session, FindPlan::from_json(params));
  }
  const json::Value* folder = params.find("folder");
  if (!folder || !folder->if_string()) return std::unexpected(bad("", "missing `folder`"));
  auto plan = plan_find_missing(find_candidates(session.catalog), *folder->if_string());
  if (!plan) return std::unexpected(bad("", std::move(plan.error())));
  return commit_find(session, *plan);
}

}  // namespace

bool eligible(const Photo& photo) { return photo.source.path() && !photo.deleted && !photo.local; }

bool exists_on_disk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::pair<PhotoId, std::string>> missing_with(const catalog::Catalog& catalog,
                                                          const std::function<bool(const std::string&)>& exists) {
  std::vector<std::pair<PhotoId, std::string>> out;
  for (const auto& [id, photo] : catalog.photos()) {
    if (!eligible(*photo)) continue;
    const std::string& path = *photo->source.path();
    if (!exists(path)) out.emplace_back(id, path);
  }
  return out;
}

std::vector<std::string> candidates(const catalog::Catalog& catalog) {
  std::vector<std::string> out;
  for (const auto& [id, photo] : catalog.photos()) {
    if (eligible(*photo)) out.push_back(*photo->source.path());
  }
  return out;
}

Op relink_op(PhotoId id, const std::string& path) {
  const fs::path p(path);
  std::string file_name = p.has_filename() && p.filename() != ".." && p.filename() != "."
                              ? base::utf8_lossy(p.filename().native())
                              : path;
  return Op(catalog::ops::Relink{id, std::move(file_name), catalog::model::Source::file(path), std::nullopt});
}

json::Value FindPlan::to_json() const {
  json::Value out = json::Value::object();
  json::Value found_rows = json::Value::array();
  for (const auto& f : found) {
    json::Value row = json::Value::object();
    row.insert("id", f.id);
    row.insert("from", f.from);
    row.insert("to", f.to);
    row.insert("by", f.by == FoundBy::Content ? "content" : "name");
    found_rows.push_back(std::move(row));
  }
  json::Value ambiguous_rows = json::Value::array();
  for (const auto& a : ambiguous) {
    json::Value row = json::Value::object();
    row.insert("id", a.id);
    row.insert("from", a.from);
    json::Value list = json::Value::array();
    for (const auto& c : a.candidates) list.push_back(c);
    row.insert("candidates", std::move(list));
    ambiguous_rows.push_back(std::move(row));
  }
  out.insert("found", std::move(found_rows));
  out.insert("missing", missing);
  out.insert("ambiguous", std::move(ambiguous_rows));
  return out;
}

FindPlan FindPlan::from_json(const json::Value& params) {
  FindPlan plan;
  const auto entry_head = [](const json::Value& entry) -> std::optional<std::pair<PhotoId, std::string>> {
    const json::Value* id = entry.find("id");
    const json::Value* from = entry.find("from");
    if (!id || !id->if_u64() || !from || !from->if_string()) return std::nullopt;
    return std::pair{*id->if_u64(), *from->if_string()};
  };
  if (params.if_object() == nullptr) return plan;
  if (const json::Value* found = params.find("found"); found && found->if_array()) {
    for (const auto& entry : *found->if_array()) {
      auto head = entry_head(entry);
      const json::Value* to = entry.find("to");
      if (!head || !to || !to->if_string()) continue;
      const json::Value* by = entry.find("by");
      const bool content = by && by->if_string() && *by->if_string() == "content";
      plan.found.push_back(
          FoundFile{head->first, std::move(head->second), *to->if_string(), content ? FoundBy::Content : FoundBy::Name});
    }
  }
  if (const json::Value* ambiguous = params.find("ambiguous"); ambiguous && ambiguous->if_array()) {
    for (const auto& entry : *ambiguous->if_array()) {
      auto head = entry_head(entry);
      if (!head) continue;
      AmbiguousFile row{head->first, std::move(head->second), {}};
      if (const json::Value* list = entry.find("candidates"); list && list->if_array()) {
        for (const auto& c : *list->if_array()) {
          if (c.if_string()) row.candidates.push_back(*c.if_string());
        }
      }
      plan.ambiguous.push_back(std::move(row));
    }
  }
  if (const json::Value* count = params.find("missing"); count && count->if_u64()) plan.missing = *count->if_u64();
  return plan;
}

std::vector<FindCandidate> find_candidates(const catalog::Catalog& catalog) {
  std::vector<FindCandidate> out;
  for (const auto& [id, photo] : catalog.photos()) {
    if (!eligible(*photo)) continue;
    out.push_back(FindCandidate{*photo->source.path(), missing_hash_key(photo->content_hash), id, photo->file_size});
  }
  return out;
}

std::optional<std::string> file_content_hash(const std::string& path) {
  // Non-blocking, so that a FIFO under a photo's name cannot stall the
  // search; anything but a regular file has no content hash.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  preview::Hasher128 hasher;
  std::vector<std::uint8_t> chunk(kHashChunk);
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    hasher.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return hasher.finish().to_string();
}

FindPlan plan_find_in(const std::vector<FindCandidate>& candidates, const std::vector<std::string>& walked,
                      const std::function<bool(const std::string&)>& exists) {
  FindPlan plan;
  std::vector<const FindCandidate*> missing_list;
  for (const auto& c : candidates) {
    if (!exists(c.path)) missing_list.push_back(&c);
  }
  if (missing_list.empty()) return plan;
  std::unordered_set<std::string> in_use;
  for (const auto& c : candidates) in_use.insert(c.path);
  std::vector<std::string> files;
  for (const auto& path : walked) {
    if (!in_use.contains(path)) files.push_back(path);
  }
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < files.size(); ++i) by_name[missing_name_key(files[i])].push_back(i);
  std::unordered_map<std::string, std::optional<std::string>> memo;
  const auto hash_of = [&](const std::string& path) -> const std::optional<std::string>& {
    auto it = memo.find(path);
    if (it == memo.end()) it = memo.emplace(path, file_content_hash(path)).first;
    return it->second;
  };
  std::unordered_set<std::size_t> claimed;
  std::optional<std::map<std::uint64_t, std::vector<std::size_t>>> by_size;
  for (const FindCandidate* c : missing_list) {
    std::vector<std::size_t> same_name;
    if (const auto key = missing_name_key(c->path); !key.empty()) {
      if (auto it = by_name.find(key); it != by_name.end()) {
        for (std::size_t i : it->second) {
          if (claimed.contains(i)) continue;
          const auto size = missing_file_size(files[i]);
          if (!size) continue;
          if (c->file_size != 0 && *size != c->file_size) continue;
          same_name.push_back(i);
        }
      }
    }
    std::optional<std::pair<std::size_t, FoundBy>> found;
    if (c->content_hash) {
      for (std::size_t i : same_name) {
        if (hash_of(files[i]) == c->content_hash) {
          found = std::pair{i, FoundBy::Name};
          break;
        }
      }
      if (!found && c->file_size != 0) {
        if (!by_size) {
          by_size.emplace();
          for (std::size_t i = 0; i < files.size(); ++i) {
            if (auto size = missing_file_size(files[i])) (*by_size)[*size].push_back(i);
          }
        }
        if (auto it = by_size->find(c->file_size); it != by_size->end()) {
          for (std::size_t i : it->second) {
            if (claimed.contains(i)) continue;
            if (hash_of(files[i]) == c->content_hash) {
              found = std::pair{i, FoundBy::Content};
              break;
            }
          }
        }
      }
    }
    if (!found) {
      if (same_name.size() == 1) {
        found = std::pair{same_name.front(), FoundBy::Name};
      } else if (same_name.size() > 1) {
        AmbiguousFile row{c->id, c->path, {}};
        for (std::size_t i : same_name) row.candidates.push_back(files[i]);
        plan.ambiguous.push_back(std::move(row));
      }
    }
    if (found) {
      claimed.insert(found->first);
      plan.found.push_back(FoundFile{c->id, c->path, files[found->first], found->second});
    }
  }
  plan.missing = missing_list.size() - plan.found.size();
  return plan;
}

std::expected<json::Value, EngineError> commit_find(Session& session, const FindPlan& plan) {
  const auto in_use_list = candidates(session.catalog);
  std::unordered_set<std::string> in_use(in_use_list.begin(), in_use_list.end());
  const auto still_applies = [&](PhotoId id, const std::string& from) {
    const auto it = session.catalog.photos().find(id);
    if (it == session.catalog.photos().end()) return false;
    const Photo& photo = *it->second;
    return eligible(photo) && *photo.source.path() == from;
  };
  FindPlan kept;
  kept.missing = plan.missing;
  for (const auto& f : plan.found) {
    if (!still_applies(f.id, f.from)) continue;
    if (in_use.contains(f.to)) {
      ++kept.missing;
      continue;
    }
    in_use.insert(f.to);
    kept.found.push_back(f);
  }
  for (const auto& a : plan.ambiguous) {
    if (still_applies(a.id, a.from)) {
      kept.ambiguous.push_back(a);
    } else if (kept.missing > 0) {
      --kept.missing;
    }
  }
  if (!kept.found.empty()) {
    catalog::ops::Batch batch;
    for (const auto& f : kept.found) batch.ops.push_back(relink_op(f.id, f.to));
    if (auto done = session.commit("Find Missing Photos", Op(std::move(batch))); !done) {
      return std::unexpected(done.error());
    }
    if (session.media) {
      for (const auto& f : kept.found) session.media->forget(f.id);
    }
  }
  return kept.to_json();
}

}  // namespace osprane::engine::cmd::missing

namespace osprane::engine::cmd {

void bind_missing(Binder& binder) {
  binder.bind("library.missing", missing::missing_list_command);
  binder.bind("photo.relink", missing::missing_relink_command);
  binder.bind("library.findMissing", missing::missing_find_command);
}

}  // namespace osprane::engine::cmd
