// The file-system seam of renaming and moving photo files. Every file
// operation of the renamer goes through a MoveFs so that tests can stand in
// a volume that ignores letter case, has no hard links, spans two devices
// or fails at any call. Nothing here ever replaces an existing file: a move
// is a hard link plus removal of the old name, or a rename the kernel
// refuses over an existing entry; a copy goes through a hidden temporary
// name created exclusively.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "preview/hash.h"

namespace osprane::engine::rename {

namespace fs = std::filesystem;

enum class FsErrorKind : std::uint8_t { AlreadyExists, CrossesDevices, Interrupted, Other };

struct FsError {
  FsErrorKind kind = FsErrorKind::Other;
  std::string message;
  // The system's error number, 0 for errors made here.
  int code = 0;

  // From a system error number: its kind and the system's text.
  static FsError from_errno(int code);
  static FsError other(std::string message) { return {FsErrorKind::Other, std::move(message), 0}; }
};

using FsStatus = std::expected<void, FsError>;

// A sidecar's content fingerprint.
struct PacketVersion {
  preview::Hash128 hash;
  std::uint64_t len = 0;
  friend bool operator==(const PacketVersion&, const PacketVersion&) = default;
};

// Fingerprint reads go in chunks of this size.
inline constexpr std::size_t kFingerprintChunk = 16 * 1024;
// A copy across volumes is compared in chunks of this size.
inline constexpr std::size_t kVerifyChunk = 1024 * 1024;
// Temporary names tried beside a target before giving up.
inline constexpr int kTemporaryNames = 1000;

class MoveFs {
 public:
  virtual ~MoveFs() = default;
  // Something is at the path; a dangling symbolic link counts.
  virtual bool exists(const fs::path& path) = 0;
  // The path leads, following links, to a regular file.
  virtual bool is_file(const fs::path& path) = 0;
  // Equal component by component, or the same device and inode.
  virtual bool same_file(const fs::path& a, const fs::path& b) = 0;
  virtual FsStatus rename_no_replace(const fs::path& from, const fs::path& to) = 0;
  virtual FsStatus copy_no_replace(const fs::path& from, const fs::path& to) = 0;
  virtual FsStatus remove_file(const fs::path& path) = 0;
  // Another photo file of the path's folder with the path's stem.
  virtual std::optional<std::string> stem_sibling(const fs::path& path) = 0;
  // The folder listing holds exactly this file name, letter case included;
  // yes when the folder cannot be read.
  virtual bool listed(const fs::path& path) = 0;
  virtual std::expected<PacketVersion, FsError> packet_version(const fs::path& path) = 0;
};

// The moves and copies built from a handful of system calls, shared by the
// real file system and the test fake so that both run the same algorithm.
class CallsFs : public MoveFs {
 public:
  FsStatus rename_no_replace(const fs::path& from, const fs::path& to) override;
  FsStatus copy_no_replace(const fs::path& from, const fs::path& to) override;

 protected:
  // A hard link at `to` to the file at `from`; fails when `to` exists.
  virtual FsStatus sys_link(const fs::path& from, const fs::path& to) = 0;
  // A rename the system refuses over an existing entry; fails with the
  // error number EINVAL when the file system does not offer that.
  virtual FsStatus sys_rename_noreplace(const fs::path& from, const fs::path& to) = 0;
  // The plain rename, which replaces.
  virtual FsStatus sys_rename(const fs::path& from, const fs::path& to) = 0;
  virtual FsStatus sys_unlink(const fs::path& path) = 0;
  // Creates `to` exclusively, copies every byte of `from` and flushes it.
  virtual FsStatus sys_copy_exclusive(const fs::path& from, const fs::path& to) = 0;
  // Flushes a folder's entries to disk.
  virtual FsStatus sys_sync_folder(const fs::path& folder) = 0;
  // Both files hold the same bytes; any failure to read counts as no.
  virtual bool sys_same_content(const fs::path& a, const fs::path& b) = 0;
  // Called after the existence check of a move, before the move itself.
  virtual void before_move(const fs::path& /*to*/) {}

 private:
  // The rename after a failed link: no-replace, or check-then-rename where
  // the file system cannot refuse by itself.
  FsStatus rename_refusing(const fs::path& from, const fs::path& to);
};

// Test seams of the real file system: code run between the existence check
// and the move, links refused as on a volume without them, the no-replace
// rename refused as on an older file system, and a change to a copy before
// it is compared.
struct RealFsHooks {
  std::function<void(const fs::path& to)> before_move;
  bool no_links = false;
  bool no_rename_noreplace = false;
  std::function<void(const fs::path& copy)> after_copy;
};

class RealFs final : public CallsFs {
 public:
  RealFs() = default;
  explicit RealFs(RealFsHooks hooks) : hooks_(std::move(hooks)) {}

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
  RealFsHooks hooks_;
};

// The path text, invalid UTF-8 replaced.
std::string path_text(const fs::path& path);

// Reads into the whole buffer unless the file ends first; interrupted
// reads are retried. The number of bytes read.
std::expected<std::size_t, FsError> read_full(int fd, std::span<std::uint8_t> buffer);

// Only the letter case differs and both spellings name one file.
bool is_respelling(MoveFs& fs, const fs::path& a, const fs::path& b);
// Same rule over the planner's two probes.
bool is_respelling_with(const std::function<bool(const fs::path&)>& exists,
                        const std::function<bool(const fs::path&, const fs::path&)>& same_file, const fs::path& a,
                        const fs::path& b);

// Moves one file; a change of letter case alone goes through a hidden
// temporary name.
FsStatus move_one(MoveFs& fs, const fs::path& from, const fs::path& to);

}  // namespace osprane::engine::rename
