#include "engine/import/prepare.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/model/photo.h"
#include "engine/guard.h"
#include "engine/import/scan.h"
#include "engine/memory.h"
#include "engine/rename/templates.h"

namespace osprane::engine::import {

namespace fs = std::filesystem;
using catalog::model::MediaKind;
using catalog::model::Photo;
using catalog::model::PhotoId;

namespace {

constexpr std::string_view kPrepareTarget = "osprane_engine::import";
constexpr std::string_view kInsideNote = "already inside the destination or the library: added where it is";
constexpr std::string_view kLinkNote =
    "a symbolic link: the file it points to was copied, the link and its target stay";

std::string prepare_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

// A decided item, or the mark of the next transfer's result.
struct Slot {
  std::optional<PreparedItem> item;
};

struct Plan {
  std::vector<Slot> slots;
  std::vector<Transfer> transfers;
};

// A copy written and verified under its partial name, waiting for the
// flush of its batch before it gets its own name.
struct StagedCopy {
  std::filesystem::path partial;
  std::filesystem::path folder;
  std::string name;
};

struct TransferDone {
  PreparedItem item;
  std::optional<StagedCopy> staged;
};

PreparedItem failed_item(std::string path, std::string message) {
  return PreparedItem{PreparedItem::Failed{std::move(path), std::move(message)}};
}

PreparedItem ready_item(files::ProbeInfo probe, std::string source, std::string path,
                        std::optional<sidecar::SidecarData> data, std::optional<import_move::Placed> placed) {
  auto file = std::make_shared<ReadyFile>();
  file->probe = std::move(probe);
  file->source = std::move(source);
  file->path = std::move(path);
  file->sidecar = std::move(data);
  file->placed = std::move(placed);
  return PreparedItem{PreparedItem::Ready{std::move(file)}};
}

// Linux keeps 15 bytes of a thread's name.
void name_thread(std::thread& thread, std::size_t n) {
  std::string name = base::format("qv-import-copy-{}", n);
  if (name.size() > 15) name.resize(15);
  (void)::pthread_setname_np(thread.native_handle(), name.c_str());
}

std::string transfer_name(const Transfer& transfer) {
  if (transfer.name) return *transfer.name;
  if (fs::path(transfer.source).has_filename()) return prepare_text(fs::path(transfer.source).filename());
  return "photo";
}

// A plain copy is staged (flushed with its batch, named after the flush);
// moves and copies to convert are done whole.
TransferDone stage_or_run(Transfer transfer, const DngHook& dng) {
  if (transfer.move || transfer.convert) return TransferDone{run_transfer(std::move(transfer), dng), std::nullopt};
  std::string name = transfer_name(transfer);
  if (auto made = import_move::make_folder(transfer.folder); !made) {
    return TransferDone{failed_item(std::move(transfer.source), std::move(made.error())), std::nullopt};
  }
  std::optional<preview::Hash128> expected;
  if (transfer.probe.content_hash) expected = preview::Hash128::parse(*transfer.probe.content_hash);
  auto partial =
      import_move::stage_copy(transfer.source, transfer.folder, name, expected, import_move::Flush::Later);
  if (!partial) {
    std::string message = import_move::copy_failure(transfer.source, partial.error());
    return TransferDone{failed_item(std::move(transfer.source), std::move(message)), std::nullopt};
  }
  StagedCopy staged{std::move(*partial), transfer.folder, std::move(name)};
  std::string source = transfer.source;
  return TransferDone{ready_item(std::move(transfer.probe), std::move(source), std::string(), std::move(transfer.sidecar),
                                 std::nullopt),
                      std::move(staged)};
}

// One result per transfer, in transfer order; none for a transfer the
// cancel flag kept from starting.
std::vector<std::optional<TransferDone>> run_transfers(std::vector<Transfer> transfers, const std::atomic<bool>& cancel,
                                                       std::atomic<std::uint64_t>& done, const DngHook& dng) {
  std::vector<std::optional<TransferDone>> results(transfers.size());
  auto one = [&](Transfer transfer) -> std::optional<TransferDone> {
    if (cancel.load()) return std::nullopt;
    std::string source = transfer.source;
    auto finished = guard::catch_panic("import", [&] { return stage_or_run(std::move(transfer), dng); });
    done.fetch_add(1);
    if (!finished) return TransferDone{failed_item(std::move(source), std::move(finished.error())), std::nullopt};
    return std::move(*finished);
  };
  const std::size_t workers_wanted = fan_out(transfers.size());
  if (workers_wanted < 2) {
    for (std::size_t i = 0; i < transfers.size(); ++i) results[i] = one(std::move(transfers[i]));
    return results;
  }
  std::mutex queue_lock;
  std::deque<std::pair<std::size_t, Transfer>> queue;
  for (std::size_t i = 0; i < transfers.size(); ++i) queue.emplace_back(i, std::move(transfers[i]));
  std::mutex result_lock;
  auto work = [&] {
    while (true) {
      std::optional<std::pair<std::size_t, Transfer>> next;
      {
        std::lock_guard guard(queue_lock);
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
      }
      std::optional<TransferDone> result = one(std::move(next->second));
      std::lock_guard guard(result_lock);
      results[next->first] = std::move(result);
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t n = 0; n < workers_wanted; ++n) {
    try {
      workers.emplace_back(work);
      name_thread(workers.back(), n);
    } catch (const std::system_error&) {
      // a worker that cannot start is skipped
    }
  }
  if (workers.empty()) work();
  for (auto& w : workers) w.join();
  return results;
}

}  // namespace

std::string name_key(std::string_view name) {
  std::string_view key = name;
  if (const auto dot = key.rfind('.'); dot != std::string_view::npos && dot != 0) key = key.substr(0, dot);
  while (true) {
    std::size_t end = key.size();
    std::size_t digits = 0;
    while (digits < end && key[end - 1 - digits] >= '0' && key[end - 1 - digits] <= '9') ++digits;
    if (digits == 0 || digits == end) break;
    const std::size_t dash = end - digits - 1;
    if (key[dash] != '-' || dash == 0) break;
    key = key.substr(0, dash);
  }
  return base::to_lower(key);
}

PreparedItem run_transfer(Transfer transfer, const DngHook& dng) {
  if (transfer.move) {
    const std::string name = transfer.name ? *transfer.name : prepare_text(fs::path(transfer.source).filename());
    auto placed = import_move::place(transfer.source, transfer.folder, name);
    if (!placed) return failed_item(std::move(transfer.source), std::move(placed.error()));
    std::string path = prepare_text(placed->dest);
    return ready_item(std::move(transfer.probe), std::move(transfer.source), std::move(path),
                      std::move(transfer.sidecar), std::move(*placed));
  }
  const std::string name = transfer_name(transfer);
  std::optional<preview::Hash128> expected;
  if (transfer.probe.content_hash) expected = preview::Hash128::parse(*transfer.probe.content_hash);
  auto written = import_move::copy_new(transfer.source, transfer.folder, name, expected);
  if (!written) return failed_item(std::move(transfer.source), std::move(written.error()));
  fs::path path = std::move(*written);
  if (transfer.convert) {
    const std::uint64_t size = transfer.probe.file_size;
    const std::uint64_t bytes = size > std::numeric_limits<std::uint64_t>::max() / 6
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : size * 6;
    memory::Permit permit = memory::admit_work(bytes);
    std::expected<fs::path, std::string> converted =
        dng && *dng ? (*dng)(path) : std::expected<fs::path, std::string>(std::unexpected(std::string(kNoDngConversion)));
    if (!converted) {
      base::log_warn(kPrepareTarget,
                     base::format("import {}: copy as DNG: {}", prepare_text(path), converted.error()));
    } else {
      std::error_code ec;
      fs::remove(path, ec);
      path = std::move(*converted);
      transfer.probe.format = "DNG";
    }
  }
  return ready_item(std::move(transfer.probe), std::move(transfer.source), prepare_text(path),
                    std::move(transfer.sidecar), std::nullopt);
}

namespace {

// Runs the plan's transfers and appends its items in slot order; flushes
// the folders the transfers wrote into.
void run_plan(ImportJob& job, Plan& plan, std::vector<PreparedItem>& out, const std::atomic<bool>& cancel) {
  std::vector<Slot> slots = std::exchange(plan.slots, {});
  std::vector<Transfer> transfers = std::exchange(plan.transfers, {});
  std::set<fs::path> folders;
  for (const Transfer& t : transfers) folders.insert(t.folder);
  std::vector<std::optional<TransferDone>> results =
      run_transfers(std::move(transfers), cancel, *job.done, job.dng_hook);
  // Staged copies: on disk first (one flush per file system for the
  // whole batch), then under their names, in transfer order.
  {
    std::vector<fs::path> partials;
    std::vector<TransferDone*> waiting;
    for (auto& result : results) {
      if (result && result->staged) {
        partials.push_back(result->staged->partial);
        waiting.push_back(&*result);
      }
    }
    const std::vector<std::optional<import_move::IoError>> flushed = import_move::flush_staged(partials);
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      TransferDone& finished = *waiting[k];
      const StagedCopy staged = std::move(*finished.staged);
      finished.staged.reset();
      auto& file = *std::get<PreparedItem::Ready>(finished.item.value).file;
      if (flushed[k]) {
        std::error_code ec;
        fs::remove(staged.partial, ec);
        finished.item = failed_item(file.source, import_move::copy_failure(file.source, *flushed[k]));
        continue;
      }
      auto named = import_move::publish_staged(staged.partial, file.source, staged.folder, staged.name);
      if (!named) finished.item = failed_item(file.source, std::move(named.error()));
      else file.path = prepare_text(*named);
    }
  }
  // New names (and new folders) are durable before anything points at
  // them: each folder written into and its parents up to the destination.
  std::set<fs::path> synced;
  for (const fs::path& folder : folders) {
    for (fs::path f = folder; !f.empty(); f = f.parent_path()) {
      if (!synced.insert(f).second) break;
      (void)import_move::sync_folder(f);
      if (!job.destination || f == *job.destination || f == f.parent_path()) {
        if (job.destination && f == *job.destination && f.has_parent_path()) {
          (void)import_move::sync_folder(f.parent_path());
        }
        break;
      }
    }
  }
  std::size_t next = 0;
  for (Slot& slot : slots) {
    std::optional<PreparedItem> item;
    if (slot.item) item = std::move(slot.item);
    else if (next < results.size()) {
      if (auto& result = results[next++]) item = std::move(result->item);
    }
    if (!item) continue;
    if (auto* ready = std::get_if<PreparedItem::Ready>(&item->value)) {
      if (ready->file->probe.content_hash) job.content_index.try_emplace(*ready->file->probe.content_hash, std::nullopt);
    }
    out.push_back(std::move(*item));
  }
}

std::optional<std::string> read_sidecar_text(const std::string& path, const files::ProbeInfo& probe,
                                             sidecar::SidecarNaming naming) {
  if (auto found = sidecar::find_sidecar(path, naming)) {
    if (auto text = sidecar::read_bounded(*found, sidecar::kMaxSidecarBytes)) return std::move(*text);
  }
  if (probe.xmp && probe.kind == MediaKind::Raw) return *probe.xmp;
  return std::nullopt;
}

}  // namespace

Prepared ImportJob::prepare_files(std::vector<std::string> paths, const CancelFlag& cancel_flag) {
  const std::atomic<bool> never{false};
  const std::atomic<bool>& cancel = cancel_flag ? *cancel_flag : never;
  Prepared prepared;
  prepared.scanned = paths.size();
  // 1. The indexes, from the catalog as it was when the job was made.
  if (catalog) {
    for (const auto& [id, photo] : catalog->photos()) {
      if (fresh && photo->deleted) continue;
      if (const std::string* path = photo->source.path()) path_index.insert_or_assign(*path, std::pair{id, photo->local});
      if (photo->content_hash) content_index.insert_or_assign(*photo->content_hash, id);
    }
    catalog.reset();
  }
  std::vector<PreparedItem>& out = prepared.items;
  // 2. Files the library has by path are decided without reading them.
  std::vector<std::string> rest;
  for (std::string& path : paths) {
    auto it = path_index.find(path);
    if (it == path_index.end()) {
      rest.push_back(std::move(path));
      continue;
    }
    if (it->second.second && !options.local) {
      out.push_back(PreparedItem{PreparedItem::Adopted{it->second.first}});
      it->second.second = false;
    } else {
      out.push_back(PreparedItem{PreparedItem::Duplicate{it->second.first, path, std::nullopt, "path"}});
    }
    done->fetch_add(1);
  }
  // 3-4. Probe results: the scan's when the file is unchanged in size.
  std::vector<std::optional<files::ProbeResult>> results(rest.size());
  std::vector<std::string> probe_list;
  std::vector<std::size_t> probe_at;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    auto node = probe_cache.extract(rest[i]);
    if (!node.empty()) {
      struct stat st {};
      if (::stat(rest[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<std::uint64_t>(st.st_size) == node.mapped().file_size) {
        results[i] = std::move(node.mapped());
        continue;
      }
    }
    probe_list.push_back(rest[i]);
    probe_at.push_back(i);
  }
  to_probe->fetch_add(probe_list.size());
  {
    std::vector<files::ProbeResult> probed_now = probe_all(probe_hook, probe_list, *probed, cancel);
    for (std::size_t k = 0; k < probe_at.size(); ++k) results[probe_at[k]] = std::move(probed_now[k]);
  }
  memory::release();
  // 6. Decide each file.
  Plan plan;
  const std::string_view tmpl = options.rename ? base::trim_white_space(*options.rename) : std::string_view();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (cancel.load()) break;
    const std::string& path = rest[i];
    files::ProbeResult result = results[i] ? std::move(*results[i])
                                           : files::ProbeResult(std::unexpected(std::string("not probed")));
    if (!result) {
      base::log_warn(kPrepareTarget, base::format("import {}: {}", path, result.error()));
      plan.slots.push_back({failed_item(path, std::move(result.error()))});
      done->fetch_add(1);
      continue;
    }
    files::ProbeInfo probe = std::move(*result);
    if (!options.local && probe.content_hash) {
      const std::string& hash = *probe.content_hash;
      const bool waiting = std::any_of(plan.transfers.begin(), plan.transfers.end(), [&](const Transfer& t) {
        return t.probe.content_hash && *t.probe.content_hash == hash;
      });
      if (waiting) {
        run_plan(*this, plan, out, cancel);
        if (cancel.load()) break;
      }
      if (auto it = content_index.find(hash); it != content_index.end()) {
        plan.slots.push_back({PreparedItem{PreparedItem::Duplicate{it->second, path, hash, "content"}}});
        done->fetch_add(1);
        continue;
      }
    }
    // Sidecar data: the sidecar file, else a raw file's own packet.
    std::optional<sidecar::SidecarData> data;
    if (auto text = read_sidecar_text(path, probe, sidecar_naming)) {
      const bool raw = probe.kind == MediaKind::Raw && !probe.preview_only;
      const int wb = raw ? 2 + (catalog::model::relative_wb_camera(probe.format, probe.meta.camera) ? 1 : 0) : 1;
      auto parsed = sidecar::parse_sidecar(*text, wb);
      if (parsed) data = std::move(*parsed);
      else base::log_warn(kPrepareTarget, base::format("import {}: XMP: {}", path, parsed.error()));
    }
    if (!probe.captured) probe.captured = data && data->captured ? data->captured : probe.modified;
    // Where the file goes.
    bool in_place = false;
    if (!destination) {
      in_place = true;
    } else if (mode == ImportMode::Add) {
      in_place = true;
    } else {
      in_place = import_move::inside(path, *destination) || (library && import_move::inside(path, *library));
    }
    if (in_place) {
      if (mode == ImportMode::Move) plan.slots.push_back({PreparedItem{PreparedItem::Kept{path, std::string(kInsideNote)}}});
      if (probe.content_hash) content_index.try_emplace(*probe.content_hash, std::nullopt);
      done->fetch_add(1);
      plan.slots.push_back({ready_item(std::move(probe), path, path, std::move(data), std::nullopt)});
      continue;
    }
    // 4. A transfer.
    const fs::path source_path(path);
    const std::string file_name = source_path.has_filename() ? prepare_text(source_path.filename()) : std::string();
    Photo provisional = Photo::make(0, catalog::model::Source::file(path), file_name, probe.format, probe.width,
                                    probe.height, import_time);
    provisional.meta = probe.meta;
    provisional.captured = probe.captured;
    std::optional<std::string> new_name;
    if (!tmpl.empty()) new_name = rename::expand(tmpl, provisional, rename_counter++);
    fs::path folder = *destination;
    for (const std::string& part : options.organize.folders(provisional)) folder /= part;
    Transfer transfer;
    transfer.folder_key = base::to_lower(prepare_text(folder));
    transfer.name_key = name_key(new_name ? *new_name : !file_name.empty() ? file_name : std::string("photo"));
    const bool competing = std::any_of(plan.transfers.begin(), plan.transfers.end(), [&](const Transfer& t) {
      return t.folder_key == transfer.folder_key && t.name_key == transfer.name_key;
    });
    if (competing) {
      run_plan(*this, plan, out, cancel);
      if (cancel.load()) break;
    }
    transfer.source = path;
    transfer.folder = std::move(folder);
    transfer.sidecar = std::move(data);
    if (mode == ImportMode::Move) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        plan.slots.push_back({PreparedItem{PreparedItem::Kept{path, std::string(kLinkNote)}}});
        transfer.name = new_name;
      } else {
        transfer.move = true;
        transfer.name = new_name ? new_name : std::optional<std::string>(file_name.empty() ? "photo" : file_name);
      }
    } else {
      transfer.name = new_name;
      transfer.convert = options.dng && probe.kind == MediaKind::Raw &&
                         !base::equals_ignoring_ascii_case(probe.format, "DNG");
    }
    transfer.probe = std::move(probe);
    plan.slots.push_back({std::nullopt});
    plan.transfers.push_back(std::move(transfer));
  }
  run_plan(*this, plan, out, cancel);
  return prepared;
}

