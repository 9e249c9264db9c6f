#include "engine/export/batch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "engine/camera_preview/starting_colour_tags.h"
#include "engine/export/export_metadata.h"
#include "engine/export/write.h"
#include "engine/guard.h"
#include "engine/memory.h"
#include "engine/render_jobs.h"
#include "engine/session.h"
#include "engine/sidecar/write.h"
#include "io/bytes.h"
#include "meta/extract.h"
#include "pipeline/render.h"
#include "raw/decode.h"
#include "raw/dng/dng_writer.h"
#include "raw/probe.h"

namespace osprane::engine::exporting {

namespace {

namespace model = catalog::model;
using Outcome = std::expected<Exported, std::string>;

std::uint64_t batch_sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t batch_sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::expected<std::vector<std::uint8_t>, std::string> batch_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::format("{}: {}", path, std::strerror(errno)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(base::format("{}: {}", path, std::strerror(errno)));
  return bytes;
}

raw::dngwrite::DngEncoding batch_encoding(DngCompression compression, const SourceWork& work) {
  switch (compression) {
    case DngCompression::Lossless: return raw::dngwrite::Lossless{};
    case DngCompression::Deflate: return raw::dngwrite::Deflate{};
    case DngCompression::Uncompressed: return raw::dngwrite::Uncompressed{};
    case DngCompression::Lossy: {
      raw::dngwrite::Lossy lossy;
      lossy.max_size = work.long_side;
      lossy.quality = static_cast<std::uint8_t>(std::clamp<int>(work.quality, 1, 100));
      return lossy;
    }
  }
  return raw::dngwrite::Lossless{};
}

Outcome batch_run_source(const std::string& name, SourceWork work) {
  auto bytes = batch_read(work.path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!work.compression) {
    if (work.remove_location) {
      if (meta::extract(*bytes).gps) {
        return std::unexpected(base::format(
            "{}: can't remove the location from an original file that embeds GPS; export as JPEG, TIFF or DNG "
            "instead",
            work.file_name));
      }
    }
    Exported out;
    out.name = name;
    out.bytes = std::move(*bytes);
    out.sidecars.emplace_back("xmp", std::vector<std::uint8_t>(work.xmp.begin(), work.xmp.end()));
    out.width = work.width;
    out.height = work.height;
    return out;
  }
  if (!raw::probe(io::Bytes(*bytes))) return std::unexpected(base::format("{}: DNG export needs a raw photo", work.file_name));
  auto decoded = raw::decode(io::Bytes(*bytes));
  if (!decoded) return std::unexpected(base::format("{}: {}", work.file_name, decoded.error().message()));
  camera_preview::with_starting_colour(*decoded, *bytes);
  // The DNG's own XMP is made from the raw's metadata; asked to remove
  // the location, the position must not travel in it either.
  if (work.remove_location) decoded->metadata.gps.reset();
  raw::dngwrite::DngWriteOptions options;
  options.encoding = batch_encoding(*work.compression, work);
  auto written = raw::dngwrite::write_dng(*decoded, options);
  if (!written) return std::unexpected(written.error().message());
  Exported out;
  out.name = name;
  out.bytes = std::move(*written);
  out.width = decoded->width;
  out.height = decoded->height;
  return out;
}

Outcome batch_run_render(const std::string& name, RenderWork work) {
  media::RenderResult result = media::RenderJob::run(std::move(work.job));
  if (!result.rendered) return std::unexpected(std::move(result.rendered.error()));
  const pipeline::Rendered& rendered = *result.rendered;
  std::expected<Bytes, std::string> bytes;
  if (!work.hdr_job) {
    bytes = encode_rendered(rendered, work.options, work.metadata);
  } else {
    media::RenderResult hdr = media::RenderJob::run(std::move(*work.hdr_job));
    if (!hdr.rendered) return std::unexpected(std::move(hdr.rendered.error()));
    if (!hdr.rendered->deep || !std::holds_alternative<pipeline::output::DeepImage::F32>(hdr.rendered->deep->samples))
      return std::unexpected(std::string("the HDR render has no float samples"));
    bytes = encode_gain_map_jpeg(rendered.image, *hdr.rendered->deep, work.options, work.metadata);
  }
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  Exported out;
  out.name = name;
  out.bytes = std::move(*bytes);
  out.gpu_fallback = std::move(result.gpu_fallback);
  out.width = static_cast<std::uint32_t>(rendered.image.width);
  out.height = static_cast<std::uint32_t>(rendered.image.height);
  return out;
}

// The shared state of a parallel batch: items handed out in order, at
// most `window` ahead of placement, outcomes waiting for placement.
class BatchQueue {
 public:
  BatchQueue(std::vector<PreparedExport> items, std::size_t window) : window_(window) {
    for (auto& item : items) items_.emplace_back(std::move(item));
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (!stop_ && next_ < items_.size()) {
      const std::size_t limit = placed_ > std::numeric_limits<std::size_t>::max() - window_
                                    ? std::numeric_limits<std::size_t>::max()
                                    : placed_ + window_;
      if (next_ < limit) {
        if (!items_[next_]) return;
        const std::size_t position = next_;
        PreparedExport item = std::move(*items_[position]);
        items_[position].reset();
        ++next_;
        changed_.notify_all();
        lock.unlock();
        Outcome outcome = run_gated(std::move(item));
        lock.lock();
        finish_locked(position, std::move(outcome));
      } else {
        changed_.wait(lock);
      }
    }
  }

