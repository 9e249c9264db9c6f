#include "engine/sync/check.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "catalog/stacks.h"
#include "engine/sidecar/merge.h"

namespace osprane::engine::sync {

namespace {

namespace fs = std::filesystem;
using catalog::model::Photo;

std::uint64_t check_saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<struct stat> check_stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The sidecar's metadata: the first candidate that is a regular file.
std::optional<std::pair<fs::path, struct stat>> check_find_sidecar(const fs::path& original,
                                                                  sidecar::SidecarNaming naming,
                                                                  const Listing& listing) {
  auto candidates = sidecar::sidecar_candidates(original, naming);
  while (auto candidate = candidates.next()) {
    const Seen seen = listing.kind(*candidate);
    if (seen == Seen::Folder || seen == Seen::Absent) continue;
    if (seen != Seen::File) listing.note_disk_ask();
    const auto st = check_stat(*candidate);
    if (st && S_ISREG(st->st_mode)) return std::pair{std::move(*candidate), *st};
  }
  return std::nullopt;
}

std::optional<std::int64_t> check_photo_seconds(const Photo& photo) {
  std::optional<std::int64_t> latest = catalog::stacks::iso_seconds(photo.imported);
  if (photo.edited) {
    if (const auto edited = catalog::stacks::iso_seconds(*photo.edited)) latest = std::max(latest.value_or(*edited), *edited);
  }
  return latest;
}

bool check_differs(const Photo& merged, const Photo& photo) {
  return merged.rating != photo.rating || merged.flag != photo.flag || merged.label != photo.label ||
         !(merged.meta == photo.meta) || merged.captured != photo.captured || !(*merged.develop == *photo.develop);
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> SyncProgress::counts() const {
  return {check_saturating_add(scan.done.load(), done.load()), check_saturating_add(scan.total.load(), total.load())};
}

Check check_photo(const Photo& photo, sidecar::SidecarNaming naming, const catalog::Catalog& catalog,
                  const Listing& listing) {
  const std::string* path = photo.source.path();
  if (path == nullptr || photo.deleted || photo.local) return Check::Unchanged;
  const fs::path original(*path);
  switch (listing.kind(original)) {
    case Seen::Absent:
      return Check::Missing;
    case Seen::Other:
    case Seen::Unknown:
      listing.note_disk_ask();
      if (!check_stat(original)) return Check::Missing;
      break;
    case Seen::File:
    case Seen::Folder:
      break;
  }
  if (photo.copy_of) return Check::Unchanged;
  const auto sidecar = check_find_sidecar(original, naming, listing);
  if (!sidecar) return Check::Unchanged;
  const auto& [sidecar_path, sidecar_stat] = *sidecar;
  if (static_cast<std::uint64_t>(sidecar_stat.st_size) > kSidecarLimit) return Check::Unchanged;
  const std::int64_t saved = sidecar_stat.st_mtim.tv_sec;
  if (saved < 0) return Check::Unchanged;
  if (const auto seconds = check_photo_seconds(photo); seconds && *seconds >= saved) return Check::Unchanged;
  // Bounded, and never waited on (a pipe under a sidecar's name is refused).
  const auto text = sidecar::read_bounded(sidecar_path, kSidecarLimit);
  if (!text) return Check::Unchanged;
  auto data = sidecar::parse_sidecar(*text, sidecar::wb_mode_of(photo));
  if (!data) return Check::Unchanged;
  const auto resolved = sidecar::SidecarData::resolve_label(std::move(*data), catalog);
  Photo merged = photo;
  (void)sidecar::merge_into(merged, resolved, photo.edited.value_or(""));
  return check_differs(merged, photo) ? Check::News : Check::Unchanged;
}

std::vector<Check> check_photos(const std::vector<PhotoAndNaming>& pairs, const catalog::Catalog& catalog,
                                const Listing& listing, SyncProgress& progress) {
  progress.total.store(pairs.size());
  std::vector<Check> checks(pairs.size(), Check::Unchanged);
  const std::size_t workers = import::fan_out(pairs.size());
  if (workers < 2) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (progress.cancelled()) break;
      checks[i] = check_photo(*pairs[i].first, pairs[i].second, catalog, listing);
      progress.done.fetch_add(1);
    }
    return checks;
  }
  std::mutex checks_mutex;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    while (!progress.cancelled()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= pairs.size()) return;
      const Check check = check_photo(*pairs[i].first, pairs[i].second, catalog, listing);
      progress.done.fetch_add(1);
      std::lock_guard lock(checks_mutex);
      checks[i] = check;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t t = 0; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  // When the system refused every worker, the calling thread does the work
  // itself rather than leaving photos unchecked.
  if (threads.empty()) work();
  for (auto& thread : threads) thread.join();
  return checks;
}

std::expected<sidecar::SidecarData, std::string> read_sidecar(const std::string& original,
                                                              sidecar::SidecarNaming naming, int wb_mode) {
  const auto found = sidecar::find_sidecar(original, naming);
  if (!found) return std::unexpected(std::string("no XMP sidecar"));
  const std::string shown = base::utf8_lossy(found->native());
  std::error_code ec;
  const auto size = fs::file_size(*found, ec);
  if (ec) return std::unexpected(shown + ": " + ec.message());
  if (size > kSidecarLimit) return std::unexpected(shown + ": too large for an XMP sidecar");
  auto text = sidecar::read_bounded(*found, kSidecarLimit);
  if (!text) {
    if (text.error().code == EFBIG) return std::unexpected(shown + ": too large for an XMP sidecar");
    return std::unexpected(shown + ": " + text.error().display());
  }
  auto data = sidecar::parse_sidecar(*text, wb_mode);
  if (!data) return std::unexpected(shown + ": " + data.error());
  return std::move(*data);
}

}  // namespace osprane::engine::sync
