#include "engine/walk/walk.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text.h"

namespace osprane::engine::walk {

namespace fs = std::filesystem;

namespace {

struct WalkItem {
  fs::path path;
  std::size_t depth = 0;
  bool folder = false;
};

// Whether `path` lies at or below `base`, compared component by component.
bool walk_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Paths in component order (byte order within a component); a folder flag
// breaks ties.
bool walk_before(const WalkItem& a, const WalkItem& b) {
  const int c = a.path.compare(b.path);
  if (c != 0) return c < 0;
  return a.folder < b.folder;
}

}  // namespace

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return base::to_lower(ext);
}

Walked walk(const fs::path& root, const std::optional<fs::path>& excluded, std::size_t max_depth,
            std::uint64_t max_entries, const Observer* observer, const Filter& filter) {
  Walked out;
  std::set<fs::path> visited;
  std::error_code ec;
  if (auto canon = fs::canonical(root, ec); !ec) visited.insert(canon);
  std::optional<fs::path> excluded_canon;
  if (excluded) {
    if (auto canon = fs::canonical(*excluded, ec); !ec) excluded_canon = canon;
  }

  std::vector<WalkItem> stack{{root, 0, true}};
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    if (!item.folder) {
      if (filter && filter(item.path)) out.files.push_back(std::move(item.path));
      continue;
    }
    if (excluded) {
      if (item.path == *excluded) continue;
      if (excluded_canon) {
        if (auto canon = fs::canonical(item.path, ec); !ec && walk_within(canon, *excluded_canon)) continue;
      }
    }
    if (item.depth >= max_depth) {
      out.truncated = true;
      continue;
    }
    fs::directory_iterator it(item.path, ec);
    if (ec) continue;
    std::vector<WalkItem> children;
    std::vector<Entry> listing;
    bool cut = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (out.examined >= max_entries) {
        out.truncated = true;
        cut = true;
        break;
      }
      ++out.examined;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      std::error_code type_ec;
      const auto status = it->symlink_status(type_ec);
      if (name.starts_with('.')) {
        if (observer && !type_ec) {
          listing.push_back({name, fs::is_directory(status) ? EntryKind::Folder
                                   : fs::is_regular_file(status) ? EntryKind::File
                                                                 : EntryKind::Other});
        }
        continue;
      }
      if (type_ec) continue;
      if (fs::is_symlink(status)) {
        std::error_code target_ec;
        const auto target = fs::status(path, target_ec);
        if (target_ec || !fs::is_directory(target)) {
          children.push_back({path, item.depth + 1, false});
          if (observer) listing.push_back({name, EntryKind::File});
          continue;
        }
        std::error_code canon_ec;
        auto canon = fs::canonical(path, canon_ec);
        if (canon_ec) continue;
        if (visited.insert(canon).second) children.push_back({path, item.depth + 1, true});
        if (observer) listing.push_back({name, EntryKind::Folder});
        continue;
      }
      const bool folder = fs::is_directory(status);
      children.push_back({path, item.depth + 1, folder});
      if (observer) {
        listing.push_back({name, folder                          ? EntryKind::Folder
                                 : fs::is_regular_file(status) ? EntryKind::File
                                                               : EntryKind::Other});
      }
    }
    if (observer && *observer) (*observer)(item.path, listing, cut);
    std::sort(children.begin(), children.end(), walk_before);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(std::move(*c));
  }
  return out;
}

}  // namespace osprane::engine::walk
