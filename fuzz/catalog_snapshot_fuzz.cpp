// Both passes of the snapshot reader on arbitrary bytes; a snapshot that
// reads must write back as a file that reads to the same catalog, with the
// same bytes when written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "catalog/journal.h"

using namespace osprane::catalog;

namespace {

std::string written(std::uint64_t seq, const Catalog& catalog) {
  StringOutput out;
  Counter sink(out);
  double ms = 0;
  if (!write_snapshot(sink, seq, catalog, ms)) __builtin_trap();
  if (sink.count() != out.text.size()) __builtin_trap();
  return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  osprane::base::set_log_sink(nullptr);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_snap_header(text);
  auto file = read_snap_file(text);
  if (!file) return 0;
  (void)file->catalog.repair();
  const std::string once = written(file->seq, file->catalog);
  auto header = read_snap_header(once);
  if (!header || header->version != kSnapshotVersion || header->format != kSnapshotFormat) __builtin_trap();
  auto back = read_snap_file(once);
  if (!back) __builtin_trap();
  if (written(back->seq, back->catalog) != once) __builtin_trap();
  return 0;
}
