// A sidecar written by anyone: what it says is read and laid over a photo,
// then the photo's own packet is merged into the same text as the file's
// contents. Nothing may crash, and every merged result must read again as
// a packet (another program's sidecar must stay readable after we wrote).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/log.h"
#include "catalog/catalog.h"
#include "engine/sidecar/merge.h"
#include "engine/sidecar/read.h"
#include "engine/sidecar/write.h"
#include "meta/xmp.h"

namespace {

namespace fs = std::filesystem;
namespace sidecar = osprane::engine::sidecar;
using osprane::catalog::model::Photo;
using osprane::catalog::model::Source;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sidecar-packet-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    // Every broken sidecar logs its backup; the fuzzer needs no such lines.
    osprane::base::set_log_sink({});
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the white-balance mode and the photo's proportions.
  const int wb_mode = 1 + data[0] % 3;
  const std::uint32_t height = (data[0] & 0x10) ? 0 : 4000;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  static const osprane::catalog::Catalog catalog;
  Photo photo = Photo::make(1, Source::file((work_dir() / "IMG_1.JPG").native()), "IMG_1.JPG", "jpeg", 6000, height,
                            "2024-01-01T00:00:00");
  if (auto parsed = sidecar::parse_sidecar(text, wb_mode)) {
    sidecar::merge_into(photo, *parsed, "2024-05-01T09:03:07");
    (void)sidecar::SidecarData::resolve_label(std::move(*parsed), catalog);
  }
  const std::string packet = sidecar::sidecar_packet_with(photo, catalog, (data[0] & 0x20) != 0);
  if (!osprane::meta::xmp::parse_xmp(packet)) std::abort();

  const fs::path path = work_dir() / "IMG_1.xmp";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto contents = sidecar::sidecar_contents(path, packet, "2024-05-01T09:03:07");
  if (!contents) std::abort();  // a readable file never fails
  if (!osprane::meta::xmp::parse_xmp(contents->text)) std::abort();
  if (contents->backup) fs::remove(*contents->backup);
  return 0;
}
