// Writes small vendor raw files made by the raw decoders' test encoders, so
// that end-to-end tests have raws whose every sample is known without
// shipping camera files: synthetic_raw nef OUT [width height].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "raw/decoders/testing/nef_files.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "nef") {
    std::fprintf(stderr, "usage: synthetic_raw nef OUT [width height]\n");
    return 2;
  }
  osprane::raw::testing::NefFile nef;
  nef.width = 160;
  nef.height = 120;
  if (argc >= 5) {
    nef.width = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    nef.height = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    if (nef.width < 16 || nef.height < 16 || nef.width > 4096 || nef.height > 4096 || nef.width % 2 || nef.height % 2) {
      std::fprintf(stderr, "width and height: even, 16 to 4096\n");
      return 2;
    }
  }
  nef.wb = {{2.0, 1.5}};
  auto values = osprane::raw::testing::picture_mosaic(nef.width, nef.height, nef.bits, nef.cfa);
  const auto max_value = nef.max_value();
  for (auto& v : values) v = static_cast<std::uint16_t>(std::min<std::int32_t>(v, max_value));
  osprane::raw::testing::ByteList file;
  nef.write(values, file);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
