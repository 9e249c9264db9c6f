// Test support: reading sample files and the PNM images that the reference
// decoders write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/file_bytes.h"

namespace osprane::codecs::testing {

// A fixture over one folder of the shared sample images; its tests skip
// when the shared files are absent.
class SampleImages : public ::testing::Test {
 protected:
  explicit SampleImages(std::string folder) : folder_(std::move(folder)) {}
  void SetUp() override;
  std::vector<std::uint8_t> file(const std::string& name) const;
  std::filesystem::path dir;

 private:
  std::string folder_;
};

using osprane::testing::read_file;
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// An 8-bit RGBA picture (samples above 8 bits scaled down, grey widened,
// alpha 255 when the file has none).
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A P5, P6 or P7 (PAM) file; nothing when it is none of them.
std::optional<Picture> parse_pnm(const std::vector<std::uint8_t>& bytes);

// The message of a failed result; empty when it succeeded.
std::string error_of(const auto& result) { return result ? std::string() : result.error().message(); }

}  // namespace osprane::codecs::testing