void Prepared::revalidate_add(const catalog::Catalog& current) {
  auto key = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  };
  std::map<std::string, PhotoId> by_path;
  std::map<std::string, PhotoId> by_hash;
  for (const auto& [id, photo] : current.photos()) {
    if (const std::string* path = photo->source.path()) by_path[key(*path)] = id;
    if (photo->content_hash) by_hash[*photo->content_hash] = id;
  }
  for (PreparedItem& item : items) {
    auto* ready = std::get_if<PreparedItem::Ready>(&item.value);
    if (!ready) continue;
    const ReadyFile& file = *ready->file;
    std::optional<std::pair<PhotoId, std::string>> match;
    if (auto it = by_path.find(key(file.path)); it != by_path.end()) match = {it->second, "path"};
    else if (auto s = by_path.find(key(file.source)); s != by_path.end()) match = {s->second, "path"};
    else if (file.probe.content_hash) {
      if (auto h = by_hash.find(*file.probe.content_hash); h != by_hash.end()) match = {h->second, "content"};
    }
    if (!match) continue;
    if (file.placed) (void)import_move::rollback(*file.placed);
    item.value = PreparedItem::Duplicate{match->first, file.source, file.probe.content_hash, match->second};
  }
}

void Prepared::rollback() {
  for (const PreparedItem& item : items) {
    if (const auto* ready = std::get_if<PreparedItem::Ready>(&item.value)) {
      if (ready->file->placed) (void)import_move::rollback(*ready->file->placed);
    }
  }
}

}  // namespace osprane::engine::import
