// Judging photos by their pixels: the photos that look like one photo
// (composition and tones), and assisted culling, which scores focus and
// clipping, groups look-alike shots taken in quick succession, marks the
// sharpest of each group and can reject blurry ones and pick each group's
// best. Both read the decoded originals, not the edited renderings.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "catalog/model/enums.h"
#include "engine/cmd/cull.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/render_jobs.h"
#include "engine/session.h"
#include "meta/datetime.h"
#include "pipeline/analysis/cull.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
using catalog::model::Flag;
namespace ops = catalog::ops;
namespace cull = pipeline::cull;

constexpr std::string_view kFindSimilar = "library.findSimilar";
constexpr std::string_view kAnalyze = "photo.analyze";
// Neighbouring shots at most this many seconds apart may share a group.
constexpr std::int64_t kGroupSeconds = 10;
constexpr float kGroupSimilarity = 0.93f;

std::optional<float> cull_number_f32(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return static_cast<float>(*v->as_f64());
}

float cull_round_to(float value, double scale) {
  return static_cast<float>(std::round(static_cast<double>(value) * scale) / scale);
}

// A single-precision measure as JSON: the double nearest to its shortest
// decimal form, so 0.123f reads as 0.123 rather than 0.12300000339746475.
json::Value cull_f32_json(float value) {
  if (!std::isfinite(value)) return json::Value();
  char text[32];
  const auto written = std::to_chars(std::begin(text), std::end(text), value);
  double wide = static_cast<double>(value);
  std::from_chars(std::begin(text), written.ptr, wide);
  return json::Value(wide);
}

// The photo's signature from the session's cache, else measured now on the
// thumbnail-level source and kept.
std::optional<cull::Signature> cull_signature_of(Session& session, const catalog::model::Photo& photo) {
  auto& signatures = session.similarity_signatures;
  if (const std::uint32_t slot = signatures.slot_of(photo); slot != SimilarSignatures::NONE) {
    signatures.remember(photo.id, slot);
    return signatures.at(slot);
  }
  auto image = session.source_now(photo.id, media::LEVEL_THUMB);
  if (!image) return std::nullopt;
  const cull::Signature signature = cull::signature(**image);
  signatures.emplace(render_jobs::identity_string(photo), signature);
  return signature;
}

CommandResult cull_find_similar(Session& session, const json::Value& params) {
  std::optional<PhotoId> target;
  if (const json::Value* id = params.find("id"); id && id->if_u64()) target = *id->if_u64();
  if (!target) target = session.active();
  if (!target) return std::unexpected(bad(kFindSimilar, "no photo"));
  const float threshold = cull_number_f32(params, "similarity").value_or(0.8f);
  const json::Value* filter = params.find("filter");
  const bool filters = !(filter && filter->if_bool() && !*filter->if_bool());

  // Records held, not looked up again: loading a source may record an
  // as-shot white balance, which replaces the photo's record. Their ids sit
  // beside them, read while the record is at hand (every record read again
  // later would be a cache miss of its own).
  std::vector<catalog::model::PhotoPtr> candidates;
  std::vector<PhotoId> ids;
  candidates.reserve(session.catalog.photos().size());
  ids.reserve(session.catalog.photos().size());
  for (const auto& [id, photo] : session.catalog.photos())
    if (!photo->deleted && !photo->local) {
      candidates.push_back(photo);
      ids.push_back(photo->id);
    }
  // The catalog hands its photos out in id order already.
  if (!std::ranges::is_sorted(ids)) {
    std::ranges::sort(candidates, {}, [](const catalog::model::PhotoPtr& p) { return p->id; });
    for (std::size_t i = 0; i < candidates.size(); ++i) ids[i] = candidates[i]->id;
  }

  const auto target_photo = session.catalog.photo(*target);
  const auto wanted = target_photo ? cull_signature_of(session, *target_photo) : std::nullopt;
  if (!wanted) return std::unexpected(bad(kFindSimilar, "can't read the photo"));

  struct Kept {
    PhotoId id;
    float similarity;
  };
  // Signatures already cached are looked up and compared on the pool (the
  // cache is only read there); the others are measured here afterwards, in
  // order, as one lookup after another would (a cached signature giving a
  // NaN is merely looked up again: a NaN is never kept).
  constexpr float kNotCached = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> similarities(candidates.size(), kNotCached);
  std::vector<std::uint32_t> slots(candidates.size(), SimilarSignatures::NONE);
  auto& signatures = session.similarity_signatures;
  base::parallel_ranges(candidates.size(), [&](std::size_t begin, std::size_t end) {
    const SimilarSignatures& cached = signatures;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t slot = cached.slot_of(*candidates[i]);
      if (slot == SimilarSignatures::NONE) continue;
      slots[i] = slot;
      similarities[i] = cull::similarity(*wanted, cached.at(slot));
    }
  });
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    float similarity = similarities[i];
    if (slots[i] != SimilarSignatures::NONE) signatures.remember(ids[i], slots[i]);
    if (std::isnan(similarity)) {
      const auto signature = cull_signature_of(session, *candidates[i]);
      if (!signature) continue;
      similarity = cull::similarity(*wanted, *signature);
    }
    if (similarity >= threshold) kept.push_back({ids[i], similarity});
  }
  std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) {
    return std::strong_order(a.similarity, b.similarity) == std::strong_ordering::greater;
  });

  if (filters) {
    session.filter.only.clear();
    for (const auto& k : kept) session.filter.only.push_back(k.id);
  }
  json::Value photos = json::Value::array();
  for (const auto& k : kept) {
    json::Value entry = json::Value::object();
    entry.insert("id", k.id);
    entry.insert("similarity", cull_f32_json(cull_round_to(k.similarity, 1000.0)));
    photos.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out.insert("photos", std::move(photos));
  return out;
}

