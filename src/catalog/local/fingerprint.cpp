#include "catalog/local/fingerprint.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "catalog/folder_key.h"
#include "json/codec.h"

namespace osprane::catalog {

namespace {

// Hashes everything but the last `hold` bytes written: the photo writer
// puts "local_baseline" last, so holding back exactly its entry and the
// closing brace leaves the text of the record without it. Bytes gather in a
// buffer and are hashed a buffer at a time, the held tail moved to its front.
class HoldBackSink {
 public:
  HoldBackSink(local::Fnv& fnv, std::size_t hold) : fnv_(fnv), hold_(hold) {}
  void put(char c) {
    if (size_ == buf_.size()) flush();
    buf_[size_++] = c;
  }
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      if (size_ == buf_.size()) flush();
      const std::size_t n = std::min(bytes.size(), buf_.size() - size_);
      std::memcpy(buf_.data() + size_, bytes.data(), n);
      size_ += n;
      bytes.remove_prefix(n);
    }
  }
  // Hashes what is held but the last `hold` bytes.
  void flush() {
    if (size_ <= hold_) return;
    const std::size_t out = size_ - hold_;
    fnv_.write(std::string_view(buf_.data(), out));
    std::memmove(buf_.data(), buf_.data() + out, hold_);
    size_ = hold_;
  }

 private:
  local::Fnv& fnv_;
  std::size_t hold_;
  std::array<char, 1024> buf_{};
  std::size_t size_ = 0;
};

}  // namespace

namespace model {

std::uint64_t Photo::fingerprint() const {
  local::Fnv fnv;
  if (!local_baseline) {
    json::write_text(fnv, *this);
    return fnv.finish();
  }
  // ,"local_baseline":N}
  const std::size_t hold = std::string_view(",\"local_baseline\":").size() + std::to_string(*local_baseline).size() + 1;
  HoldBackSink sink(fnv, hold);
  json::write_text(sink, *this);
  sink.flush();
  fnv.put('}');
  return fnv.finish();
}

void Photo::set_local_baseline() {
  local_baseline.reset();
  local_baseline = fingerprint();
}

bool Photo::untouched_local() const {
  if (!local || deleted || copy_of || copy_name || !local::folder_of(*this)) return false;
  if (local_baseline) return fingerprint() == *local_baseline;
  if (rating != 0 || flag != Flag::None || label || edited) return false;
  if (!history.empty() || !versions.empty() || analysis) return false;
  if (!(*develop == import_defaults())) return false;
  const Meta& m = meta;
  return m.title.empty() && m.caption.empty() && m.alt_text.empty() && m.extended_description.empty() &&
         m.keywords.empty() && m.creator.empty() && m.copyright.empty() && m.usage_terms.empty() &&
         m.copyright_url.empty() && m.location.empty() && m.city.empty() && m.state.empty() &&
         m.country.empty() && m.copyright_status == CopyrightStatus::Unknown && !m.gps;
}

}  // namespace model

namespace local {

std::optional<std::string> folder_of(const model::Photo& photo) {
  const std::string* path = photo.source.path();
  if (!path) return std::nullopt;
  const std::string key = query::folder_key(*path);
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return key.substr(0, slash);
}

ScanPlan plan_scan(std::size_t photos, std::size_t available_threads) {
  if (available_threads <= 1 || photos < 256) return {1, photos};
  const std::size_t workers = std::min<std::size_t>(available_threads, 8);
  const std::size_t chunk = (photos + workers - 1) / workers;
  return {(photos + chunk - 1) / chunk, chunk};
}

namespace {

void scan_chunk(std::span<const model::PhotoPtr> photos, std::vector<model::PhotoId>& out) {
  for (const auto& p : photos) {
    if (p->untouched_local()) out.push_back(p->id);
  }
}

}  // namespace

std::expected<std::unordered_set<model::PhotoId>, std::string> untouched_of(std::span<const model::PhotoPtr> photos) {
  const std::size_t available = std::max(1u, std::thread::hardware_concurrency());
  const ScanPlan plan = plan_scan(photos.size(), available);
  std::unordered_set<model::PhotoId> ids;
  if (plan.workers <= 1) {
    std::vector<model::PhotoId> found;
    scan_chunk(photos, found);
    ids.insert(found.begin(), found.end());
    return ids;
  }
  std::vector<std::vector<model::PhotoId>> found(plan.workers);
  std::vector<std::string> failures(plan.workers);
  std::string start_failure;
  {
    std::vector<std::jthread> workers;
    workers.reserve(plan.workers);
    for (std::size_t w = 0; w < plan.workers; ++w) {
      const std::size_t begin = w * plan.chunk;
      const std::size_t count = std::min(plan.chunk, photos.size() - begin);
      try {
        workers.emplace_back([&, w, begin, count] {
          try {
            scan_chunk(photos.subspan(begin, count), found[w]);
          } catch (const std::exception& e) {
            failures[w] = e.what();
            if (failures[w].empty()) failures[w] = "worker failed";
          } catch (...) {
            failures[w] = "worker failed";
          }
        });
      } catch (const std::exception& e) {
        start_failure = std::string("can't start scan thread ") + std::to_string(w) + ": " + e.what();
        break;
      }
    }
  }  // every started worker is joined here
  if (!start_failure.empty()) return std::unexpected(start_failure);
  for (std::size_t w = 0; w < plan.workers; ++w) {
    if (!failures[w].empty()) return std::unexpected("untouched-copy scan: " + failures[w]);
    ids.insert(found[w].begin(), found[w].end());
  }
  return ids;
}

}  // namespace local

}  // namespace osprane::catalog
