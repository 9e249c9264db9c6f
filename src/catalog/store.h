// The journal's only way to its files: read, replace, append to and cut
// back files of one folder by plain name. FsStore keeps them in the library
// folder and makes every change durable before it returns; MemStore (see
// mem_store.h) keeps them in memory for tests and fuzzing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/safe_file.h"

namespace osprane::catalog {

class Store {
 public:
  virtual ~Store() = default;

  // The whole file; nothing when no file has that name.
  virtual IoResult<std::optional<std::string>> read(std::string_view name) = 0;
  // The file holds exactly `bytes` afterwards, durable; a crash leaves the
  // old file or the new one, whole.
  virtual IoStatus write_atomic(std::string_view name, std::string_view bytes) = 0;
  // As write_atomic with the content from the callback; a callback failure
  // leaves the file as it was. Returns the new file's size.
  virtual IoResult<std::uint64_t> write_atomic_with(std::string_view name, ContentFn content) = 0;
  // Adds the bytes at the end (creating the file), durable on return.
  virtual IoStatus append(std::string_view name, std::string_view bytes) = 0;
  // Sets the length, durable on return; a missing file stays missing.
  virtual IoStatus truncate(std::string_view name, std::uint64_t length) = 0;
  // Where the files are, for messages.
  virtual std::string describe() const = 0;
  // An independent store on the same files for another thread.
  virtual std::unique_ptr<Store> background_writer() const = 0;
};

class FsStore final : public Store {
 public:
  explicit FsStore(std::filesystem::path root);
  ~FsStore() override;
  FsStore(const FsStore&) = delete;
  FsStore& operator=(const FsStore&) = delete;

  IoResult<std::optional<std::string>> read(std::string_view name) override;
  IoStatus write_atomic(std::string_view name, std::string_view bytes) override;
  IoResult<std::uint64_t> write_atomic_with(std::string_view name, ContentFn content) override;
  IoStatus append(std::string_view name, std::string_view bytes) override;
  IoStatus truncate(std::string_view name, std::uint64_t length) override;
  std::string describe() const override;
  std::unique_ptr<Store> background_writer() const override;

  // Whether an append handle is open, and for which name (tests).
  std::optional<std::string> append_handle_name() const;

  // A fresh, empty file at `path` open for writing: whatever was there is
  // removed first, then the file is created exclusively.
  static IoResult<int> create_staging(const std::filesystem::path& path);

 private:
  void close_matching(std::string_view name);
  void close_handle();
  std::filesystem::path path_of(std::string_view name) const { return root_ / std::string(name); }

  std::filesystem::path root_;
  std::string handle_name_;
  int handle_fd_ = -1;
};

}  // namespace osprane::catalog