  Outcome result(std::size_t position) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto it = done_.find(position); it != done_.end()) {
        Outcome outcome = std::move(it->second);
        done_.erase(it);
        placed_ = position + 1;
        changed_.notify_all();
        return outcome;
      }
      if (position == next_) {
        if (position >= items_.size() || !items_[position])
          return std::unexpected(std::string("export: photo missing from the batch"));
        PreparedExport item = std::move(*items_[position]);
        items_[position].reset();
        ++next_;
        changed_.notify_all();
        lock.unlock();
        Outcome outcome = run_gated(std::move(item));
        lock.lock();
        finish_locked(position, std::move(outcome));
        continue;
      }
      if (position > next_ && next_ >= items_.size())
        return std::unexpected(std::string("export: photo missing from the batch"));
      changed_.wait(lock);
    }
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  void finish_locked(std::size_t position, Outcome outcome) {
    done_.insert_or_assign(position, std::move(outcome));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<PreparedExport>> items_;
  std::map<std::size_t, Outcome> done_;
  std::size_t next_ = 0;
  std::size_t placed_ = 0;
  bool stop_ = false;
  std::size_t window_;
};

struct BatchSide {
  model::PhotoId photo;
  std::string name;
  std::shared_ptr<const originals::OriginalGuard> guard;
  std::optional<std::string> original_folder;
};

}  // namespace

std::expected<Exported, std::string> PreparedExport::run() && {
  if (auto* render = std::get_if<std::unique_ptr<RenderWork>>(&work)) return batch_run_render(name, std::move(**render));
  return batch_run_source(name, std::move(std::get<SourceWork>(work)));
}

std::expected<Exported, std::string> run_gated(PreparedExport prepared) {
  memory::Permit permit = memory::export_gate().acquire(prepared.cost);
  const std::string label = base::format("exporting {}", prepared.name);
  auto outcome = guard::catch_panic(label, [&] { return std::move(prepared).run(); });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome);
}

