#include "engine/cmd/convert.h"

#include <cmath>

#include "develop/settings.h"

namespace osprane::engine::cmd::convert {

namespace {

using catalog::Op;
using catalog::model::MediaKind;
using catalog::model::Photo;
using catalog::model::PhotoId;

std::optional<Op> convert_wb_op(PhotoId id, const Photo& photo, const files::ProbeInfo& probe) {
  if (!probe.as_shot_wb) return std::nullopt;
  const auto [kelvin, tint] = *probe.as_shot_wb;
  if (!std::isfinite(kelvin) || !std::isfinite(tint)) return std::nullopt;
  if (photo.kind != MediaKind::Raw || photo.preview_only || photo.relative_wb()) return std::nullopt;
  if (photo.as_shot_wb && photo.as_shot_wb->first == kelvin && photo.as_shot_wb->second == tint) return std::nullopt;
  return Op(catalog::ops::SetAsShotWb{id, probe.as_shot_wb});
}

// The catalog's metadata with the blanks the file can fill filled in.
catalog::model::Meta convert_merged_meta(const catalog::model::Meta& have, const catalog::model::Meta& file) {
  catalog::model::Meta out = have;
  if (out.camera.empty()) out.camera = file.camera;
  if (out.lens.empty()) out.lens = file.lens;
  if (out.shutter.empty()) out.shutter = file.shutter;
  if (!out.focal_mm) out.focal_mm = file.focal_mm;
  if (!out.aperture) out.aperture = file.aperture;
  if (!out.iso) out.iso = file.iso;
  if (!out.gps) out.gps = file.gps;
  if (!out.focus) out.focus = file.focus;
  return out;
}

}  // namespace

std::optional<Op> content_op(PhotoId id, const Photo& photo, const files::ProbeInfo& probe) {
  const std::string stamp = catalog::model::preview_stamp(probe.preview_only);
  if (probe.content_hash == photo.content_hash && probe.file_size == photo.file_size && probe.width == photo.width &&
      probe.height == photo.height && probe.preview_only == photo.preview_only && stamp == photo.preview_checked) {
    return std::nullopt;
  }
  return Op(catalog::ops::SetContent{id, probe.width, probe.height, probe.file_size, probe.content_hash,
                                     probe.preview_only, stamp});
}

std::vector<Op> lens_ops(PhotoId id, const Photo& photo, const files::ProbeInfo& probe) {
  std::vector<Op> out;
  if (photo.embedded_lens == probe.embedded_lens) return out;
  std::optional<catalog::model::Box<develop::settings::EmbeddedLens>> lens;
  if (probe.embedded_lens) lens = *probe.embedded_lens;
  out.emplace_back(catalog::ops::SetEmbeddedLens{id, std::move(lens)});
  if (probe.embedded_lens && !photo.embedded_lens && !photo.import_look && !photo.is_edited() &&
      !photo.develop->optics.lens_profile) {
    develop::settings::SharedSettings settings = photo.develop;
    develop::settings::make_mut(settings).optics.lens_profile = true;
    out.emplace_back(catalog::ops::SetDevelop{id, std::move(settings), "Lens Corrections", photo.edited});
  }
  return out;
}

void reload_ops(const catalog::Catalog& catalog, PhotoId id, const files::ProbeInfo& probe,
                std::vector<Op>& records, std::vector<PhotoId>& reloaded) {
  const auto found = catalog.photos().find(id);
  if (found == catalog.photos().end()) return;
  const Photo& photo = *found->second;
  std::vector<Op> own;
  if (auto content = content_op(id, photo, probe)) own.push_back(std::move(*content));
  const auto meta = convert_merged_meta(photo.meta, probe.meta);
  // setMeta and setCaptured come between the content and lens records.
  if (!(meta == photo.meta)) own.emplace_back(catalog::ops::SetMeta{id, meta});
  if (!photo.captured && probe.captured) own.emplace_back(catalog::ops::SetCaptured{id, probe.captured});
  for (auto& op : lens_ops(id, photo, probe)) own.push_back(std::move(op));
  if (auto wb = convert_wb_op(id, photo, probe)) own.push_back(std::move(*wb));
  if (!own.empty()) {
    for (auto& op : own) records.push_back(std::move(op));
    reloaded.push_back(id);
  }
  for (const auto& [copy_id, copy] : catalog.photos()) {
    if (copy->copy_of != id) continue;
    std::vector<Op> ops;
    if (auto content = content_op(copy_id, *copy, probe)) ops.push_back(std::move(*content));
    for (auto& op : lens_ops(copy_id, *copy, probe)) ops.push_back(std::move(op));
    if (auto wb = convert_wb_op(copy_id, *copy, probe)) ops.push_back(std::move(*wb));
    if (ops.empty()) continue;
    for (auto& op : ops) records.push_back(std::move(op));
    reloaded.push_back(copy_id);
  }
}

}  // namespace osprane::engine::cmd::convert
