#include "engine/walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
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

std::optional<fs::path> walk_canonical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Folder;
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Special;
}

// The entry's own type from the listing; the file system when the listing
// does not say.
EntryType type_of_entry(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR: return EntryType::Folder;
    case DT_REG: return EntryType::File;
    case DT_LNK: return EntryType::Link;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK: return EntryType::Special;
    default: break;
  }
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Unknown;
  return type_of_mode(st.st_mode);
}

struct FolderWalker {
  std::optional<fs::path> excluded;
  std::optional<fs::path> excluded_canonical;
  std::size_t max_depth = 0;
  std::uint64_t max_entries = 0;
  const FolderObserver* observer = nullptr;
  std::set<fs::path> visited;
  Walked out;

  bool left_out(const fs::path& folder) const {
    if (!excluded) return false;
    if (folder == *excluded) return true;
    if (!excluded_canonical) return false;
    auto resolved = walk_canonical(folder);
    return resolved && walk_within(*resolved, *excluded_canonical);
  }

  // Reads one folder; its children in ascending name order (byte order).
  std::vector<WalkItem> read(const fs::path& folder, std::size_t depth) {
    std::vector<WalkItem> children;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return children;
    const int dir_fd = ::dirfd(dir);
    FolderEnd end;
    std::vector<SeenEntry> seen;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        end.failed = errno != 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (out.examined >= max_entries) {
        out.truncated = true;
        end.cut = true;
        break;
      }
      ++out.examined;
      SeenEntry item{std::string(name), type_of_entry(dir_fd, *entry), name.front() == '.', false};
      if (item.hidden || item.type == EntryType::Unknown) {
        if (observer) seen.push_back(std::move(item));
        continue;
      }
      fs::path path = folder / item.name;
      if (item.type == EntryType::Link) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
          children.push_back({std::move(path), depth + 1, false});  // a broken link counts as a file
        } else {
          item.leads_to_folder = true;
          auto resolved = walk_canonical(path);
          if (resolved && visited.insert(*resolved).second) children.push_back({std::move(path), depth + 1, true});
        }
      } else {
        children.push_back({std::move(path), depth + 1, item.type == EntryType::Folder});
      }
      if (observer) seen.push_back(std::move(item));
    }
    ::closedir(dir);
    if (observer && *observer) (*observer)(folder, seen, end);
    std::sort(children.begin(), children.end(), [](const WalkItem& a, const WalkItem& b) {
      return a.path.filename().native() < b.path.filename().native();
    });
    return children;
  }

  void run(const fs::path& root, const Filter& filter) {
    if (auto resolved = walk_canonical(root)) visited.insert(*resolved);
    if (excluded) excluded_canonical = walk_canonical(*excluded);
    std::vector<WalkItem> stack{{root, 0, true}};
    while (!stack.empty()) {
      WalkItem item = std::move(stack.back());
      stack.pop_back();
      if (!item.folder) {
        if (!filter || filter(item.path)) out.files.push_back(std::move(item.path));
        continue;
      }
      if (left_out(item.path)) continue;
      if (item.depth >= max_depth) {
        out.truncated = true;
        continue;
      }
      std::vector<WalkItem> children = read(item.path, item.depth);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
};

}  // namespace

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return base::to_lower(ext);
}

Walked walk_folders(const fs::path& root, const std::optional<fs::path>& excluded, std::size_t max_depth,
                    std::uint64_t max_entries, const FolderObserver* observer, const Filter& filter) {
  FolderWalker walker;
  walker.excluded = excluded;
  walker.max_depth = max_depth;
  walker.max_entries = max_entries;
  walker.observer = observer;
  walker.run(root, filter);
  return std::move(walker.out);
}

Walked walk(const fs::path& root, const std::optional<fs::path>& excluded, std::size_t max_depth,
            std::uint64_t max_entries, const Observer* observer, const Filter& filter) {
  // Without a filter nothing is collected.
  const Filter collect = filter ? filter : Filter([](const fs::path&) { return false; });
  if (!observer || !*observer) return walk_folders(root, excluded, max_depth, max_entries, nullptr, collect);
  const FolderObserver seen = [observer](const fs::path& folder, const std::vector<SeenEntry>& entries, FolderEnd end) {
    std::vector<Entry> listing;
    listing.reserve(entries.size());
    for (const SeenEntry& e : entries) {
      if (e.type == EntryType::Unknown) continue;
      EntryKind kind = EntryKind::Other;
      if (e.type == EntryType::Folder) kind = EntryKind::Folder;
      else if (e.type == EntryType::File) kind = EntryKind::File;
      else if (e.type == EntryType::Link && !e.hidden) kind = e.leads_to_folder ? EntryKind::Folder : EntryKind::File;
      listing.push_back({e.name, kind});
    }
    (*observer)(folder, listing, end.cut);
  };
  return walk_folders(root, excluded, max_depth, max_entries, &seen, collect);
}

}  // namespace osprane::engine::walk
