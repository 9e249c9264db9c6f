// The TIFF reader, maker notes, the image layout and a write-and-reread of
// what was read, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tiff/image.h"
#include "tiff/makernote.h"
#include "tiff/reader.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

using namespace osprane::tiff;

namespace {

void touch(const Ifd& ifd, Bytes file) {
  for (const Entry& e : ifd.entries) {
    (void)e.count();
    (void)e.value.as_str();
    (void)e.value.to_u64_vec();
    (void)e.value.get_f64(0);
    (void)e.value.get_i64(e.value.size() / 2);
    (void)ifd.f64s(e.tag);
    (void)ifd.string(e.tag);
  }
  if (const auto info = ifd.image()) {
    for (const image::Chunk& c : info->chunks(file.size())) {
      if (const auto b = image::chunk_bytes(file, c)) {
        volatile std::uint8_t sink = b->empty() ? 0 : (*b)[b->size() - 1];
        (void)sink;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes file(data, size);
  (void)Tiff::sniff(file);
  const auto tiff = Tiff::parse(file);
  if (!tiff) return 0;
  for (const Ifd* ifd : tiff->all_ifds()) touch(*ifd, file);
  (void)tiff->find(tag::Make);

  if (const Ifd* exif = tiff->exif()) {
    if (const Entry* note = exif->get(tag::MakerNote)) {
      if (const auto m = makernote::parse_makernote(file, note->offset, note->count(), tiff->byte_order)) {
        for (const Ifd* ifd : m->ifd.walk()) touch(*ifd, file);
      }
    }
  }

  // What was read writes out and reads back (a directory left with no
  // usable entry cannot: a directory without entries is refused).
  IfdBuilder builder;
  for (const Entry& e : tiff->ifds.front().entries) builder.set(e.tag, e.value);
  if (builder.values.empty()) return 0;
  for (bool bigtiff : {false, true}) {
    const auto written = TiffWriter{tiff->byte_order, bigtiff}.write({builder});
    if (!written) continue;
    TiffLimits limits;
    limits.children = false;
    const auto again = Tiff::parse_with(Bytes(written->data(), written->size()), limits);
    if (!again) __builtin_trap();
  }
  return 0;
}