std::expected<PreparedExport, std::string> prepare_guarded(
    Session& session, model::PhotoId id, const ExportOptions& options, std::uint64_t position,
    const std::shared_ptr<const originals::OriginalGuard>& guard) {
  const auto photo = session.catalog.photo(id);
  if (!photo) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  PreparedExport prepared;
  prepared.name = file_name_for(options, *photo, position);
  prepared.guard = guard;
  prepared.photo = id;
  const std::string* source_path = photo->source.path();
  if (source_path) {
    std::string parent = std::filesystem::path(*source_path).parent_path().string();
    if (!parent.empty()) prepared.original_folder = std::move(parent);
  }
  ExportOptions effective = options;
  if (effective.hdr && !photo->develop->hdr.enabled) effective.hdr = false;

  if (options.format == ExportFormat::Original || options.format == ExportFormat::Dng) {
    if (!source_path)
      return std::unexpected(
          base::format("{} is a generated demo photo: it has no original file to export", photo->file_name));
    SourceWork work;
    work.path = *source_path;
    work.xmp = sidecar::sidecar_packet_with(*photo, session.catalog, options.remove_location);
    work.file_name = photo->file_name;
    work.width = photo->width;
    work.height = photo->height;
    work.remove_location = options.remove_location;
    work.quality = options.quality;
    std::uint64_t cost = photo->file_size;
    if (options.format == ExportFormat::Dng) {
      work.compression = options.dng_compression;
      cost = batch_sat_add(cost, batch_sat_mul(batch_sat_mul(photo->width, photo->height), 6));
      if (options.resize) {
        const auto [w, h] = output_size(*photo, options);
        work.long_side = std::max(w, h);
      }
    }
    prepared.cost = cost;
    prepared.work = std::move(work);
    return prepared;
  }

  const auto [out_w, out_h] = output_size(*photo, effective);
  const auto native = pipeline::native_output_size(std::max<std::uint32_t>(photo->width, 1),
                                                   std::max<std::uint32_t>(photo->height, 1), *photo->develop);
  auto native_side = [](double v) { return std::max(1.0, std::round(v)); };
  const double native_pixels = native_side(native[0]) * native_side(native[1]);

  auto render = std::make_unique<RenderWork>();
  render->metadata = export_metadata(*photo, session.catalog, effective);
  render->options = effective;
  const pipeline::output::OutputSpace space = effective_space(effective);
  const pipeline::RenderKind kind =
      effective.format == ExportFormat::Jpeg ? pipeline::RenderKind::Rgba8 : render_kind(effective);
  auto job = session.export_job(id, out_w, out_h, static_cast<std::uint8_t>(space), static_cast<std::uint8_t>(kind));
  if (!job) return std::unexpected(std::move(job.error()));

  const double longest = std::max<double>(std::max(photo->width, photo->height), 1.0);
  double decoded_side = longest;
  if (job->level == media::LEVEL_THUMB) decoded_side = std::min(longest, 512.0);
  if (job->level == media::LEVEL_PREVIEW) decoded_side = std::min(longest, 2560.0);
  const double scale = decoded_side / longest;
  const double source_pixels =
      std::min(static_cast<double>(photo->width) * photo->height * scale * scale, 288230376151711744.0);
  const std::uint64_t out_pixels = std::uint64_t{out_w} * out_h;
  const std::uint64_t estimate =
      batch_sat_add(batch_sat_mul(static_cast<std::uint64_t>(source_pixels), 12), batch_sat_mul(out_pixels, 36));
  if (auto ram = memory::total_ram(); ram && estimate > *ram && static_cast<double>(out_pixels) > native_pixels) {
    const double gb = std::ceil(static_cast<double>(estimate) / 1073741824.0);
    const double have = static_cast<double>(*ram) / 1073741824.0;
    return std::unexpected(base::format(
        "{}: exporting at {} × {} needs about {} GB of memory, more than this computer has ({} GB); choose a smaller "
        "size",
        photo->file_name, out_w, out_h, static_cast<std::uint64_t>(gb), static_cast<std::uint64_t>(std::round(have))));
  }
  prepared.cost = estimate;
  render->job = std::move(*job);
  if (effective.format == ExportFormat::Jpeg && effective.hdr) {
    auto hdr = session.export_job(id, out_w, out_h, static_cast<std::uint8_t>(effective.color_space),
                                  static_cast<std::uint8_t>(pipeline::RenderKind::FloatHdr));
    if (!hdr) return std::unexpected(std::move(hdr.error()));
    render->hdr_job = std::move(*hdr);
  }
  prepared.work = std::move(render);
  return prepared;
}

