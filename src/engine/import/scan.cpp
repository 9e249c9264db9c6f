#include "engine/import/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "engine/guard.h"
#include "engine/session.h"

namespace osprane::engine::import {

namespace fs = std::filesystem;
using catalog::model::MediaKind;
using catalog::model::PhotoId;

namespace {

files::ProbeResult probe_checked(const files::Prober& hook, const std::string& path) {
  if (auto refused = not_regular(path)) return std::unexpected(*refused);
  auto result = guard::catch_panic("probe", [&] { return hook(path); });
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

ImportCandidate failed_candidate(std::string path, std::string error) {
  ImportCandidate c;
  c.path = std::move(path);
  c.error = std::move(error);
  return c;
}

std::string last_component(const std::string& path) {
  const fs::path p(path);
  if (!p.has_filename()) return path;
  return base::utf8_lossy(p.filename().native());
}

}  // namespace

std::size_t fan_out(std::size_t items) {
  const unsigned cores = std::thread::hardware_concurrency();
  std::size_t threads = cores == 0 ? 4 : std::min<std::size_t>(cores, 8);
  threads = std::min(threads, items);
  return std::max<std::size_t>(threads, 1);
}

std::optional<std::string> not_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // the probe reports why it cannot be read
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return std::string("not a regular file");
}

std::vector<files::ProbeResult> probe_all(const ProbeHook& hook, std::span<const std::string> paths,
                                          std::atomic<std::uint64_t>& done, const std::atomic<bool>& cancel) {
  std::vector<files::ProbeResult> results;
  results.reserve(paths.size());
  if (!hook) {
    for (const std::string& path : paths) {
      files::ProbeInfo info;
      info.format = files::ext_upper(path);
      results.emplace_back(std::move(info));
    }
    return results;
  }
  const std::size_t threads = fan_out(paths.size());
  if (threads < 2) {
    for (const std::string& path : paths) {
      if (cancel.load()) {
        results.emplace_back(std::unexpected(std::string("cancelled")));
        continue;
      }
      results.push_back(probe_checked(*hook, path));
      done.fetch_add(1);
    }
    return results;
  }
  std::vector<std::optional<files::ProbeResult>> slots(paths.size());
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < paths.size() && !cancel.load(); i = next.fetch_add(1)) {
      files::ProbeResult result = probe_checked(*hook, paths[i]);
      done.fetch_add(1);
      std::lock_guard guard(lock);
      slots[i] = std::move(result);
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that started share the work
    }
  }
  if (workers.empty()) work();
  for (auto& w : workers) w.join();
  for (auto& slot : slots) {
    if (slot) results.push_back(std::move(*slot));
    else results.emplace_back(std::unexpected(std::string("not probed")));
  }
  return results;
}

std::vector<files::ProbeResult> probe_with(const ProbeHook& hook, std::span<const std::string> paths) {
  std::atomic<std::uint64_t> done{0};
  const std::atomic<bool> cancel{false};
  return probe_all(hook, paths, done, cancel);
}

std::vector<files::ProbeResult> probe_paths(const Session& session, std::span<const std::string> paths) {
  return probe_with(session_probe_hook(session), paths);
}

std::pair<ScanInput, std::vector<std::string>> ScanInput::create(Session& session,
                                                                 std::span<const std::string> paths) {
  ScanInput input;
  input.library = library_on_disk(session);
  input.catalog = std::make_shared<const catalog::Catalog>(session.catalog);
  input.probe_cache = std::exchange(session.probe_cache, {});
  input.probe_hook = session_probe_hook(session);
  return {std::move(input), std::vector<std::string>(paths.begin(), paths.end())};
}

ScanOutput scan_with(ScanInput input, std::span<const std::string> chosen, ScanProgress& progress) {
  const std::vector<std::string> files = expand(chosen, input.library);
  return scan_files(std::move(input), files, progress);
}

