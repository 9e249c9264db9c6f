// Read-only queries: photos by filter and sort or the current view, library
// statistics, the view's state, GPU rendering, memory and the journal.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "base/text.h"

#include "catalog/folders.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/cmd/query.h"
#include "catalog/date_groups.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

using catalog::query::Filter;
using catalog::query::Sort;

constexpr std::uint64_t kDefaultPage = 200;
constexpr std::uint64_t kDefaultJournalLimit = 100;
constexpr double kMinBudgetMb = 64;
constexpr double kMaxBudgetMb = 1048576;

// The GPU rendering preference of this process.
std::atomic<bool> gpu_preference{true};

std::uint64_t whole_or(const json::Value& params, std::string_view key, std::uint64_t fallback) {
  const json::Value* v = params.find(key);
  const std::uint64_t* n = v ? v->if_u64() : nullptr;
  return n ? *n : fallback;
}

CommandResult query_command(Session& session, const json::Value& params) {
  std::vector<PhotoId> ids;
  const json::Value* filter_value = params.find("filter");
  const json::Value* sort_value = params.find("sort");
  if (filter_value || sort_value) {
    Filter filter;
    Sort sort;
    if (filter_value) {
      auto read = json::from_value<Filter>(*filter_value);
      if (!read) return std::unexpected(bad("", read.error().display()));
      filter = std::move(*read);
    }
    if (sort_value) {
      auto read = json::from_value<Sort>(*sort_value);
      if (!read) return std::unexpected(bad("", read.error().display()));
      sort = *read;
    }
    ids = session.catalog.query(filter, sort);
  } else {
    ids = session.visible();
  }
  const std::uint64_t offset = whole_or(params, "offset", 0);
  const std::uint64_t limit = whole_or(params, "limit", kDefaultPage);
  json::Value photos = json::Value::array();
  const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(offset, ids.size()));
  const std::size_t end = begin + static_cast<std::size_t>(std::min<std::uint64_t>(limit, ids.size() - begin));
  for (std::size_t i = begin; i < end; ++i) {
    if (auto photo = session.catalog.photo(ids[i])) photos.push_back(photo_summary(*photo));
  }
  json::Value out = json::Value::object();
  out.insert("total", static_cast<std::uint64_t>(ids.size()));
  out.insert("photos", std::move(photos));
  return out;
}

// Library photos (neither deleted nor Local) with a capture date, by year,
// month and day.
std::vector<catalog::query::DateGroup> date_groups(const catalog::Catalog& catalog) {
  catalog::query::YearMap years;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->deleted || photo->local || !photo->captured || photo->captured->size() < 10) continue;
    const std::string& date = *photo->captured;
    auto& [months, days] = years[date.substr(0, 4)];
    ++months[date.substr(0, 7)];
    ++days[date.substr(0, 10)];
  }
  return catalog::query::build_date_groups(years);
}

// Each distinct keyword of the library photos and how many hold it, in
// byte order.
std::map<std::string, std::uint64_t, base::ByteLess> keyword_counts(const catalog::Catalog& catalog) {
  std::map<std::string, std::uint64_t, base::ByteLess> counts;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->deleted || photo->local) continue;
    std::set<std::string_view> seen(photo->meta.keywords.begin(), photo->meta.keywords.end());
    for (std::string_view k : seen) ++counts[std::string(k)];
  }
  return counts;
}

CommandResult stats_command(Session& session, const json::Value&) {
  std::uint64_t photos = 0, edited = 0, picks = 0, rejects = 0, deleted = 0, albums = 0;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (photo->deleted) ++deleted;
    if (photo->deleted || photo->local) continue;
    ++photos;
    if (photo->is_edited()) ++edited;
    if (photo->flag == catalog::model::Flag::Pick) ++picks;
    if (photo->flag == catalog::model::Flag::Reject) ++rejects;
  }
  for (const auto& [id, album] : session.catalog.albums()) {
    if (!album.folder) ++albums;
  }
  json::Value out = json::Value::object();
  out.insert("photos", photos);
  out.insert("edited", edited);
  out.insert("picks", picks);
  out.insert("rejects", rejects);
  out.insert("deleted", deleted);
  out.insert("albums", albums);
  out.insert("byDate", json::to_value(date_groups(session.catalog)));
  json::Value keywords = json::Value::array();
  for (const auto& [word, count] : keyword_counts(session.catalog)) {
    json::Value pair = json::Value::array();
    pair.push_back(word);
    pair.push_back(static_cast<std::uint64_t>(count));
    keywords.push_back(std::move(pair));
  }
  out.insert("keywords", std::move(keywords));
  return out;
}

