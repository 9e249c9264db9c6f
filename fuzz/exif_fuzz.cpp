// EXIF extraction and everything behind it (TIFF parse, maker notes, the
// stream's own IPTC and XMP, focus points), the file-information rows and
// the budgeted focus read, on arbitrary file bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "meta/exif.h"
#include "meta/extract.h"
#include "meta/focus_read.h"
#include "meta/tags.h"

using namespace osprane::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)exif::read_exif(bytes);
  (void)extract(bytes);
  (void)tags::file_tag_rows(bytes);
  const focus_read::ReadFn read = [&](std::uint64_t offset,
                                      std::span<std::uint8_t> buf) -> std::expected<void, focus_read::IoError> {
    if (offset > size || buf.size() > size - offset) return std::unexpected(focus_read::IoError{"short read"});
    if (!buf.empty()) std::memcpy(buf.data(), data + offset, buf.size());
    return {};
  };
  auto r = focus_read::read_header(size, read);
  if (r && r->bytes_read > focus_read::kByteBudget) __builtin_trap();
  // A written block must parse again.
  const Metadata m = exif::read_exif(bytes);
  if (!exif::try_read_exif(exif::write_exif(m))) __builtin_trap();
  return 0;
}
