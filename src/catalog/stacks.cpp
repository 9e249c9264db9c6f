// Stacks: lookups, the photo-to-stack table, the planners that turn one
// user action into change records, arrangement and automatic stacking.
#include "catalog/stacks.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "catalog/catalog.h"

namespace osprane::catalog {

namespace stacks {

namespace {

bool two_digits(std::string_view t, std::size_t at, int& out) {
  if (at + 1 >= t.size()) return false;
  const char a = t[at];
  const char b = t[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

bool single_byte(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

std::optional<std::int64_t> iso_seconds(std::string_view text) {
  const std::string_view t = base::trim_white_space(text);
  if (t.size() < 10) return std::nullopt;
  int y1 = 0, y2 = 0, month = 0, day = 0;
  if (!two_digits(t, 0, y1) || !two_digits(t, 2, y2) || !two_digits(t, 5, month) || !two_digits(t, 8, day)) {
    return std::nullopt;
  }
  if (!single_byte(t[4]) || !single_byte(t[7])) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::int64_t hours = 0, minutes = 0, seconds = 0;
  if (t.size() >= 16) {
    int h = 0, m = 0;
    if (!two_digits(t, 11, h) || !two_digits(t, 14, m)) return std::nullopt;
    if (!single_byte(t[10]) || !single_byte(t[13])) return std::nullopt;
    hours = h;
    minutes = m;
    int s = 0;
    if (t.size() >= 19 && two_digits(t, 17, s)) seconds = s;
  }
  std::int64_t y = y1 * 100 + y2;
  if (month <= 2) y -= 1;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t e = y - era * 400;
  const std::int64_t m = month > 2 ? month - 3 : month + 9;
  const std::int64_t doe = 365 * e + e / 4 - e / 100 + (153 * m + 2) / 5 + day;
  return (era * 146097 + doe) * 86400 + hours * 3600 + minutes * 60 + seconds - 62162121600;
}

}  // namespace stacks

std::shared_ptr<const index::StackIds> Catalog::stack_ids() const {
  return indexes_.stack_ids([this] {
    index::StackIds ids;
    for (const auto& [sid, s] : data_.stacks) {
      for (PhotoId p : s.photos) {
        auto [it, added] = ids.map.emplace(p, s.id);
        if (!added && it->second != s.id) return index::StackIds{false, {}};
      }
    }
    return ids;
  });
}

std::optional<StackId> Catalog::stack_id_of(PhotoId photo_id) const {
  const auto ids = stack_ids();
  if (ids->available) {
    auto it = ids->map.find(photo_id);
    if (it == ids->map.end()) return std::nullopt;
    return it->second;
  }
  for (const auto& [sid, s] : data_.stacks) {
    if (std::find(s.photos.begin(), s.photos.end(), photo_id) != s.photos.end()) return s.id;
  }
  return std::nullopt;
}

const Stack* Catalog::stack_of(PhotoId photo_id) const {
  auto id = stack_id_of(photo_id);
  return id ? stack(*id) : nullptr;
}

std::unordered_map<PhotoId, std::pair<StackId, std::size_t>> Catalog::stack_index() const {
  std::unordered_map<PhotoId, std::pair<StackId, std::size_t>> map;
  for (const auto& [key, s] : data_.stacks) {
    for (std::size_t i = 0; i < s.photos.size(); ++i) map[s.photos[i]] = {key, i};
  }
  return map;
}

CatalogResult<void> Catalog::validate_stack(StackId id, std::span<const PhotoId> photos) const {
  if (photos.size() < 2) return std::unexpected(CatalogError::invalid("a stack needs at least two photos"));
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (std::find(photos.begin(), photos.begin() + static_cast<std::ptrdiff_t>(i), photos[i]) !=
        photos.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(CatalogError::invalid("photo " + model::photo_id_text(photos[i]) + " twice in a stack"));
    }
    if (!data_.photos.contains(photos[i])) return std::unexpected(CatalogError::no_such_photo(photos[i]));
  }
  for (PhotoId p : photos) {
    auto other = stack_id_of(p);
    if (other && *other != id) return std::unexpected(CatalogError::invalid("a photo can be in only one stack"));
  }
  return {};
}

namespace {

bool listed(const std::vector<PhotoId>& list, PhotoId id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::optional<Op> Catalog::group_ops(PhotoId top, std::span<const PhotoId> photos, bool collapsed) {
  std::vector<PhotoId> members;
  if (data_.photos.contains(top)) members.push_back(top);
  for (PhotoId p : photos) {
    if (!listed(members, p) && data_.photos.contains(p)) members.push_back(p);
  }
  std::vector<StackId> noted;
  for (PhotoId p : members) {
    auto sid = stack_id_of(p);
    if (sid && data_.stacks.contains(*sid) && std::find(noted.begin(), noted.end(), *sid) == noted.end()) {
      noted.push_back(*sid);
    }
  }
  for (StackId sid : noted) {
    for (PhotoId p : data_.stacks.at(sid).photos) {
      if (!listed(members, p) && data_.photos.contains(p)) members.push_back(p);
    }
  }
  if (members.size() < 2 || members.front() != top) return std::nullopt;
  ops::Batch batch;
  for (std::size_t i = 1; i < noted.size(); ++i) batch.ops.emplace_back(ops::RemoveStack{noted[i]});
  if (!noted.empty()) {
    batch.ops.emplace_back(ops::SetStack{noted.front(), std::move(members), collapsed});
  } else {
    batch.ops.emplace_back(ops::AddStack{Stack{alloc_stack_id(), std::move(members), collapsed}});
  }
  return Op(std::move(batch));
}

std::optional<Op> Catalog::set_top_ops(PhotoId photo_id) const {
  const Stack* s = stack_of(photo_id);
  if (!s || s->photos.empty() || s->photos.front() == photo_id) return std::nullopt;
  std::vector<PhotoId> order{photo_id};
  for (PhotoId p : s->photos) {
    if (p != photo_id) order.push_back(p);
  }
  return Op(ops::SetStack{s->id, std::move(order), s->collapsed});
}

std::optional<Op> Catalog::move_in_stack_ops(PhotoId photo_id, std::int64_t step) const {
  const Stack* s = stack_of(photo_id);
  if (!s) return std::nullopt;
  auto pos = s->position(photo_id);
  if (!pos) return std::nullopt;
  const auto last = static_cast<std::int64_t>(s->photos.size()) - 1;
  const auto i = static_cast<std::int64_t>(*pos);
  const std::int64_t target = std::clamp(i + std::clamp(step, -last - 1, last + 1), std::int64_t{0}, last);
  if (target == i) return std::nullopt;
  std::vector<PhotoId> order = s->photos;
  order.erase(order.begin() + i);
  order.insert(order.begin() + target, photo_id);
  return Op(ops::SetStack{s->id, std::move(order), s->collapsed});
}

std::optional<Op> Catalog::split_stack_ops(PhotoId photo_id) {
  const Stack* s = stack_of(photo_id);
  if (!s) return std::nullopt;
  auto pos = s->position(photo_id);
  if (!pos || *pos == 0) return std::nullopt;
  const std::size_t k = *pos;
  const Stack old = *s;
  ops::Batch batch;
  if (k >= 2) {
    batch.ops.emplace_back(ops::SetStack{old.id, std::vector<PhotoId>(old.photos.begin(), old.photos.begin() + static_cast<std::ptrdiff_t>(k)), old.collapsed});
  } else {
    batch.ops.emplace_back(ops::RemoveStack{old.id});
  }
  if (old.photos.size() - k >= 2) {
    batch.ops.emplace_back(ops::AddStack{Stack{alloc_stack_id(), std::vector<PhotoId>(old.photos.begin() + static_cast<std::ptrdiff_t>(k), old.photos.end()), old.collapsed}});
  }
  return Op(std::move(batch));
}

std::vector<Op> Catalog::ungroup_ops(std::span<const PhotoId> photos) const {
  std::vector<Op> out;
  for (const auto& [id, s] : data_.stacks) {
    if (std::any_of(photos.begin(), photos.end(), [&](PhotoId p) { return listed(s.photos, p); })) {
      out.emplace_back(ops::RemoveStack{s.id});
    }
  }
  return out;
}

std::vector<Op> Catalog::remove_from_stacks_ops(std::span<const PhotoId> photos) const {
  std::vector<Op> out;
  const std::unordered_set<PhotoId> gone(photos.begin(), photos.end());
  for (const auto& [id, s] : data_.stacks) {
    if (std::none_of(s.photos.begin(), s.photos.end(), [&](PhotoId p) { return gone.contains(p); })) continue;
    std::vector<PhotoId> kept;
    for (PhotoId p : s.photos) {
      if (!gone.contains(p)) kept.push_back(p);
    }
    if (kept.size() >= 2) out.emplace_back(ops::SetStack{s.id, std::move(kept), s.collapsed});
    else out.emplace_back(ops::RemoveStack{s.id});
  }
  return out;
}

std::vector<Op> Catalog::set_collapsed_ops(std::span<const StackId> ids, bool collapsed) const {
  std::vector<Op> out;
  for (StackId id : ids) {
    const Stack* s = stack(id);
    if (s && s->collapsed != collapsed) out.emplace_back(ops::SetStack{s->id, s->photos, collapsed});
  }
  return out;
}

std::vector<PhotoId> Catalog::arrange_stacks(std::span<const PhotoId> list) const {
  if (data_.stacks.empty()) return {list.begin(), list.end()};
  std::unordered_map<PhotoId, StackId> of;
  for (const auto& [key, s] : data_.stacks) {
    for (PhotoId p : s.photos) of[p] = key;
  }
  if (of.empty()) return {list.begin(), list.end()};
  const std::unordered_set<PhotoId> present(list.begin(), list.end());
  std::unordered_set<StackId> placed;
  std::vector<PhotoId> out;
  out.reserve(list.size());
  for (PhotoId p : list) {
    auto it = of.find(p);
    if (it == of.end()) {
      out.push_back(p);
      continue;
    }
    if (!placed.insert(it->second).second) continue;
    const Stack& s = data_.stacks.at(it->second);
    for (PhotoId member : s.photos) {
      if (!present.contains(member)) continue;
      out.push_back(member);
      if (s.collapsed) break;
    }
  }
  return out;
}

namespace {

// Each character's full lower-case mapping, as code points.
std::u32string folded_name(std::string_view name) {
  const std::string lower = base::to_lower(name);
  std::u32string out;
  for (std::size_t i = 0; i < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n && i + k < lower.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(lower[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

std::vector<std::vector<PhotoId>> Catalog::auto_stack_groups(std::span<const PhotoId> photos, double gap) const {
  std::unordered_set<PhotoId> stacked;
  for (const auto& [key, s] : data_.stacks) stacked.insert(s.photos.begin(), s.photos.end());
  struct Shot {
    std::int64_t seconds;
    std::u32string name;
    PhotoId id;
  };
  std::vector<Shot> shots;
  for (PhotoId id : photos) {
    auto it = data_.photos.find(id);
    if (it == data_.photos.end() || it->second->deleted || stacked.contains(id) || !it->second->captured) continue;
    auto seconds = stacks::iso_seconds(*it->second->captured);
    if (!seconds) continue;
    shots.push_back({*seconds, folded_name(it->second->file_name), id});
  }
  std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  shots.erase(std::unique(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.id == b.id; }),
              shots.end());
  std::vector<std::vector<PhotoId>> groups;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (i > 0 && gap >= static_cast<double>(shots[i].seconds - shots[i - 1].seconds)) {
      groups.back().push_back(shots[i].id);
    } else {
      groups.push_back({shots[i].id});
    }
  }
  std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
  return groups;
}

}  // namespace osprane::catalog