CommandResult state_command(Session& session, const json::Value&) {
  const std::uint64_t visible = session.visible().size();
  json::Value out = json::Value::object();
  const bool folder_source = session.source.kind == view::LibrarySource::Kind::LibraryFolder && session.library_folder;
  out.insert("source", json::to_value(session.source));
  out.insert("libraryFolder", folder_source ? json::Value(*session.library_folder) : json::Value());
  out.insert("sourceLabel", folder_source ? catalog::folders::folder_label(*session.library_folder)
                                          : session.source.label(session.catalog));
  out.insert("filter", json::to_value(session.filter));
  out.insert("sort", json::to_value(session.sort));
  out.insert("selection", json::to_value(session.selection));
  out.insert("visibleCount", visible);
  out.insert("activeMask", session.selected_mask ? json::Value(*session.selected_mask) : json::Value());
  out.insert("activeSpot",
             session.selected_spot ? json::Value(static_cast<std::uint64_t>(*session.selected_spot)) : json::Value());
  out.insert("undo", session.undo.empty() ? json::Value() : json::Value(session.undo.back().label));
  out.insert("redo", session.redo.empty() ? json::Value() : json::Value(session.redo.back().label));
  out.insert("clipboard", !session.selected().empty() && session.clipboard.has_value());
  return out;
}

CommandResult gpu_command(Session&, const json::Value& params) {
  if (const json::Value* enabled = params.find("enabled"); enabled && enabled->if_bool()) {
    gpu_preference.store(*enabled->if_bool());
  }
  const auto reason = gpu_unavailable_reason(gpu_preference.load());
  json::Value out = json::Value::object();
  out.insert("enabled", !reason.env_or_preference);
  out.insert("available", false);
  out.insert("adapter", json::Value());
  out.insert("reason", json::Value(reason.text));
  out.insert("lastFallback", json::Value());
  return out;
}

json::Value memory_json(const Session& session) { return json::to_value(session.memory_report()); }

CommandResult memory_command(Session& session, const json::Value&) { return memory_json(session); }

CommandResult memory_budget_command(Session& session, const json::Value& params) {
  if (const json::Value* mb = params.find("mb"); mb && mb->is_number()) {
    const double value = *mb->as_f64();
    if (!(value >= kMinBudgetMb && value <= kMaxBudgetMb)) return std::unexpected(bad("", "mb must be 64..1048576"));
    const auto bytes = static_cast<std::uint64_t>(value * static_cast<double>(memory::MIB));
    memory::set_budget(bytes);
  }
  return memory_json(session);
}

CommandResult journal_command(Session& session, const json::Value& params) {
  const std::uint64_t limit = whole_or(params, "limit", kDefaultJournalLimit);
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, session.journal.size()));
  json::Value out = json::Value::array();
  for (std::size_t i = session.journal.size() - count; i < session.journal.size(); ++i) {
    json::Value entry = json::Value::object();
    entry.insert("command", session.journal[i].first);
    entry.insert("params", session.journal[i].second);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

GpuReason gpu_unavailable_reason(bool preference) {
  if (const char* backend = std::getenv("OSPRANE_GPU_BACKEND"); backend && std::string_view(backend) == "off") {
    return {"disabled by OSPRANE_GPU_BACKEND=off", true};
  }
  if (const char* gpu = std::getenv("OSPRANE_GPU"); gpu && std::string_view(gpu) == "0") {
    return {"disabled by OSPRANE_GPU=0", true};
  }
  if (!preference) return {"disabled by the GPU rendering preference (app.gpu)", true};
  return {std::string(kNoGpuBackEnd), false};
}

json::Value photo_summary(const catalog::model::Photo& photo) {
  json::Value out = json::Value::object();
  out.insert("id", photo.id);
  out.insert("fileName", photo.file_name);
  out.insert("format", photo.format);
  out.insert("kind", std::string(catalog::model::json_name(photo.kind)));
  out.insert("width", photo.width);
  out.insert("height", photo.height);
  out.insert("captured", optional_text(photo.captured));
  out.insert("rating", photo.rating);
  out.insert("flag", std::string(catalog::model::json_name(photo.flag)));
  out.insert("label", photo.label ? json::Value(std::string(catalog::model::json_name(*photo.label))) : json::Value());
  out.insert("edited", photo.is_edited());
  out.insert("title", photo.meta.title);
  json::Value keywords = json::Value::array();
  for (const auto& k : photo.meta.keywords) keywords.push_back(k);
  out.insert("keywords", std::move(keywords));
  out.insert("camera", photo.meta.camera);
  out.insert("deleted", photo.deleted);
  out.insert("copyOf", photo.copy_of ? json::Value(*photo.copy_of) : json::Value());
  out.insert("copyName", optional_text(photo.copy_name));
  out.insert("previewOnly", optional_text(photo.preview_only));
  return out;
}

void bind_query(Binder& binder) {
  binder.bind("catalog.query", query_command);
  binder.bind("catalog.stats", stats_command);
  binder.bind("library.state", state_command);
  binder.bind("app.gpu", gpu_command);
  binder.bind("library.memory", memory_command);
  binder.bind("app.memoryBudget", memory_budget_command);
  binder.bind("journal.list", journal_command);
}

}  // namespace osprane::engine::cmd
