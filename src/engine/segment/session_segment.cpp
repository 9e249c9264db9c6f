// AI-mask segmentation requests of the session: jobs for the worker, the
// wait and background modes, and the outcomes written into the settings.
#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/config.h"
#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/segment/segmenter.h"
#include "engine/segment/session_jobs.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine {

namespace segment {

namespace {

namespace fs = std::filesystem;
using develop::settings::DevelopSettings;
using develop::settings::MaskShape;
using develop::settings::SegMask;

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint32_t kModelSide = 1008;

std::uint64_t segs_fold(std::uint64_t h, std::uint64_t v) { return std::rotl((h ^ v) * kFnvPrime, 29); }

std::string segs_trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

std::vector<worker::ModelClick> segs_model_clicks(const std::vector<Click>& clicks) {
  std::vector<worker::ModelClick> out;
  out.reserve(clicks.size());
  for (const auto& c : clicks) out.push_back({static_cast<float>(c.x), static_cast<float>(c.y), c.positive});
  return out;
}

bool segs_same_points(const std::vector<geom::Point>& a, const std::vector<geom::Point>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::uint64_t encoding_key(const DevelopSettings& mask_free, std::uint64_t photo, std::string_view identity) {
  std::uint64_t h = segs_fold(mask_free.hash64(), kFnvBasis);
  h = segs_fold(h, photo);
  for (unsigned char byte : identity) h = segs_fold(h, byte);
  return h;
}

std::uint8_t region_level(const Region& region) {
  const double w = region.x1 - region.x0;
  const double h = region.y1 - region.y0;
  double side = std::isnan(w) ? h : (std::isnan(h) ? w : std::max(w, h));
  if (std::isnan(side)) side = 1.0;
  side = std::max(side, 0.01);
  const double need = std::trunc(1008.0 / side);
  if (need < 521.0) return 0;
  if (need < 2561.0) return 1;
  return 2;
}

double shown_aspect(const catalog::model::Photo& photo) {
  const double w = std::max<double>(photo.width, 1.0);
  const double h = std::max<double>(photo.height, 1.0);
  switch (photo.develop->orientation) {
    case geom::Orientation::Normal:
    case geom::Orientation::FlipH:
    case geom::Orientation::Rotate180:
    case geom::Orientation::FlipV:
      return w / h;
    default:
      return h / w;
  }
}

std::expected<worker::Job, std::string> segment_job(Session& session, std::uint64_t photo_id, worker::Kind kind,
                                                    Tag tag, worker::Reply reply, std::optional<Region> region) {
  auto folder = session.segmenter->model_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto photo = session.catalog.photo(photo_id);
  if (!photo) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  DevelopSettings settings = *photo->develop;
  settings.masks.clear();
  const std::string identity = render_jobs::identity_string(*photo);
  worker::Job job;
  job.encoding_key = encoding_key(settings, photo_id, identity);
  if (const auto* file = std::get_if<catalog::model::FileSource>(&photo->source)) {
    std::error_code ec;
    if (!fs::exists(fs::path(file->path), ec)) job.missing_original = file->path;
  }
  if (region) {
    settings.crop.geometry.rect = geom::Rect{region->x0, region->y0, region->x1, region->y1};
    settings.crop.geometry.angle = 0.0;
    settings.crop.flip_h = false;
    settings.crop.flip_v = false;
    settings.geometry.constrain_crop = false;
    job.encoding_key = 0;
  }
  auto render = session.build_job(photo_id, kModelSide, kModelSide, false, region.has_value(), std::nullopt);
  if (!render) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  const std::uint64_t old_hash = render->settings->hash64();
  render->settings = develop::settings::share(std::move(settings));
  render->key ^= old_hash ^ render->settings->hash64() ^ 0x5a3ull;
  render->thumb_cache.reset();
  render->view_cache.reset();
  if (region) {
    const std::uint8_t level = region_level(*region);
    render->source = session.media->source_ref_with(*photo, level, true);
    render->level = level;
  }
  job.render = std::move(*render);
  job.reply = std::move(reply);
  job.kind = std::move(kind);
  job.tag = std::move(tag);
  job.model_folder = std::move(*folder);
  return job;
}

std::expected<worker::Result, std::string> segment_wait(Session& session, std::uint64_t photo, worker::Kind kind,
                                                        std::optional<Region> region) {
  auto reply = std::make_shared<Queue<worker::Outcome>>();
  auto job = segment_job(session, photo, std::move(kind), tag::Wait{}, reply, region);
  if (!job) return std::unexpected(std::move(job.error()));
  Segmenter& seg = *session.segmenter;
  if (auto refused = seg.worker.submit(std::move(*job))) return std::unexpected(std::move(*refused));
  const auto deadline = seg.clock() + kWaitLimit;
  for (;;) {
    const auto now = seg.clock();
    if (now >= deadline) break;
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
    if (auto outcome = reply->receive_for(slice)) return std::move(outcome->result);
    if (seg.worker.ended() && !reply->try_receive()) break;
  }
  return std::unexpected(std::string("the AI model took too long; try again"));
}

std::expected<void, std::string> segment_queue(Session& session, std::uint64_t photo, worker::Kind kind, Tag tag,
                                               std::optional<Region> region) {
  auto job = segment_job(session, photo, std::move(kind), std::move(tag), session.segmenter->outcomes, region);
  if (!job) return std::unexpected(std::move(job.error()));
  if (auto refused = session.segmenter->worker.submit(std::move(*job))) return std::unexpected(std::move(*refused));
  return {};
}

void apply_outcome(Session& session, worker::Outcome outcome, Polled& polled) {
  if (outcome.superseded) return;
  Segmenter& seg = *session.segmenter;
  auto* error = std::get_if<std::string>(&outcome.result);
  auto* found = std::get_if<SegMask>(&outcome.result);
  std::visit(
      [&](auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, tag::Wait>) {
          return;
        } else if constexpr (std::is_same_v<T, tag::Prepare>) {
          if (error) polled.messages.push_back(*error);
        } else if constexpr (std::is_same_v<T, tag::Clicks>) {
          const auto& p = seg.pending;
          if (!p || p->mask != t.mask || p->photo != t.photo || p->component != t.component ||
              !segs_same_points(p->positive, t.positive) || !segs_same_points(p->negative, t.negative)) {
            return;
          }
          seg.pending.reset();
          if (error) {
            polled.messages.push_back(*error);
            return;
          }
          if (!found) return;
          const auto current = session.develop_of(t.photo);
          if (!current) return;
          DevelopSettings settings = *current;
          auto mask = std::find_if(settings.masks.begin(), settings.masks.end(),
                                   [&](const auto& m) { return m.id == t.mask; });
          if (mask == settings.masks.end() || t.component >= mask->components.size()) return;
          auto* object = mask->components[t.component].shape.template as<MaskShape::Object>();
          if (!object) return;
          MaskShape::Object next;
          next.hint = t.positive;
          next.exclude = t.negative;
          next.seg = std::move(*found);
          next.edge = object->edge;
          *object = std::move(next);
          if (auto stored = session.set_develop(t.photo, std::move(settings), "Object Mask"); !stored) {
            polled.messages.push_back(stored.error().display());
            return;
          }
          polled.select = t.mask;
          polled.changed = true;
        } else if constexpr (std::is_same_v<T, tag::Text>) {
          if (error) {
            polled.messages.push_back(*error);
            return;
          }
          if (!found) {
            polled.messages.push_back(base::format("Nothing matching “{}” was found in this photo.", t.text));
            return;
          }
          if (session.active() != std::optional<PhotoId>(t.photo)) {
            polled.messages.push_back(base::format("The photo changed before “{}” was found; try again.", t.text));
            return;
          }
          json::Value params = json::Value::object();
          params.insert("kind", "prompt");
          params.insert("text", t.text);
          params.insert("seg", json::to_value(*found));
          if (t.name) params.insert("name", *t.name);
          std::string_view command = "mask.add";
          if (t.to_mask) {
            const auto current = session.develop_of(t.photo);
            const bool held = current && std::any_of(current->masks.begin(), current->masks.end(),
                                                     [&](const auto& m) { return m.id == t.mask; });
            if (!held) {
              polled.messages.push_back("The mask was removed before the selection was found.");
              return;
            }
            session.selected_mask = t.mask;
            params.insert("op", t.op);
            command = "mask.addComponent";
          }
          if (auto ran = session.execute(command, params); !ran) {
            polled.messages.push_back(ran.error().display());
            return;
          }
          polled.changed = true;
          polled.select = session.selected_mask;
        } else if constexpr (std::is_same_v<T, tag::Detail>) {
          if (error) {
            base::log_warn("osprane_engine::segment", base::format("AI mask detail: {}", *error));
            return;
          }
          if (!found) return;
          const auto current = session.develop_of(t.photo);
          if (!current) return;
          DevelopSettings settings = *current;
          auto mask = std::find_if(settings.masks.begin(), settings.masks.end(),
                                   [&](const auto& m) { return m.id == t.mask; });
          if (mask == settings.masks.end() || t.component >= mask->components.size()) return;
          MaskShape& shape = mask->components[t.component].shape;
          if (!(strip_detail(shape) == t.shape)) return;
          if (auto* object = shape.template as<MaskShape::Object>()) {
            object->detail = {std::move(*found)};
          } else if (auto* prompt = shape.template as<MaskShape::Prompt>()) {
            prompt->detail = {std::move(*found)};
          } else {
            return;
          }
          if (auto stored = session.set_develop(t.photo, std::move(settings), "AI Mask Detail"); !stored) {
            base::log_warn("osprane_engine::segment", base::format("SAM 3 detail pass: {}", stored.error().display()));
            return;
          }
          polled.changed = true;
        }
      },
      outcome.tag);
}

std::shared_ptr<Segmenter> make_segmenter() { return std::make_shared<Segmenter>(); }

}  // namespace segment

Session Session::with_default_sam3_model(Session session) {
  session.segmenter->model_folder = config::default_sam3_dir();
  if (auto dir = config::config_dir()) {
    session.segmenter->mirrors_file = *dir / "models" / "sam3-mirrors.txt";
  } else {
    session.segmenter->mirrors_file.reset();
  }
  return session;
}

std::expected<void, std::string> Session::segment_prepare(PhotoId photo) {
  if (auto dir = segmenter->model_dir(); !dir) return std::unexpected(std::move(dir.error()));
  if (segmenter->background) {
    return segment::segment_queue(*this, photo, segment::worker::kind::Prepare{}, segment::tag::Prepare{},
                                  std::nullopt);
  }
  auto result = segment::segment_wait(*this, photo, segment::worker::kind::Prepare{}, std::nullopt);
  if (!result) return std::unexpected(std::move(result.error()));
  if (auto* error = std::get_if<std::string>(&*result)) return std::unexpected(std::move(*error));
  return {};
}

std::expected<std::optional<develop::settings::SegMask>, std::string> Session::segment_text(PhotoId photo,
                                                                                           std::string_view text) {
  if (auto dir = segmenter->model_dir(); !dir) return std::unexpected(std::move(dir.error()));
  std::string trimmed = segment::segs_trimmed(text);
  if (trimmed.empty()) return std::unexpected(std::string("describe what to select"));
  auto result = segment::segment_wait(*this, photo, segment::worker::kind::Text{std::move(trimmed)}, std::nullopt);
  if (!result) return std::unexpected(std::move(result.error()));
  if (auto* error = std::get_if<std::string>(&*result)) return std::unexpected(std::move(*error));
  if (auto* found = std::get_if<develop::settings::SegMask>(&*result)) return std::move(*found);
  return std::nullopt;
}

std::expected<void, std::string> Session::segment_text_later(PhotoId photo, bool to_mask, std::uint32_t mask,
                                                             std::string op, std::optional<std::string> name,
                                                             std::string_view text) {
  if (auto dir = segmenter->model_dir(); !dir) return std::unexpected(std::move(dir.error()));
  std::string trimmed = segment::segs_trimmed(text);
  if (trimmed.empty()) return std::unexpected(std::string("describe what to select"));
  segment::tag::Text tag{std::move(op), trimmed, std::move(name), to_mask, mask, photo};
  return segment::segment_queue(*this, photo, segment::worker::kind::Text{std::move(trimmed)}, std::move(tag),
                                std::nullopt);
}

std::expected<develop::settings::SegMask, std::string> Session::segment_clicks(
    PhotoId photo, const std::vector<segment::Click>& clicks) {
  if (auto dir = segmenter->model_dir(); !dir) return std::unexpected(std::move(dir.error()));
  if (std::none_of(clicks.begin(), clicks.end(), [](const auto& c) { return c.positive; })) {
    return std::unexpected(std::string("click the object to include it first"));
  }
  auto result = segment::segment_wait(*this, photo, segment::worker::kind::Clicks{segment::segs_model_clicks(clicks)},
                                      std::nullopt);
  if (!result) return std::unexpected(std::move(result.error()));
  if (auto* error = std::get_if<std::string>(&*result)) return std::unexpected(std::move(*error));
  if (auto* found = std::get_if<develop::settings::SegMask>(&*result)) return std::move(*found);
  return std::unexpected(std::string("nothing was selected"));
}

std::expected<void, std::string> Session::segment_clicks_later(PhotoId photo, std::uint32_t mask,
                                                               std::uint64_t component,
                                                               std::vector<geom::Point> positive,
                                                               std::vector<geom::Point> negative) {
  if (auto dir = segmenter->model_dir(); !dir) return std::unexpected(std::move(dir.error()));
  if (positive.empty()) return std::unexpected(std::string("click the object to include it first"));
  std::vector<segment::Click> clicks;
  for (const auto& p : positive) clicks.push_back({p.x, p.y, true});
  for (const auto& p : negative) clicks.push_back({p.x, p.y, false});
  segment::tag::Clicks tag{positive, negative, photo, component, mask};
  auto queued = segment::segment_queue(*this, photo, segment::worker::kind::Clicks{segment::segs_model_clicks(clicks)},
                                       std::move(tag), std::nullopt);
  if (!queued) return queued;
  segmenter->pending = segment::PendingClicks{std::move(positive), std::move(negative), photo, component, mask};
  return {};
}

std::expected<bool, std::string> Session::segment_detail(PhotoId photo_id, std::uint32_t mask_id,
                                                         std::uint64_t component) {
  using develop::settings::MaskShape;
  if (auto dir = segmenter->model_dir(); !dir) return std::unexpected(std::move(dir.error()));
  const auto photo = catalog.photo(photo_id);
  if (!photo) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  const auto& masks = photo->develop->masks;
  auto mask = std::find_if(masks.begin(), masks.end(), [&](const auto& m) { return m.id == mask_id; });
  if (mask == masks.end() || component >= mask->components.size()) {
    return std::unexpected(std::string("no such mask"));
  }
  const MaskShape shape = mask->components[component].shape;
  std::variant<std::vector<segment::Click>, std::string> prompt;
  const develop::settings::SegMask* seg = nullptr;
  if (const auto* object = shape.as<MaskShape::Object>()) {
    if (!object->seg || object->hint.empty() ||
        object->hint.size() + object->exclude.size() > 64) {
      return false;
    }
    std::vector<segment::Click> clicks;
    for (const auto& p : object->hint) clicks.push_back({p.x, p.y, true});
    for (const auto& p : object->exclude) clicks.push_back({p.x, p.y, false});
    prompt = std::move(clicks);
    seg = &*object->seg;
  } else if (const auto* text = shape.as<MaskShape::Prompt>()) {
    if (!text->seg) return false;
    prompt = text->text;
    seg = &*text->seg;
  } else {
    return false;
  }
  const auto region = segment::detail_region(*seg, segment::shown_aspect(*photo));
  if (!region) return false;
  segment::tag::Detail tag{segment::strip_detail(shape), photo_id, component, mask_id};
  segment::worker::kind::Detail kind{std::move(prompt), *region};
  if (segmenter->background) {
    if (segmenter->detail_busy()) return false;
    auto queued = segment::segment_queue(*this, photo_id, std::move(kind), std::move(tag), region);
    if (!queued) return std::unexpected(std::move(queued.error()));
    return true;
  }
  auto result = segment::segment_wait(*this, photo_id, std::move(kind), region);
  if (!result) return std::unexpected(std::move(result.error()));
  if (auto* error = std::get_if<std::string>(&*result)) return std::unexpected(std::move(*error));
  segment::Polled scratch;
  segment::apply_outcome(*this, segment::worker::Outcome{std::move(*result), std::move(tag), false}, scratch);
  return true;
}

segment::Polled Session::segment_poll() {
  segment::Polled polled;
  polled.messages = std::move(segmenter->notices);
  segmenter->notices.clear();
  const bool busy = segmenter->busy();
  while (auto outcome = segmenter->outcomes->try_receive()) segment::apply_outcome(*this, std::move(*outcome), polled);
  if (!busy) segmenter->pending.reset();
  return polled;
}

}  // namespace osprane::engine
