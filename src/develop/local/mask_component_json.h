// JSON form of a mask component and its combining operation:
//   {"name":"Sky","op":"add","invert":false,"shape":{...}}
// "name" is left out when absent; a missing "op" reads as "add", a missing
// "invert" as false; "shape" is required. The operation is written as its
// name and also read from {"name":null}.
#pragma once

#include <array>
#include <string_view>

#include "develop/local/mask_component.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::MaskOp> {
  using Op = osprane::develop::settings::MaskOp;
  static constexpr std::string_view name = "MaskOp";
  static constexpr std::array variants = {variant(Op::Add, "add", "Add"),
                                          variant(Op::Subtract, "subtract", "Subtract"),
                                          variant(Op::Intersect, "intersect", "Intersect")};
};

template <>
struct osprane::json::Describe<osprane::develop::settings::MaskComponent> {
  using C = osprane::develop::settings::MaskComponent;
  static constexpr std::string_view name = "MaskComponent";
  static constexpr auto fields =
      std::make_tuple(field("name", &C::name).skip_if_none(), field("op", &C::op), field("invert", &C::invert),
                      field("shape", &C::shape).required());
};
