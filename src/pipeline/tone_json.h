// JSON form of CameraTone, as stored in the per-camera looks:
// {"knots":[[x,y] x 32],"chroma":[8 numbers]}. Read through the plain record
// Wire, whose "chroma" may be left out (neutral) and which may also be given
// as the array [knots, chroma]; refused knots fail with "invalid camera tone
// curve", a refused chroma curve with "invalid camera chroma curve".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "pipeline/tone.h"

namespace osprane::pipeline::tone {

struct Wire {
  Knots knots{};
  std::optional<Chroma> chroma;
  friend bool operator==(const Wire&, const Wire&) = default;
};

}  // namespace osprane::pipeline::tone

template <>
struct osprane::json::Describe<osprane::pipeline::tone::Wire> {
  using Wire = osprane::pipeline::tone::Wire;
  static constexpr std::string_view name = "Wire";
  static constexpr auto fields = std::make_tuple(field("knots", &Wire::knots).required(),
                                                 field("chroma", &Wire::chroma));
};

template <>
struct osprane::json::Codec<osprane::pipeline::tone::CameraTone> {
  using CameraTone = osprane::pipeline::tone::CameraTone;
  using Wire = osprane::pipeline::tone::Wire;

  static Status read(TextReader& r, CameraTone& out) {
    Wire wire;
    if (Status s = json::read(r, wire); !s) return s;
    Status s = from_wire(wire, out);
    if (!s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  template <class Node>
  static Status read(const Node& n, CameraTone& out) {
    Wire wire;
    if (Status s = json::read(n, wire); !s) return s;
    return from_wire(wire, out);
  }
  template <class W>
  static void write(W& w, const CameraTone& v) {
    w.begin_object();
    w.key("knots");
    json::write(w, v.knots());
    w.key("chroma");
    json::write(w, v.chroma());
    w.end_object();
  }
  static void debug(std::string& out, const CameraTone& v) {
    out += "CameraTone { knots: ";
    json::debug(out, v.knots());
    out += ", chroma: ";
    json::debug(out, v.chroma());
    out += " }";
  }

 private:
  static Status from_wire(const Wire& wire, CameraTone& out) {
    auto tone = CameraTone::from_knots(wire.knots);
    if (!tone) return std::unexpected(custom_error("invalid camera tone curve"));
    if (wire.chroma) {
      tone = tone->with_chroma(*wire.chroma);
      if (!tone) return std::unexpected(custom_error("invalid camera chroma curve"));
    }
    out = *tone;
    return {};
  }
};
