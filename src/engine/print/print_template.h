// A named print template: the print settings document as it was when the
// template was made, held unparsed so that a template that no longer reads
// still loads, is listed and can be deleted.
#pragma once

#include <string>

#include "json/declare.h"
#include "json/value.h"

namespace osprane::engine::print {

struct PrintTemplate {
  std::string name;
  json::Value settings;
  friend bool operator==(const PrintTemplate&, const PrintTemplate&) = default;
};

}  // namespace osprane::engine::print

OSPRANE_JSON_DECLARE(osprane::engine::print::PrintTemplate);
