#include "engine/import/candidate.h"

#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::engine::import::ImportCandidate> {
  using C = osprane::engine::import::ImportCandidate;
  static constexpr std::string_view name = "ImportCandidate";
  static constexpr auto fields = std::make_tuple(
      field("existing", &C::existing), field("path", &C::path), field("name", &C::name),
      field("format", &C::format), field("captured", &C::captured), field("duplicate", &C::duplicate),
      field("error", &C::error), field("previewOnly", &C::preview_only).skip_if_none(),
      field("fileSize", &C::file_size), field("width", &C::width), field("height", &C::height),
      field("kind", &C::kind));
};

OSPRANE_JSON_DEFINE(osprane::engine::import::ImportCandidate);
