// The guard that keeps every output away from the library's originals and
// the XMP sidecars beside them. Built once from the catalog (a snapshot),
// then asked about each target before it is written, from any thread.
// Names only find candidates; the decision is by device and inode, so a
// file of the same name elsewhere may be written, while the original
// reached through a linked folder, another letter case or a link of
// another name is refused.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace osprane::engine::originals {

class OriginalGuard {
 public:
  using Entry = std::pair<std::filesystem::path, std::string>;  // path, what it is

  OriginalGuard() = default;
  // Every file photo of the catalog, whatever its state; demo photos add
  // nothing.
  explicit OriginalGuard(const catalog::Catalog& catalog);
  OriginalGuard(const OriginalGuard& other) : by_name_(other.by_name_) {}
  OriginalGuard& operator=(const OriginalGuard& other);
  OriginalGuard(OriginalGuard&&) noexcept = default;
  OriginalGuard& operator=(OriginalGuard&&) noexcept = default;

  // The original, its sidecar with the extension replaced by .xmp and its
  // sidecar with .xmp appended, each under its lower-case file name.
  void add(const std::filesystem::path& path, std::string_view file_name);

  // Nothing when writing `target` cannot overwrite a protected file; else
  // "{target} is {what} in the library: Pellora never writes over an
  // original (choose another folder or file name)".
  std::optional<std::string> check(const std::filesystem::path& target) const;

  const std::map<std::string, std::vector<Entry>>& by_name() const { return by_name_; }

 private:
  // The protected paths that are symbolic links, collected once on the
  // first check after construction or the last add.
  struct Links {
    std::once_flag once;
    std::vector<Entry> entries;
  };
  const std::vector<Entry>& links() const;

  std::map<std::string, std::vector<Entry>> by_name_;
  mutable std::unique_ptr<Links> links_ = std::make_unique<Links>();
};

// "{target} is {what} in the library: Pellora never writes over an original
// (choose another folder or file name)".
std::string refusal(const std::filesystem::path& target, std::string_view what);

}  // namespace osprane::engine::originals