struct CullRecord {
  PhotoId id = 0;
  std::optional<std::int64_t> time;
  float sharpness = 0.0f;
  float clipped = 0.0f;
  cull::Signature signature{};
  std::optional<std::uint32_t> group;
};

CommandResult cull_analyze(Session& session, const json::Value& params) {
  std::vector<PhotoId> targets;
  if (params.find("ids") || session.selection.ids.size() >= 2) {
    auto chosen = session.targets(params);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    targets = std::move(*chosen);
  } else {
    targets = session.visible();
  }
  const std::optional<float> reject_below = cull_number_f32(params, "rejectBelow");
  const json::Value* pick_value = params.find("pickBest");
  const bool pick_best = pick_value && pick_value->if_bool() && *pick_value->if_bool();

  // Sources decode and measure on the worker pool; each writes only its
  // own record.
  std::vector<CullRecord> measured(targets.size());
  const auto failures =
      session.sources_now(targets, media::LEVEL_THUMB, [&](std::size_t i, const raster::Image<raster::Rgb>& image) {
        CullRecord& record = measured[i];
        const cull::Measures measures = cull::measure(image);
        record.sharpness = measures.sharpness;
        record.clipped = measures.clipped;
        record.signature = measures.signature;
      });
  json::Value failed = json::Value::array();
  std::vector<CullRecord> records;
  records.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const PhotoId id = targets[i];
    if (failures[i]) {
      json::Value pair = json::Value::array();
      pair.push_back(id);
      pair.push_back(*failures[i]);
      failed.push_back(std::move(pair));
      continue;
    }
    CullRecord record = std::move(measured[i]);
    record.id = id;
    if (const auto photo = session.catalog.photo(id); photo && photo->captured)
      record.time = capture_time_key(*photo->captured);
    records.push_back(std::move(record));
  }

  constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();
  std::ranges::sort(records, [&](const CullRecord& a, const CullRecord& b) {
    const auto ka = a.time.value_or(kNoTime), kb = b.time.value_or(kNoTime);
    return ka != kb ? ka < kb : a.id < b.id;
  });

  std::uint32_t groups = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    CullRecord& previous = records[i - 1];
    CullRecord& current = records[i];
    if (!previous.time || !current.time) continue;
    // Keys come from four-digit years, so the difference cannot overflow.
    if (std::abs(*current.time - *previous.time) > kGroupSeconds) continue;
    if (!(cull::similarity(previous.signature, current.signature) >= kGroupSimilarity)) continue;
    if (!previous.group) previous.group = ++groups;
    current.group = previous.group;
  }
  std::vector<std::optional<std::size_t>> best(static_cast<std::size_t>(groups) + 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].group) continue;
    auto& kept = best[*records[i].group];
    if (!kept || records[i].sharpness > records[*kept].sharpness) kept = i;
  }

  std::vector<Op> changes;
  json::Value photos = json::Value::array();
  std::uint64_t rejected = 0, picked = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CullRecord& r = records[i];
    const bool is_best = r.group && best[*r.group] == i;
    changes.push_back(Op(ops::SetAnalysis{r.id, catalog::model::Analysis{r.sharpness, r.clipped, r.group, is_best}}));
    const auto photo = session.catalog.photo(r.id);
    const Flag flag = photo ? photo->flag : Flag::None;
    if (reject_below && r.sharpness < *reject_below && flag != Flag::Reject) {
      changes.push_back(Op(ops::SetFlag{r.id, Flag::Reject}));
      ++rejected;
    } else if (pick_best && is_best && flag == Flag::None) {
      changes.push_back(Op(ops::SetFlag{r.id, Flag::Pick}));
      ++picked;
    }
    json::Value entry = json::Value::object();
    entry.insert("id", r.id);
    entry.insert("sharpness", cull_f32_json(cull_round_to(r.sharpness, 10.0)));
    entry.insert("clipped", cull_f32_json(r.clipped));
    entry.insert("group", r.group ? json::Value(static_cast<std::uint64_t>(*r.group)) : json::Value());
    entry.insert("best", is_best);
    photos.push_back(std::move(entry));
  }
  if (!changes.empty())
    if (auto done = session.commit("Assisted Culling", Op(ops::Batch{std::move(changes)})); !done)
      return std::unexpected(std::move(done.error()));

  json::Value out = json::Value::object();
  out.insert("photos", std::move(photos));
  out.insert("groups", static_cast<std::uint64_t>(groups));
  out.insert("rejected", rejected);
  out.insert("picked", picked);
  out.insert("failed", std::move(failed));
  return out;
}

}  // namespace

std::optional<std::int64_t> capture_time_key(std::string_view captured) {
  const auto when = meta::DateTime::parse_iso(captured);
  if (!when) return std::nullopt;
  // Every month counts as 31 days: close enough to tell seconds apart
  // within a day, and cheap.
  const std::int64_t days = std::int64_t{when->year} * 372 + std::int64_t{when->month} * 31 + when->day;
  return ((days * 24 + when->hour) * 3600) + std::int64_t{when->minute} * 60 + when->second;
}

void bind_cull(Binder& binder) {
  binder.bind(kFindSimilar, cull_find_similar);
  binder.bind(kAnalyze, cull_analyze);
}

}  // namespace osprane::engine::cmd
