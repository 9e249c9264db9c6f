#include "catalog/date_sets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/parallel.h"
#include "catalog/stacks.h"
#include "catalog/text_search.h"

namespace osprane::catalog::query {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A cut after `n` bytes that leaves whole characters on both sides.
bool cuts_cleanly(std::string_view text, std::size_t n) {
  return text.size() >= n && (text.size() == n || !continuation(text[n]));
}

const std::optional<std::string>* date_text(const Photo& photo, SortKey key) {
  switch (key) {
    case SortKey::CaptureDate: return &photo.captured;
    case SortKey::EditDate: return &photo.edited;
    default: return nullptr;
  }
}

// `checked_day`: the last first-ten-bytes text found to be a date, kept
// between calls so that a run of one day is parsed once.
std::string run_key(const Photo* photo, SortKey sort_key, std::size_t length, std::string& checked_day) {
  if (!photo) return {};
  std::string_view text;
  if (sort_key == SortKey::ImportDate) {
    text = photo->imported;
  } else {
    const std::optional<std::string>* stored = date_text(*photo, sort_key);
    if (!*stored) return {};
    text = **stored;
  }
  if (!cuts_cleanly(text, 10)) return {};
  const std::string_view day = text.substr(0, 10);
  if (day != checked_day) {
    if (!stacks::iso_seconds(day)) return {};
    checked_day.assign(day);
  }
  if (!cuts_cleanly(text, length)) return {};
  return std::string(text.substr(0, length));
}

struct Candidate {
  std::int64_t time = 0;
  std::string lower_name;
  PhotoId id = 0;
  double exposure_time = 0.0;
  double ev = 0.0;
};

}  // namespace

std::vector<DateGroup> date_groups(const Catalog& catalog) {
  YearMap years;
  for (const auto& [id, photo] : catalog.photos()) {
    if (photo->deleted || photo->local || !photo->captured) continue;
    const std::string_view text = *photo->captured;
    if (!cuts_cleanly(text, 10) || !cuts_cleanly(text, 7) || !cuts_cleanly(text, 4)) continue;
    auto& [months, days] = years[std::string(text.substr(0, 4))];
    ++months[std::string(text.substr(0, 7))];
    ++days[std::string(text.substr(0, 10))];
  }
  return build_date_groups(years);
}

std::vector<dates::DateRun> date_runs(const Catalog& catalog, std::span<const PhotoId> view, SortKey key,
                                      dates::GroupBy group) {
  const bool date_sort = key == SortKey::CaptureDate || key == SortKey::ImportDate || key == SortKey::EditDate;
  if (view.empty() || group == dates::GroupBy::None || !date_sort) return {};
  const std::size_t length = group == dates::GroupBy::Month ? 7 : group == dates::GroupBy::Year ? 4 : 10;
  const auto stacked = catalog.stack_index();
  // Each photo's own key, read on the shared pool; the runs are cut below
  // in view order.
  std::vector<std::string> own(view.size());
  const auto read_keys = [&](std::size_t begin, std::size_t end) {
    // Neighbours in a date order mostly share their day: a day already
    // checked is not parsed again.
    std::string checked_day;
    // The records are found first, then read with the next ones fetched
    // ahead: the view is in date order, so they lie anywhere in memory.
    if (key == SortKey::CaptureDate) {
      // The compact rows hold the capture day and whether it is a date.
      for (std::size_t i = begin; i < end; ++i) {
        const internal::PhotoColumn* row = catalog.photos().column(view[i]);
        if (row && (row->bits & internal::PhotoColumn::kDayKey) != 0) own[i].assign(row->day.data(), length);
      }
      return;
    }
    std::vector<const Photo*> records(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const auto it = catalog.photos().find(view[i]);
      records[i - begin] = it == catalog.photos().end() ? nullptr : it->second.get();
    }
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < records.size(); ++j) {
      if (j + kAhead < records.size() && records[j + kAhead]) {
        const Photo& ahead = *records[j + kAhead];
        const auto* text = date_text(ahead, key);  // the member's address only
        if (text) __builtin_prefetch(text);
        else __builtin_prefetch(&ahead.imported);
      }
      if (j + kAhead / 2 < records.size() && records[j + kAhead / 2]) {
        if (const auto* text = date_text(*records[j + kAhead / 2], key); text && *text) {
          __builtin_prefetch((*text)->data());
        }
      }
      own[begin + j] = run_key(records[j], key, length, checked_day);
    }
  };
  if (view.size() < 4096) read_keys(0, view.size());
  else base::parallel_ranges(view.size(), read_keys);
  std::unordered_map<StackId, std::string> stack_keys;
  std::vector<dates::DateRun> runs;
  for (std::size_t i = 0; i < view.size(); ++i) {
    std::string k;
    if (const auto s = stacked.find(view[i]); s != stacked.end()) {
      // A stack takes the key of its first member in the view.
      const auto [cached, fresh] = stack_keys.try_emplace(s->second.first);
      if (fresh) cached->second = own[i];
      k = cached->second;
    } else {
      k = std::move(own[i]);
    }
    if (!runs.empty() && runs.back().key == k) {
      ++runs.back().count;
      continue;
    }
    std::string label = dates::group_label(k);
    runs.push_back({std::move(k), std::move(label), i, 1});
  }
  return runs;
}

