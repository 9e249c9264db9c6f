#include "engine/export/watermark.h"

#include <string_view>
#include <utility>

#include "json/codec.h"
#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::exporting::Anchor> {
  using A = engine::exporting::Anchor;
  static constexpr std::string_view name = "Anchor";
  static constexpr std::array variants = {
      variant(A::TopLeft, "topLeft"),       variant(A::Top, "top"),       variant(A::TopRight, "topRight"),
      variant(A::Left, "left"),             variant(A::Center, "center"), variant(A::Right, "right"),
      variant(A::BottomLeft, "bottomLeft"), variant(A::Bottom, "bottom"), variant(A::BottomRight, "bottomRight"),
  };
};

template <>
struct Describe<engine::exporting::Watermark> {
  using T = engine::exporting::Watermark;
  static constexpr std::string_view name = "Watermark";
  static constexpr auto fields = std::make_tuple(
      field("text", &T::text), field("vertical", &T::vertical), field("size", &T::size),
      field("opacity", &T::opacity), field("anchor", &T::anchor), field("insetX", &T::inset_x),
      field("insetY", &T::inset_y), field("rotation", &T::rotation), field("color", &T::color),
      field("shadow", &T::shadow), field("image", &T::image), field("imageWidth", &T::image_width));
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::exporting::Anchor);
OSPRANE_JSON_DEFINE(osprane::engine::exporting::Watermark);

namespace osprane::engine::exporting {

namespace {

bool wm_blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

bool Watermark::is_blank() const { return wm_blank(text) && wm_blank(image); }

json::Result<Watermark> watermark_from_json(const json::Value& value) {
  if (const auto* obj = value.if_object(); obj != nullptr && obj->contains("inset")) {
    json::Value copy = value;
    auto& o = *copy.if_object();
    auto node = o.extract("inset");
    if (!o.contains("insetX")) o.emplace("insetX", node.mapped());
    if (!o.contains("insetY")) o.emplace("insetY", std::move(node.mapped()));
    return json::from_value<Watermark>(copy);
  }
  return json::from_value<Watermark>(value);
}

json::Value watermark_to_json(const Watermark& mark) { return json::to_value(mark); }

}  // namespace osprane::engine::exporting
