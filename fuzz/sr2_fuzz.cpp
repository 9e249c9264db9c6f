// The SR2 private directory: found through IFD0 of a TIFF file and
// deciphered, or (for inputs that are no TIFF) the input deciphered as a
// block with the key of its first four bytes; then every reader of it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/bytes.h"
#include "raw/decoders/sr2.h"
#include "tiff/tiff.h"

using namespace osprane;

namespace {

void read_all(const raw::vendor::sr2::SubIfd& sub) {
  for (std::uint16_t tag : {0x7303, 0x7310, 0x7313, 0x74C3}) (void)sub.shorts(tag);
  (void)raw::vendor::arw::sr2_black_levels(sub);
  (void)raw::vendor::arw::sr2_crop(6048, 4024, sub);
  (void)raw::vendor::arw::sr2_kelvin_presets(sub);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (const auto tiff = tiff::Tiff::parse(file)) {
    if (const auto sub = raw::vendor::sr2::SubIfd::read(file, tiff->ifds.front(), tiff->byte_order)) read_all(*sub);
    return 0;
  }
  if (size < 5) return 0;
  const io::ByteOrder order = (data[4] & 1) ? io::ByteOrder::Big : io::ByteOrder::Little;
  const auto sub = raw::vendor::sr2::SubIfd::decrypt_keyed(file.subspan(5), 1000, order, io::load_le<std::uint32_t>(file, 0));
  read_all(sub);
  // The same bytes taken as an already deciphered block, so that the
  // fuzzer steers the directory itself.
  read_all(raw::vendor::sr2::SubIfd{std::vector<std::uint8_t>(file.begin() + 5, file.end()), 1000, order});
  return 0;
}