std::vector<std::vector<PhotoId>> bracket_sets(const Catalog& catalog, std::span<const PhotoId> chosen) {
  std::vector<std::vector<PhotoId>> sets;
  std::unordered_set<StackId> stacks_met;
  std::vector<Candidate> candidates;
  for (const PhotoId id : chosen) {
    if (const auto stack_id = catalog.stack_id_of(id)) {
      if (const Stack* stack = catalog.stack(*stack_id)) {
        if (stacks_met.insert(*stack_id).second) {
          std::vector<PhotoId> usable;
          for (const PhotoId member : stack->photos) {
            const PhotoPtr p = catalog.photo(member);
            if (p && !merged_kind(p->file_name)) usable.push_back(member);
          }
          if (usable.size() >= 2) sets.push_back(std::move(usable));
        }
        continue;
      }
    }
    const PhotoPtr photo = catalog.photo(id);
    if (!photo || photo->deleted || merged_kind(photo->file_name) || !photo->captured) continue;
    const auto time = stacks::iso_seconds(*photo->captured);
    const auto exposure_time = model::parse_shutter_seconds(photo->meta.shutter);
    if (!time || !exposure_time) continue;
    const double iso = photo->meta.iso && *photo->meta.iso != 0 ? static_cast<double>(*photo->meta.iso) : 100.0;
    double n2 = 1.0;
    if (photo->meta.aperture && std::isfinite(*photo->meta.aperture) && *photo->meta.aperture > 0.0f) {
      const double n = static_cast<double>(*photo->meta.aperture);
      n2 = n * n;
    }
    candidates.push_back({*time, base::to_lower(photo->file_name), id, *exposure_time,
                          std::log2(iso * *exposure_time / n2)});
  }

  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
    return a.id < b.id;
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const Candidate& a, const Candidate& b) { return a.id == b.id; }),
                   candidates.end());

  const auto close_run = [&](std::size_t first, std::size_t end) {
    if (end - first < 2) return;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (std::size_t i = first; i < end; ++i) {
      if (std::isnan(candidates[i].ev)) continue;
      low = std::min(low, candidates[i].ev);
      high = std::max(high, candidates[i].ev);
    }
    if (!(high - low >= 0.5)) return;
    std::vector<PhotoId> set;
    for (std::size_t i = first; i < end; ++i) set.push_back(candidates[i].id);
    sets.push_back(std::move(set));
  };
  std::size_t first = 0;
  for (std::size_t i = 1; i <= candidates.size(); ++i) {
    if (i < candidates.size()) {
      const Candidate& before = candidates[i - 1];
      const double gap = static_cast<double>(candidates[i].time) - static_cast<double>(before.time);
      if (gap <= std::ceil(before.exposure_time) + 1.0) continue;
    }
    close_run(first, i);
    first = i;
  }
  return sets;
}

}  // namespace osprane::catalog::query
