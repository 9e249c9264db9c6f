#include "engine/keywords/keyword_set.h"

#include "json/record.h"

namespace osprane::json {

template <>
struct Describe<engine::keywords::KeywordSet> {
  using T = engine::keywords::KeywordSet;
  static constexpr std::string_view name = "KeywordSet";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name).required(), field("keywords", &T::keywords).required());
};

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::engine::keywords::KeywordSet);
