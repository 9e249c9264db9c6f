// JSON form of the develop-settings record. Stored documents and the render
// cache key are this compact text byte for byte, so the member order and the
// two left-out members ("process" when 1, "hdr" at its defaults) are fixed.
// Include only where the JSON form is needed.
#pragma once

#include <cstdint>
#include <string_view>

#include "develop/sections/stored_json.h"
#include "develop/settings.h"
#include "json/codec.h"
#include "json/describe.h"

namespace osprane::json {

// The process version never fails a read of well-formed JSON: anything but
// a whole number from 0 to 4294967295 (2.0 included) reads as the legacy
// process 1.
template <>
struct Codec<develop::settings::ProcessVersion> {
  using ProcessVersion = develop::settings::ProcessVersion;
  static constexpr std::uint32_t kLegacy = 1;

  static std::uint32_t from_number(const Number& n) {
    switch (n.kind) {
      case Kind::UInt:
        return n.u <= 0xffffffffu ? static_cast<std::uint32_t>(n.u) : kLegacy;
      case Kind::Float:
        if (n.f >= 0.0 && n.f <= 4294967295.0 && n.f == static_cast<double>(static_cast<std::uint64_t>(n.f))) {
          return static_cast<std::uint32_t>(n.f);
        }
        return kLegacy;
      default:
        return kLegacy;
    }
  }

  static Status read(TextReader& r, ProcessVersion& out) {
    const auto next = r.peek();
    if (next && (*next == '-' || (*next >= '0' && *next <= '9'))) {
      auto n = r.read_number("u32");
      if (!n) return std::unexpected(std::move(n.error()));
      out.value = from_number(*n);
      return {};
    }
    if (Status s = r.skip_value(); !s) return s;
    out.value = kLegacy;
    return {};
  }
  template <class Node>
  static Status read(const Node& n, ProcessVersion& out) {
    auto number = internal::number_of(n);
    out.value = number ? from_number(*number) : kLegacy;
    return {};
  }
  template <class W>
  static void write(W& w, const ProcessVersion& v) { w.u64(v.value); }
  static void debug(std::string& out, const ProcessVersion& v) { out += std::to_string(v.value); }
};

}  // namespace osprane::json

namespace osprane::develop::settings::internal {

struct IsLegacyProcess {
  constexpr bool operator()(const ProcessVersion& p) const { return p.value == 1; }
};
struct HdrAtDefaults {
  bool operator()(const Hdr& h) const { return h.is_default(); }
};

}  // namespace osprane::develop::settings::internal

template <>
struct osprane::json::Describe<osprane::develop::settings::DevelopSettings> {
  using S = osprane::develop::settings::DevelopSettings;
  using P = osprane::develop::settings::ProcessVersion;
  static constexpr std::string_view name = "DevelopSettings";
  static constexpr auto fields = std::make_tuple(
      field("version", &S::version),
      field("process", &S::process)
          .skip_if(osprane::develop::settings::internal::IsLegacyProcess{})
          .when_missing(P{1}),
      field("profile", &S::profile),
      field("treatment", &S::treatment),
      field("wb", &S::wb),
      field("light", &S::light),
      field("hdr", &S::hdr).skip_if(osprane::develop::settings::internal::HdrAtDefaults{}),
      field("curve", &S::curve),
      field("color", &S::color),
      field("mixer", &S::mixer),
      field("point_colors", &S::point_colors),
      field("bw_mix", &S::bw_mix),
      field("grading", &S::grading),
      field("effects", &S::effects),
      field("vignette", &S::vignette),
      field("grain", &S::grain),
      field("detail", &S::detail),
      field("optics", &S::optics),
      field("geometry", &S::geometry),
      field("crop", &S::crop),
      field("orientation", &S::orientation),
      field("masks", &S::masks),
      field("spots", &S::spots),
      field("red_eye", &S::red_eye),
      field("lens_blur", &S::lens_blur),
      field("enhance", &S::enhance),
      field("calibration", &S::calibration),
      field("disabled_sections", &S::disabled_sections));
  static S make_default() { return S::defaults(); }
};

namespace osprane::develop::settings {

// Appends the stored compact text of one record to any byte sink (a
// string, a buffered stream, base::Fnv): a non-finite number, which the
// plain form writes as null and no number field reads back, is written as
// its field's default.
template <json::ByteSink Sink>
void serialize(Sink& sink, const DevelopSettings& settings) {
  const json::WriteOptions options = stored_write_options();
  json::write_text(sink, settings, options);
}

// Reads one record at the reader's position (inside a larger document or at
// the start of one); what follows is the caller's business.
inline json::Status read_json(json::TextReader& reader, DevelopSettings& out) {
  return json::read(reader, out);
}

}  // namespace osprane::develop::settings
