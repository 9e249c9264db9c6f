// JSON form of the soft-proof settings, kept in the user-interface state
// under "proof": {"space":"srgb","destWarning":false,"displayWarning":false}
// plus "profile" when it is not 0. Every key is optional; the array form
// holds the four values in this order and may stop early.
#pragma once

#include <string_view>

#include "json/record.h"
#include "pipeline/output_json.h"
#include "pipeline/proof.h"

template <>
struct osprane::json::Describe<osprane::pipeline::output::Proof> {
  using Proof = osprane::pipeline::output::Proof;
  static constexpr std::string_view name = "Proof";
  static constexpr auto fields = std::make_tuple(
      field("space", &Proof::space),
      field("destWarning", &Proof::dest_warning),
      field("displayWarning", &Proof::display_warning),
      field("profile", &Proof::profile).skip_if_equal(std::uint64_t{0}));
};
