// thumbs DIR IMAGE...
//
// Decodes each image to fit 512 × 512, stores it in a thumbnail cache
// folder at DIR under the keyed hash of its path text, and prints the cache
// file's path. An image that does not decode is reported and the status is 1.
#include <filesystem>
#include <iostream>

#include "codecs/decode.h"
#include "preview/disk.h"
#include "read_file.h"

int main(int argc, char** argv) {
  using namespace osprane;
  if (argc < 3) {
    std::cerr << "usage: thumbs DIR IMAGE...\n";
    return 2;
  }
  preview::DiskCache cache(argv[1], 2ull << 30);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    auto file = tools::MappedFile::open(path);
    if (!file) {
      std::cerr << path << ": cannot be read\n";
      status = 1;
      continue;
    }
    codecs::DecodeOptions options;
    options.target = codecs::TargetSize{512, 512};
    auto decoded = codecs::decode(file->bytes(), options);
    if (!decoded) {
      std::cerr << path << ": " << decoded.error().message() << "\n";
      status = 1;
      continue;
    }
    const preview::Hash128 key = preview::hash_bytes(std::string_view(path));
    cache.put(key, decoded->to_srgb8());
    const auto stored = cache.named(key, "qvthumb");
    if (!std::filesystem::exists(stored)) {
      std::cerr << path << ": the thumbnail was not written\n";
      status = 1;
      continue;
    }
    std::cout << stored.string() << "\n";
  }
  return status;
}
