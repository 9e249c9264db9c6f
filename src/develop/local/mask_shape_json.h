// JSON form of a mask shape: an object whose "kind" names one of the
// thirteen kinds and whose other members are that kind's, written with
// "kind" first:
//   {"kind":"radial","center":{"x":..,"y":..},"rx":..,"ry":..,"angle":..,"feather":..,"invert":false}
// The tag may stand anywhere in an object read (the other members are held
// back until it is known); an array form puts the tag first and the kind's
// members after it in their written order. Only buffered content, as a
// tagged record's reader hands it over, also accepts the kind's index 0..12
// as the tag. The tag list in MaskShape::kTags and the alternatives below
// are in the same order.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "develop/local/brush_stroke_json.h"
#include "develop/local/mask_shape.h"
#include "develop/local/seg_mask_json.h"
#include "json/describe.h"

namespace osprane::json {

template <>
struct Describe<develop::settings::MaskShape::Brush> {
  using K = develop::settings::MaskShape::Brush;
  static constexpr std::string_view name = "Brush";
  static constexpr auto fields = std::make_tuple(field("strokes", &K::strokes).required());
};

template <>
struct Describe<develop::settings::MaskShape::Linear> {
  using K = develop::settings::MaskShape::Linear;
  static constexpr std::string_view name = "Linear";
  static constexpr auto fields =
      std::make_tuple(field("start", &K::start).required(), field("end", &K::end).required());
};

template <>
struct Describe<develop::settings::MaskShape::Radial> {
  using K = develop::settings::MaskShape::Radial;
  static constexpr std::string_view name = "Radial";
  static constexpr auto fields = std::make_tuple(
      field("center", &K::center).required(), field("rx", &K::rx).required(), field("ry", &K::ry).required(),
      field("angle", &K::angle).required(), field("feather", &K::feather).required(),
      field("invert", &K::invert).required());
};

template <>
struct Describe<develop::settings::MaskShape::ColorRange> {
  using K = develop::settings::MaskShape::ColorRange;
  static constexpr std::string_view name = "ColorRange";
  static constexpr auto fields =
      std::make_tuple(field("samples", &K::samples).required(), field("refine", &K::refine).required());
};

template <>
struct Describe<develop::settings::MaskShape::LuminanceRange> {
  using K = develop::settings::MaskShape::LuminanceRange;
  static constexpr std::string_view name = "LuminanceRange";
  static constexpr auto fields =
      std::make_tuple(field("lo", &K::lo).required(), field("hi", &K::hi).required(),
                      field("lo_feather", &K::lo_feather).required(), field("hi_feather", &K::hi_feather).required());
};

template <>
struct Describe<develop::settings::MaskShape::DepthRange> {
  using K = develop::settings::MaskShape::DepthRange;
  static constexpr std::string_view name = "DepthRange";
  static constexpr auto fields = std::make_tuple(field("lo", &K::lo).required(), field("hi", &K::hi).required(),
                                                 field("feather", &K::feather).required());
};

template <>
struct Describe<develop::settings::MaskShape::Object> {
  using K = develop::settings::MaskShape::Object;
  static constexpr std::string_view name = "Object";
  static constexpr auto fields = std::make_tuple(
      field("hint", &K::hint).required(), field("exclude", &K::exclude).skip_if(develop::settings::SkipIfEmpty{}),
      field("seg", &K::seg).skip_if_none(),
      field("detail", &K::detail).with_codec<develop::settings::CappedSegMaskList>().skip_if(develop::settings::SkipIfEmpty{}),
      field("edge", &K::edge).skip_if_equal(0.0));
};

template <>
struct Describe<develop::settings::MaskShape::Prompt> {
  using K = develop::settings::MaskShape::Prompt;
  static constexpr std::string_view name = "Prompt";
  static constexpr auto fields = std::make_tuple(
      field("text", &K::text).required(), field("seg", &K::seg).skip_if_none(),
      field("detail", &K::detail).with_codec<develop::settings::CappedSegMaskList>().skip_if(develop::settings::SkipIfEmpty{}),
      field("edge", &K::edge).skip_if_equal(0.0));
};

template <>
struct Describe<develop::settings::MaskShape::People> {
  using K = develop::settings::MaskShape::People;
  static constexpr std::string_view name = "People";
  static constexpr auto fields =
      std::make_tuple(field("person", &K::person).required(), field("parts", &K::parts).required());
};

template <>
struct Describe<develop::settings::MaskShape::Landscape> {
  using K = develop::settings::MaskShape::Landscape;
  static constexpr std::string_view name = "Landscape";
  static constexpr auto fields = std::make_tuple(field("class", &K::class_name).required());
};

// The three kinds that carry nothing but their tag.
template <>
struct Describe<develop::settings::MaskShape::Subject> {
  static constexpr std::string_view name = "Subject";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Describe<develop::settings::MaskShape::Sky> {
  static constexpr std::string_view name = "Sky";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Describe<develop::settings::MaskShape::Background> {
  static constexpr std::string_view name = "Background";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Describe<develop::settings::MaskShape> {
  using S = develop::settings::MaskShape;
  static constexpr std::string_view name = "MaskShape";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = std::make_tuple(
      alternative<S::Brush>("brush", "Brush"), alternative<S::Linear>("linear", "Linear"),
      alternative<S::Radial>("radial", "Radial"), alternative<S::ColorRange>("colorRange", "ColorRange"),
      alternative<S::LuminanceRange>("luminanceRange", "LuminanceRange"),
      alternative<S::DepthRange>("depthRange", "DepthRange"), alternative<S::Subject>("subject", "Subject"),
      alternative<S::Sky>("sky", "Sky"), alternative<S::Background>("background", "Background"),
      alternative<S::Object>("object", "Object"), alternative<S::Prompt>("prompt", "Prompt"),
      alternative<S::People>("people", "People"), alternative<S::Landscape>("landscape", "Landscape"));
};

}  // namespace osprane::json
