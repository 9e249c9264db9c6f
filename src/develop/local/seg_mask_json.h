// JSON form of the segmentation record and of lists of them:
//   {"side":288,"data":"...","rect":[x0,y0,x1,y1]}   ("rect" left out when absent)
// or the array [side, data] / [side, data, rect]. "side" and "data" are
// required. A list of detail segmentations keeps at most
// SegMask::kMaxDetail records on reading (later elements are skipped
// unread) and writes no more than that, so that what is stored always reads
// back whole.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "develop/local/seg_mask.h"
#include "json/codec.h"
#include "json/describe.h"

template <>
struct osprane::json::Describe<osprane::develop::settings::SegMask> {
  using SegMask = osprane::develop::settings::SegMask;
  static constexpr std::string_view name = "SegMask";
  static constexpr auto fields = std::make_tuple(field("side", &SegMask::side).required(),
                                                 field("data", &SegMask::data).required(),
                                                 field("rect", &SegMask::rect).skip_if_none());
};

namespace osprane::develop::settings {

// The codec of a list of detail segmentations (named on the field that
// holds one).
struct CappedSegMaskList {
  static constexpr std::string_view kExpected = "a list of segmentations";

  template <class Node>
  static json::Status read(const Node& n, std::vector<SegMask>& out) {
    const auto* a = n.if_array();
    if (!a) return std::unexpected(json::invalid_type(json::describe(n), kExpected));
    out.clear();
    const std::size_t kept = std::min(a->size(), SegMask::kMaxDetail);
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      SegMask m;
      if (json::Status s = json::read((*a)[i], m); !s) return s;
      out.push_back(std::move(m));
    }
    return {};
  }

  static json::Status read(json::TextReader& r, std::vector<SegMask>& out) {
    if (json::Status s = r.begin_array(kExpected); !s) return s;
    out.clear();
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (out.size() == SegMask::kMaxDetail) {
        if (json::Status s = r.skip_value(); !s) return s;
        continue;
      }
      SegMask m;
      if (json::Status s = json::read(r, m); !s) return s;
      out.push_back(std::move(m));
    }
    return r.end_array();
  }

  template <class W>
  static void write(W& w, const std::vector<SegMask>& v) {
    w.begin_array();
    const std::size_t n = std::min(v.size(), SegMask::kMaxDetail);
    for (std::size_t i = 0; i < n; ++i) json::write(w, v[i]);
    w.end_array();
  }

  static void debug(std::string& out, const std::vector<SegMask>& v) { json::debug(out, v); }
};

}  // namespace osprane::develop::settings