ScanOutput scan_files(ScanInput input, std::span<const std::string> files, ScanProgress& progress) {
  ScanOutput out;
  const catalog::Catalog empty;
  const catalog::Catalog& cat = input.catalog ? *input.catalog : empty;
  // 1. Path matches, from the catalog alone.
  std::unordered_map<std::string, ImportCandidate> by_path;
  if (!files.empty()) {
    const std::unordered_set<std::string> wanted(files.begin(), files.end());
    for (const auto& [id, photo] : cat.photos()) {
      const std::string* path = photo->source.path();
      if (!path || !wanted.contains(*path)) continue;
      ImportCandidate c;
      c.existing = id;
      c.path = *path;
      c.format = photo->format;
      c.captured = photo->captured;
      c.file_size = photo->file_size;
      c.width = photo->width;
      c.height = photo->height;
      c.kind = photo->kind;
      c.duplicate = "path";
      by_path.insert_or_assign(*path, std::move(c));
    }
  }
  // 2-6. The other files: the cache when the size still matches, else a probe.
  std::vector<std::size_t> fresh;  // positions in `files` of new files
  std::vector<std::optional<files::ProbeResult>> results(files.size());
  std::vector<std::string> to_probe;
  std::vector<std::size_t> probe_at;
  std::uint64_t from_cache = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (by_path.contains(files[i])) continue;
    fresh.push_back(i);
    auto node = input.probe_cache.extract(files[i]);
    if (!node.empty()) {
      struct stat st {};
      const bool size_known = ::stat(files[i].c_str(), &st) == 0;
      if (!size_known || static_cast<std::uint64_t>(st.st_size) == node.mapped().file_size) {
        results[i] = std::move(node.mapped());
        ++from_cache;
        continue;
      }
    }
    to_probe.push_back(files[i]);
    probe_at.push_back(i);
  }
  progress.total.store(fresh.size());
  progress.done.store(from_cache);
  {
    const std::atomic<bool> never{false};
    const std::atomic<bool>& cancel = progress.cancel ? *progress.cancel : never;
    std::vector<files::ProbeResult> probed = probe_all(input.probe_hook, to_probe, progress.done, cancel);
    for (std::size_t k = 0; k < probe_at.size(); ++k) {
      results[probe_at[k]] = k < probed.size() ? std::move(probed[k])
                                               : files::ProbeResult(std::unexpected(std::string("not probed")));
    }
  }
  // 7. Content matches: the largest photo id per hash wins.
  std::unordered_map<std::string, std::optional<PhotoId>> by_content;
  {
    std::unordered_set<std::string> hashes;
    for (std::size_t i : fresh) {
      if (results[i] && *results[i] && (*results[i])->content_hash) hashes.insert(*(*results[i])->content_hash);
    }
    if (!hashes.empty()) {
      for (const auto& [id, photo] : cat.photos()) {
        if (photo->content_hash && hashes.contains(*photo->content_hash)) by_content[*photo->content_hash] = id;
      }
    }
  }
  // 8-9. One candidate per file.
  out.candidates.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    if (auto it = by_path.find(file); it != by_path.end()) {
      ImportCandidate c = it->second;
      c.name = last_component(file);
      out.candidates.push_back(std::move(c));
      continue;
    }
    files::ProbeResult result =
        results[i] ? std::move(*results[i]) : files::ProbeResult(std::unexpected(std::string("not probed")));
    if (!result) {
      ImportCandidate c = failed_candidate(file, std::move(result.error()));
      c.name = last_component(file);
      out.candidates.push_back(std::move(c));
      continue;
    }
    ImportCandidate c;
    c.path = file;
    c.name = last_component(file);
    c.format = result->format;
    c.kind = result->kind;
    c.width = result->width;
    c.height = result->height;
    c.file_size = result->file_size;
    c.captured = result->captured ? result->captured : result->modified;
    c.preview_only = result->preview_only;
    if (result->content_hash) {
      auto [at, added] = by_content.try_emplace(*result->content_hash, std::nullopt);
      if (!added) {
        c.duplicate = "content";
        c.existing = at->second;
      }
    }
    out.probe_cache.insert_or_assign(file, std::move(*result));
    out.candidates.push_back(std::move(c));
  }
  return out;
}

std::vector<ImportCandidate> scan(Session& session, std::span<const std::string> chosen) {
  auto [input, paths] = ScanInput::create(session, chosen);
  ScanProgress progress;
  const std::vector<std::string> files = expand(paths, input.library);
  ScanOutput out = scan_files(std::move(input), files, progress);
  session.probe_cache = std::move(out.probe_cache);
  return std::move(out.candidates);
}

}  // namespace osprane::engine::import
