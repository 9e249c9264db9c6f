// A search plan sent back to `library.findMissing`: any JSON reads without
// failing, and writing what was read then reading it again is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/cmd/missing.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = osprane::json::parse(text);
  if (!value) return 0;
  using osprane::engine::cmd::missing::FindPlan;
  const FindPlan plan = FindPlan::from_json(*value);
  const auto written = plan.to_json();
  const FindPlan again = FindPlan::from_json(written);
  if (!(again == plan)) std::abort();
  if (!(again.to_json() == written)) std::abort();
  if (plan.missing != 0 && !value->find("missing")) std::abort();
  return 0;
}
