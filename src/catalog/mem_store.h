// A store whose folder lives in memory, for tests and fuzzing. It models
// the file system closely enough to test durability: each file has the
// bytes programs see and the bytes flushed to disk, and the folder has the
// entries programs see and the entries as of its last flush. A power cut
// keeps only the flushed entries with their flushed bytes. Every primitive
// step (open, write, flush, rename, ...) is counted, and a fault plan can
// make the n-th step fail the way disks fail, or cut the power there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/store.h"

namespace osprane::catalog {

enum class MemStep : std::uint8_t { Read, Open, Create, Write, Sync, Rename, SyncDir, Truncate, Unlink };

struct MemFault {
  enum class Kind : std::uint8_t {
    None,
    Eio,            // the step fails with EIO and does nothing
    NoSpace,        // a write takes half its bytes, then fails with ENOSPC; other steps fail with EIO
    PowerCut,       // the step and every later one fail and change nothing
  };
  Kind kind = Kind::None;
  std::uint64_t at = 0;     // 1-based number of the step that fails
  std::uint64_t count = 1;  // how many steps from `at` on fail (a power cut lasts)
};

class MemFolder {
 public:
  MemFolder() = default;
  // A folder holding these files, all of them flushed.
  explicit MemFolder(const std::map<std::string, std::string>& files);

  // What programs see now.
  std::map<std::string, std::string> files() const;
  std::optional<std::string> file(std::string_view name) const;
  // What a power cut now would leave.
  std::map<std::string, std::string> after_power_cut() const;

  void set_file(std::string_view name, std::string bytes);  // flushed at once
  void remove_file(std::string_view name);

  void set_fault(MemFault fault);
  std::uint64_t steps() const;
  bool power_cut() const;
  // Called before each step (outside the folder's lock), for tests that
  // hold a writer at a given moment.
  void set_observer(std::function<void(MemStep, std::string_view name)> observer);

 private:
  friend class MemStore;
  struct Inode {
    std::string data;
    std::string synced;
  };
  using InodePtr = std::shared_ptr<Inode>;
  enum class Outcome { Proceed, Fail, Partial };
  // Counts one step and says what the fault plan makes of it.
  Outcome step(MemStep kind, std::string_view name);

  mutable std::mutex mutex_;
  std::map<std::string, InodePtr, std::less<>> entries_;
  std::map<std::string, InodePtr, std::less<>> durable_entries_;
  MemFault fault_;
  std::uint64_t steps_ = 0;
  bool power_cut_ = false;
  std::function<void(MemStep, std::string_view)> observer_;
};

class MemStore final : public Store {
 public:
  explicit MemStore(std::shared_ptr<MemFolder> folder);

  IoResult<std::optional<std::string>> read(std::string_view name) override;
  IoStatus write_atomic(std::string_view name, std::string_view bytes) override;
  IoResult<std::uint64_t> write_atomic_with(std::string_view name, ContentFn content) override;
  IoStatus append(std::string_view name, std::string_view bytes) override;
  IoStatus truncate(std::string_view name, std::uint64_t length) override;
  std::string describe() const override;
  std::unique_ptr<Store> background_writer() const override;

  const std::shared_ptr<MemFolder>& folder() const { return folder_; }

 private:
  IoStatus write_bytes(const MemFolder::InodePtr& inode, std::string_view name, std::string_view bytes);
  IoStatus sync(const MemFolder::InodePtr& inode, std::string_view name);
  IoStatus sync_dir();
  void close_matching(std::string_view name);

  std::shared_ptr<MemFolder> folder_;
  std::string handle_name_;
  MemFolder::InodePtr handle_;
};

}  // namespace osprane::catalog
