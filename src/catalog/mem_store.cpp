#include "catalog/mem_store.h"

#include <cerrno>

namespace osprane::catalog {

MemFolder::MemFolder(const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) set_file(name, bytes);
}

std::map<std::string, std::string> MemFolder::files() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [name, inode] : entries_) out[name] = inode->data;
  return out;
}

std::optional<std::string> MemFolder::file(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second->data;
}

std::map<std::string, std::string> MemFolder::after_power_cut() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [name, inode] : durable_entries_) out[name] = inode->synced;
  return out;
}

void MemFolder::set_file(std::string_view name, std::string bytes) {
  std::lock_guard lock(mutex_);
  auto inode = std::make_shared<Inode>();
  inode->data = bytes;
  inode->synced = std::move(bytes);
  entries_[std::string(name)] = inode;
  durable_entries_[std::string(name)] = inode;
}

void MemFolder::remove_file(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  if (auto it = durable_entries_.find(name); it != durable_entries_.end()) durable_entries_.erase(it);
}

void MemFolder::set_fault(MemFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

std::uint64_t MemFolder::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

bool MemFolder::power_cut() const {
  std::lock_guard lock(mutex_);
  return power_cut_;
}

void MemFolder::set_observer(std::function<void(MemStep, std::string_view)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

MemFolder::Outcome MemFolder::step(MemStep kind, std::string_view name) {
  std::function<void(MemStep, std::string_view)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(kind, name);
  std::lock_guard lock(mutex_);
  if (power_cut_) return Outcome::Fail;
  const std::uint64_t n = ++steps_;
  if (fault_.kind == MemFault::Kind::None || n < fault_.at || n - fault_.at >= fault_.count) return Outcome::Proceed;
  switch (fault_.kind) {
    case MemFault::Kind::PowerCut:
      power_cut_ = true;
      return Outcome::Fail;
    case MemFault::Kind::NoSpace:
      return kind == MemStep::Write && n == fault_.at ? Outcome::Partial : Outcome::Fail;
    default:
      return Outcome::Fail;
  }
}

namespace {

IoError eio() { return IoError::from_errno(EIO); }

// Writes through a store step by step, so that faults hit the writes of a
// content callback too.
class StepOutput final : public RawOutput {
 public:
  using WriteFn = std::function<IoStatus(std::string_view)>;
  explicit StepOutput(WriteFn write) : write_(std::move(write)) {}
  IoResult<std::size_t> write_some(std::string_view bytes) override {
    if (auto s = write_(bytes); !s) return io_failure(std::move(s.error()));
    return bytes.size();
  }

 private:
  WriteFn write_;
};

}  // namespace

MemStore::MemStore(std::shared_ptr<MemFolder> folder) : folder_(std::move(folder)) {}

void MemStore::close_matching(std::string_view name) {
  if (handle_ && handle_name_ == name) {
    handle_.reset();
    handle_name_.clear();
  }
}

// Every write goes to the end of the file: staging files and the log alike.
IoStatus MemStore::write_bytes(const MemFolder::InodePtr& inode, std::string_view name, std::string_view bytes) {
  switch (folder_->step(MemStep::Write, name)) {
    case MemFolder::Outcome::Fail:
      return io_failure(eio());
    case MemFolder::Outcome::Partial: {
      std::lock_guard lock(folder_->mutex_);
      inode->data.append(bytes.substr(0, bytes.size() / 2));
      return errno_failure(ENOSPC);
    }
    case MemFolder::Outcome::Proceed:
      break;
  }
  std::lock_guard lock(folder_->mutex_);
  inode->data.append(bytes);
  return {};
}

IoStatus MemStore::sync(const MemFolder::InodePtr& inode, std::string_view name) {
  if (folder_->step(MemStep::Sync, name) != MemFolder::Outcome::Proceed) return io_failure(eio());
  std::lock_guard lock(folder_->mutex_);
  inode->synced = inode->data;
  return {};
}

IoStatus MemStore::sync_dir() {
  if (folder_->step(MemStep::SyncDir, "") != MemFolder::Outcome::Proceed) return io_failure(eio());
  std::lock_guard lock(folder_->mutex_);
  folder_->durable_entries_ = folder_->entries_;
  return {};
}

IoResult<std::optional<std::string>> MemStore::read(std::string_view name) {
  if (folder_->step(MemStep::Read, name) != MemFolder::Outcome::Proceed) return io_failure(eio());
  std::lock_guard lock(folder_->mutex_);
  auto it = folder_->entries_.find(name);
  if (it == folder_->entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second->data);
}

IoStatus MemStore::write_atomic(std::string_view name, std::string_view bytes) {
  auto r = write_atomic_with(name, [&](Counter& w) { return w.write_all(bytes); });
  if (!r) return io_failure(std::move(r.error()));
  return {};
}

IoResult<std::uint64_t> MemStore::write_atomic_with(std::string_view name, ContentFn content) {
  close_matching(name);
  const std::string staging = std::string(name) + ".tmp";
  auto drop_staging = [&] {
    std::lock_guard lock(folder_->mutex_);
    if (auto it = folder_->entries_.find(staging); it != folder_->entries_.end()) folder_->entries_.erase(it);
  };
  {
    bool exists;
    {
      std::lock_guard lock(folder_->mutex_);
      exists = folder_->entries_.contains(staging);
    }
    if (exists) {
      if (folder_->step(MemStep::Unlink, staging) != MemFolder::Outcome::Proceed) return io_failure(eio());
      drop_staging();
    }
  }
  if (folder_->step(MemStep::Create, staging) != MemFolder::Outcome::Proceed) return io_failure(eio());
  auto inode = std::make_shared<MemFolder::Inode>();
  {
    std::lock_guard lock(folder_->mutex_);
    folder_->entries_[staging] = inode;
  }
  StepOutput out([&](std::string_view bytes) { return write_bytes(inode, staging, bytes); });
  Counter counter(out);
  IoStatus status = content(counter);
  if (status) status = counter.flush();
  if (status) status = sync(inode, staging);
  if (!status) {
    (void)counter.flush();
    drop_staging();
    return io_failure(std::move(status.error()));
  }
  if (folder_->step(MemStep::Rename, name) != MemFolder::Outcome::Proceed) return io_failure(eio());
  {
    std::lock_guard lock(folder_->mutex_);
    folder_->entries_.erase(folder_->entries_.find(staging));
    folder_->entries_[std::string(name)] = inode;
  }
  if (auto s = sync_dir(); !s) return io_failure(std::move(s.error()));
  return counter.count();
}

IoStatus MemStore::append(std::string_view name, std::string_view bytes) {
  if (!handle_ || handle_name_ != name) {
    if (folder_->step(MemStep::Open, name) != MemFolder::Outcome::Proceed) return io_failure(eio());
    MemFolder::InodePtr inode;
    bool is_new = false;
    {
      std::lock_guard lock(folder_->mutex_);
      auto it = folder_->entries_.find(name);
      if (it == folder_->entries_.end()) {
        inode = std::make_shared<MemFolder::Inode>();
        folder_->entries_[std::string(name)] = inode;
        is_new = true;
      } else {
        inode = it->second;
      }
    }
    if (is_new) {
      if (auto s = sync_dir(); !s) return s;
    }
    handle_ = inode;
    handle_name_ = std::string(name);
  }
  IoStatus status = write_bytes(handle_, name, bytes);
  if (status) status = sync(handle_, name);
  if (!status) {
    handle_.reset();
    handle_name_.clear();
  }
  return status;
}

IoStatus MemStore::truncate(std::string_view name, std::uint64_t length) {
  close_matching(name);
  MemFolder::InodePtr inode;
  {
    std::lock_guard lock(folder_->mutex_);
    auto it = folder_->entries_.find(name);
    if (it != folder_->entries_.end()) inode = it->second;
  }
  if (folder_->step(MemStep::Open, name) != MemFolder::Outcome::Proceed) return io_failure(eio());
  if (!inode) return {};
  if (folder_->step(MemStep::Truncate, name) != MemFolder::Outcome::Proceed) return io_failure(eio());
  {
    std::lock_guard lock(folder_->mutex_);
    inode->data.resize(static_cast<std::size_t>(length), '\0');
  }
  return sync(inode, name);
}

std::string MemStore::describe() const { return "memory"; }

std::unique_ptr<Store> MemStore::background_writer() const { return std::make_unique<MemStore>(folder_); }

}  // namespace osprane::catalog
