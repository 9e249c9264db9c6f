// Change-record sequences drawn from the input, applied to a catalog and
// undone by their inverses, latest first: the snapshot comes back byte for
// byte apart from the id counters, which only grow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/catalog.h"
#include "catalog/testing/op_source.h"

namespace {

std::string without_counters(std::string snapshot) {
  for (std::string_view key : {"\"next_photo\":", "\"next_album\":", "\"next_stack\":"}) {
    const std::size_t at = snapshot.rfind(key);
    if (at == std::string::npos) continue;
    std::size_t end = at + key.size();
    while (end < snapshot.size() && snapshot[end] >= '0' && snapshot[end] <= '9') ++end;
    snapshot.erase(at, end - at);
  }
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  osprane::catalog::testing::OpSource source([&]() -> std::uint32_t {
    if (at >= size) return 0;
    return data[at++];
  });
  osprane::catalog::Catalog catalog;
  for (int i = 0; i < 3; ++i) (void)catalog.apply(source.make_kind(catalog, 0, 0));
  const std::string before = catalog.to_snapshot();
  std::vector<osprane::catalog::Op> inverses;
  for (int i = 0; i < 24 && at < size; ++i) {
    auto inverse = catalog.apply(source.make(catalog));
    if (inverse) inverses.push_back(std::move(*inverse));
  }
  for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
    if (!catalog.apply(std::move(*it))) std::abort();
  }
  if (without_counters(catalog.to_snapshot()) != without_counters(before)) std::abort();
  return 0;
}
