// Both passes of the snapshot reader on arbitrary bytes; a snapshot that
// reads must write back as a file that reads to the same catalog, with the
// same bytes when written again. The photos read in parallel runs give what
// the serial reader gives (the same catalog or the same error), and the
// header the file pass hands over is the one the header pass reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "catalog/internal/parallel_read.h"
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
  auto header_pass = read_snap_header(text);
  internal::set_parallel_photos_from(0);
  internal::set_parallel_run_bytes(24);
  std::optional<SnapHeader> seen;
  auto parallel = read_snap_file(text, &seen);
  internal::set_parallel_photos_from(SIZE_MAX);
  auto file = read_snap_file(text);
  if (static_cast<bool>(parallel) != static_cast<bool>(file)) __builtin_trap();
  if (seen && (!header_pass || header_pass->format != seen->format || header_pass->version != seen->version)) {
    __builtin_trap();
  }
  if (!file) {
    if (parallel.error().display() != file.error().display()) __builtin_trap();
    return 0;
  }
  if (written(parallel->seq, parallel->catalog) != written(file->seq, file->catalog)) __builtin_trap();
  (void)file->catalog.repair();
  const std::string once = written(file->seq, file->catalog);
  auto header = read_snap_header(once);
  if (!header || header->version != kSnapshotVersion || header->format != kSnapshotFormat) __builtin_trap();
  auto back = read_snap_file(once);
  if (!back) __builtin_trap();
  if (written(back->seq, back->catalog) != once) __builtin_trap();
  return 0;
}
