#include "raw/decoders/testing/vendor_files.h"

#include <cstdlib>

#include "raw/codecs/testing/pnm.h"

namespace osprane::raw::testing {
namespace {

namespace fs = std::filesystem;

void save(const fs::path& path, const ByteList& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::optional<std::vector<std::uint16_t>> outside_samples(const std::string& tool, const ByteList& file,
                                                          std::size_t width, std::size_t height) {
  if (!osprane::testing::have_tool(tool)) return std::nullopt;
  osprane::testing::TempDir dir;
  const fs::path input = dir.path() / "input.raw";
  save(input, file);
  // Keeps what the outside tools were given, for looking at by hand.
  if (const char* keep = std::getenv("OSPRANE_KEEP_FIXTURES")) {
    static int serial = 0;
    save(fs::path(keep) / ("fixture-" + std::to_string(++serial) + "-" + tool + ".raw"), file);
  }
  int status = 0;
  if (tool == "dcraw") {
    osprane::testing::run_command("cd '" + dir.path().string() + "' && dcraw -D -4 -T -t 0 input.raw 2>&1", &status);
    const fs::path out = dir.path() / "input.tiff";
    if (status != 0 || !fs::exists(out)) return std::nullopt;
    const ByteList tiff_bytes = read_file(out);
    auto parsed = tiff::Tiff::parse(tiff_bytes);
    if (!parsed) return std::nullopt;
    const auto info = parsed->ifds.front().image();
    if (!info || info->width != width || info->height != height) return std::nullopt;
    auto data = tiffraw::read_image(tiff_bytes, *info, parsed->byte_order == tiff::ByteOrder::Big,
                                    tiffraw::Packing::Msb);
    if (!data || !data->u16()) return std::nullopt;
    return data->u16()->to_vector();
  }
  osprane::testing::run_command("cd '" + dir.path().string() + "' && unprocessed_raw -q input.raw 2>&1", &status);
  const auto pgm = read_pnm(dir.path() / "input.raw.pgm");
  if (status != 0 || !pgm || pgm->width != width || pgm->height != height) return std::nullopt;
  return pgm->samples;
}

}  // namespace osprane::raw::testing
