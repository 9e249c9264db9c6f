#include "engine/sidecar/merge.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "develop/presets.h"
#include "engine/interchange/crs_masks.h"

namespace osprane::engine::sidecar {

namespace {

using catalog::model::CopyrightStatus;
using catalog::model::Photo;
using catalog::model::PhotoId;

void take(std::string& field, const std::optional<std::string>& value) {
  if (value) field = *value;
}

void add_once(std::vector<PhotoId>& list, PhotoId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

bool merge_into(Photo& photo, const SidecarData& data, std::string_view stamp) {
  if (!photo.captured && data.captured) photo.captured = data.captured;
  if (data.rating) photo.rating = *data.rating;
  if (data.flag) photo.flag = *data.flag;
  if (data.label) photo.label = *data.label;
  catalog::model::Meta& meta = photo.meta;
  take(meta.title, data.title);
  take(meta.caption, data.caption);
  take(meta.copyright, data.copyright);
  take(meta.usage_terms, data.usage_terms);
  take(meta.copyright_url, data.copyright_url);
  take(meta.creator, data.creator);
  take(meta.location, data.location);
  take(meta.city, data.city);
  take(meta.state, data.state);
  take(meta.country, data.country);
  take(meta.alt_text, data.alt_text);
  take(meta.extended_description, data.extended_description);
  if (data.copyright_marked) {
    meta.copyright_status = *data.copyright_marked ? CopyrightStatus::Copyrighted : CopyrightStatus::PublicDomain;
  }
  if (data.keywords) meta.keywords = *data.keywords;
  if (data.regions) meta.regions = *data.regions;

  if (!data.develop) return false;
  std::optional<develop::settings::DevelopSettings> candidate;
  if (const auto* full = std::get_if<DevelopPatch::Full>(&data.develop->value)) {
    candidate = full->settings;
  } else {
    json::Value document = std::get<DevelopPatch::Partial>(data.develop->value).document;
    if (photo.width != 0 && photo.height != 0) {
      crs_masks::refit_radials(document, kAssumedAspect,
                               static_cast<double>(photo.width) / static_cast<double>(photo.height));
    }
    auto applied = develop::presets::apply_partial(*photo.develop, document, 1.0);
    // A document that does not read back as settings changes nothing.
    if (!applied) return false;
    candidate = std::move(*applied);
  }
  if (*candidate == *photo.develop) return false;
  photo.develop = develop::settings::share(std::move(*candidate));
  photo.edited = std::string(stamp);
  return true;
}

void op_photos(const catalog::Op& op, std::vector<PhotoId>& list) {
  std::visit(
      [&](const auto& record) {
        using R = std::decay_t<decltype(record)>;
        namespace ops = catalog::ops;
        if constexpr (std::is_same_v<R, ops::SetRating> || std::is_same_v<R, ops::SetFlag> ||
                      std::is_same_v<R, ops::SetLabel> || std::is_same_v<R, ops::SetDevelop> ||
                      std::is_same_v<R, ops::SetMeta>) {
          add_once(list, record.id);
        } else if constexpr (std::is_same_v<R, ops::Batch>) {
          for (const catalog::Op& inner : record.ops) op_photos(inner, list);
        }
      },
      static_cast<const catalog::OpVariant&>(op));
}

}  // namespace osprane::engine::sidecar
