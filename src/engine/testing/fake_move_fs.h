// An in-memory file system for the renamer's tests. It can ignore letter
// case, refuse hard links, put folders on a second device, refuse the
// no-replace rename, and fail any chosen call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/rename/move_fs.h"

namespace osprane::engine::fixtures {

namespace fs = std::filesystem;
using rename::FsError;
using rename::FsStatus;
using rename::PacketVersion;

class FakeMoveFs final : public rename::CallsFs {
 public:
  struct Options {
    bool case_insensitive = false;
    bool no_links = false;
    bool no_rename_noreplace = false;
    // Paths under one of these prefixes are on device 2, the rest on 1.
    std::vector<std::string> second_device = {};
  };

  FakeMoveFs() = default;
  explicit FakeMoveFs(Options options) : options_(std::move(options)) {}

  // ---- Setting up and looking ----
  void put(const std::string& path, std::string bytes);
  // The bytes at a path, or none.
  std::optional<std::string> bytes(const std::string& path) const;
  // Every file by its spelled path (hard links listed once per name).
  std::map<std::string, std::string> files() const;

  // ---- Failures ----
  // Fails the call with this number (counting every failable call from 0).
  void fail_call(std::uint64_t n) { failing_.insert(n); }
  // Decides per failable call (its number and name) whether it fails.
  std::function<bool(std::uint64_t n, const char* call)> fail_when;
  // Runs between the existence check of a move and the move.
  std::function<void(const fs::path& to)> on_before_move;
  // Changes the bytes of a copy before it is compared.
  bool corrupt_copies = false;
  std::uint64_t calls() const { return calls_; }

  // ---- MoveFs ----
  bool exists(const fs::path& path) override;
  bool is_file(const fs::path& path) override;
  bool same_file(const fs::path& a, const fs::path& b) override;
  FsStatus remove_file(const fs::path& path) override;
  std::optional<std::string> stem_sibling(const fs::path& path) override;
  bool listed(const fs::path& path) override;
  std::expected<PacketVersion, FsError> packet_version(const fs::path& path) override;

 protected:
  FsStatus sys_link(const fs::path& from, const fs::path& to) override;
  FsStatus sys_rename_noreplace(const fs::path& from, const fs::path& to) override;
  FsStatus sys_rename(const fs::path& from, const fs::path& to) override;
  FsStatus sys_unlink(const fs::path& path) override;
  FsStatus sys_copy_exclusive(const fs::path& from, const fs::path& to) override;
  FsStatus sys_sync_folder(const fs::path& folder) override;
  bool sys_same_content(const fs::path& a, const fs::path& b) override;
  void before_move(const fs::path& to) override;

 private:
  struct File {
    std::string bytes;
  };
  struct Entry {
    std::string spelled;
    std::shared_ptr<File> file;
  };

  std::string key(const fs::path& path) const;
  int device(const fs::path& path) const;
  bool fails(const char* call);
  const Entry* find(const fs::path& path) const;

  Options options_;
  std::map<std::string, Entry> entries_;
  std::set<std::uint64_t> failing_;
  std::uint64_t calls_ = 0;
};

}  // namespace osprane::engine::fixtures
