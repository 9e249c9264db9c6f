// Opening a library over an in-memory folder whose change log (and, when
// the first byte says so, snapshot) comes from the fuzzer. Every input must
// open or be refused as storage, corrupt or too new; a library that opened
// must open again to the same catalog with nothing left to recover.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "catalog/journal.h"
#include "catalog/mem_store.h"

using namespace osprane::catalog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  osprane::base::set_log_sink(nullptr);
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto folder = std::make_shared<MemFolder>();
  if (data[0] & 1) {
    // The snapshot is the part before the first NUL, the log the rest.
    const std::size_t split = bytes.find('\0');
    folder->set_file("catalog.snap", std::string(bytes.substr(0, split)));
    if (split != std::string_view::npos) folder->set_file("catalog.log", std::string(bytes.substr(split + 1)));
  } else {
    folder->set_file("catalog.log", std::string(bytes));
  }
  std::string first;
  std::uint64_t seq = 0;
  {
    auto opened = Journal::open(std::make_unique<MemStore>(folder));
    if (!opened) {
      const auto kind = opened.error().kind;
      if (kind != CatalogErrorKind::Corrupt && kind != CatalogErrorKind::TooNew &&
          kind != CatalogErrorKind::Storage) {
        __builtin_trap();
      }
      return 0;
    }
    if (opened->journal.seq() < opened->journal.snapshot_seq()) __builtin_trap();
    first = opened->catalog.to_snapshot();
    seq = opened->journal.seq();
  }
  // Whatever the first opening cut or set aside, the second finds mended.
  auto again = Journal::open(std::make_unique<MemStore>(folder));
  if (!again) __builtin_trap();
  if (again->catalog.to_snapshot() != first || again->journal.seq() != seq) __builtin_trap();
  if (again->report.torn_bytes != 0 || again->report.damaged_copy || again->report.upgraded_from) __builtin_trap();
  return 0;
}
