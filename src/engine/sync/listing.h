// One listing of a library folder tree, made while the tree is walked for
// new files, that answers "is this file still there?" for the library's
// photos and their sidecars from memory. The disk is asked only where the
// listing cannot tell, and every such question is counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace osprane::engine::sync {

// What the listing says about a path: the kind of entry it holds, that it
// cannot tell (Unknown: ask the disk), or that the name is not there.
enum class Seen : std::uint8_t { File, Folder, Other, Unknown, Absent };

// The listing of one folder.
struct Listed {
  // Every valid UTF-8 entry name (hidden ones included) with its kind.
  std::map<std::string, Seen, std::less<>> names;
  // The same names in ASCII lower case; only kept when the listing is plain.
  std::set<std::string, std::less<>> lower_names;
  // Complete, and every name valid UTF-8 and pure ASCII.
  bool plain = false;
};

class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Records one folder as the walk read it: its entries (name and kind:
  // File, Folder or Other) and whether every entry was read. A second
  // listing of the same folder replaces the first.
  void record(const std::filesystem::path& folder, const std::vector<std::pair<std::string, Seen>>& entries,
              bool complete);

  // File, Folder or Other from the listing, Absent only when a plain
  // listing shows the name is not there, else Unknown.
  Seen kind(const std::filesystem::path& path) const;

  std::size_t folder_count() const { return folders_.size(); }
  // Counts a question the disk had to answer.
  void note_disk_ask() const { disk_asks_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t disk_asks() const { return disk_asks_.load(std::memory_order_relaxed); }

 private:
  std::map<std::string, Listed, std::less<>> folders_;
  mutable std::atomic<std::uint64_t> disk_asks_{0};
};

// Not empty, pure ASCII, without ":" or "~", not ending in a blank or a
// dot: a name a folder listing can declare absent.
bool plain_name(std::string_view name);

// Names a listing never answers for: reserved device names ("aux",
// "com1", "lpt²", ...) whatever follows their first dot.
bool reserved_device_name(std::string_view name);

}  // namespace osprane::engine::sync
