// A store over a memory folder whose appends or replacements fail while
// their switches are on, for the engine's persistence tests. Header-only.
#pragma once

#include <cerrno>
#include <memory>

#include "catalog/mem_store.h"

namespace osprane::engine::fixtures {

class SwitchedStore final : public catalog::Store {
 public:
  SwitchedStore(std::shared_ptr<catalog::MemFolder> folder, std::shared_ptr<bool> fail_append,
                std::shared_ptr<bool> fail_write = std::make_shared<bool>(false))
      : inner_(std::move(folder)), fail_append_(std::move(fail_append)), fail_write_(std::move(fail_write)) {}

  catalog::IoResult<std::optional<std::string>> read(std::string_view name) override { return inner_.read(name); }
  catalog::IoStatus write_atomic(std::string_view name, std::string_view bytes) override {
    if (*fail_write_) return catalog::errno_failure(EIO);
    return inner_.write_atomic(name, bytes);
  }
  catalog::IoResult<std::uint64_t> write_atomic_with(std::string_view name, catalog::ContentFn content) override {
    if (*fail_write_) return catalog::errno_failure(EIO);
    return inner_.write_atomic_with(name, std::move(content));
  }
  catalog::IoStatus append(std::string_view name, std::string_view bytes) override {
    ++appends;
    if (*fail_append_) return catalog::errno_failure(ENOSPC);
    return inner_.append(name, bytes);
  }
  catalog::IoStatus truncate(std::string_view name, std::uint64_t length) override {
    return inner_.truncate(name, length);
  }
  std::string describe() const override { return inner_.describe(); }
  std::unique_ptr<Store> background_writer() const override { return inner_.background_writer(); }

  // Appends asked for, failed or not.
  int appends = 0;

 private:
  catalog::MemStore inner_;
  std::shared_ptr<bool> fail_append_;
  std::shared_ptr<bool> fail_write_;
};

}  // namespace osprane::engine::fixtures