std::expected<std::vector<PreparedExport>, std::string> prepare_batch(Session& session,
                                                                      std::span<const model::PhotoId> photos,
                                                                      const ExportOptions& options) {
  auto guard = std::make_shared<const originals::OriginalGuard>(session.catalog);
  std::vector<PreparedExport> out;
  out.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    auto prepared = prepare_guarded(session, photos[i], options, i + 1, guard);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    out.push_back(std::move(*prepared));
  }
  return out;
}

std::size_t worker_count(std::size_t photos, std::size_t parallelism) {
  if (parallelism < 4) return 1;
  return std::min({parallelism / 4, std::max<std::size_t>(photos, 1), std::size_t{4}});
}

std::expected<std::vector<json::Value>, std::string> run_batch(std::vector<PreparedExport> prepared,
                                                               const ExportOptions& options,
                                                               const Destination& destination, WriteFile write,
                                                               PathExists exists, bool fail_fast,
                                                               const Progress& progress) {
  const std::size_t count = prepared.size();
  const std::size_t workers = worker_count(count, std::max(1u, std::thread::hardware_concurrency()));
  Placer placer(options, destination, std::move(write), std::move(exists), count == 1, fail_fast);

  if (workers < 2 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) {
      if (progress && !progress(i, prepared[i].name)) break;
      const model::PhotoId photo = prepared[i].photo;
      const std::string name = prepared[i].name;
      const auto folder = prepared[i].original_folder;
      const auto guard = prepared[i].guard;
      Outcome outcome = run_gated(std::move(prepared[i]));
      auto placed = placer.place(photo, name, folder, guard ? *guard : originals::OriginalGuard(), std::move(outcome));
      if (!placed) return std::unexpected(std::move(placed.error()));
    }
    return placer.take_results();
  }

  std::vector<BatchSide> side;
  side.reserve(count);
  for (const auto& p : prepared) side.push_back({p.photo, p.name, p.guard, p.original_folder});
  BatchQueue queue(std::move(prepared), workers);
  std::vector<std::thread> threads;
  for (std::size_t n = 1; n < workers; ++n) {
    try {
      threads.emplace_back([&queue, n] {
        base::set_thread_name(base::format("export-{}", n));
        queue.work();
      });
    } catch (const std::system_error&) {
      break;  // the batch goes on with the threads already running
    }
  }
  std::optional<std::string> failure;
  const originals::OriginalGuard no_guard;
  for (std::size_t i = 0; i < count; ++i) {
    if (progress && !progress(i, side[i].name)) break;
    Outcome outcome = queue.result(i);
    auto placed = placer.place(side[i].photo, side[i].name, side[i].original_folder,
                               side[i].guard ? *side[i].guard : no_guard, std::move(outcome));
    if (!placed) {
      failure = std::move(placed.error());
      break;
    }
  }
  queue.stop();
  for (auto& t : threads) t.join();
  if (failure) return std::unexpected(std::move(*failure));
  return placer.take_results();
}

std::expected<std::vector<json::Value>, std::string> export_batch(Session& session,
                                                                  std::span<const model::PhotoId> photos,
                                                                  const ExportOptions& options,
                                                                  const Destination& destination, WriteFile write,
                                                                  PathExists exists) {
  auto prepared = prepare_batch(session, photos, options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return run_batch(std::move(*prepared), options, destination, std::move(write), std::move(exists), true,
                   [](std::size_t, std::string_view) { return true; });
}

WriteFile disk_writer() {
  return [](const std::string& path, std::span<const std::uint8_t> bytes,
            bool replace) -> std::expected<bool, std::string> {
    if (replace) {
      if (auto written = write_file(path, bytes); !written) return std::unexpected(std::move(written.error()));
      return true;
    }
    return write_new(path, bytes, false);
  };
}

}  // namespace osprane::engine::exporting
